/*
 * Gives page tests a ready set of parts: a store with a posture log, a chat over a model that
 * answers on demand, and kit callbacks that serve made-up stretch cards and record what was
 * started. A test calls history() first, then page(), which builds the chat if there is none yet,
 * and then reads the label texts or saves a picture. That order matters: chat() makes its report
 * from the log once, so a later history() does not reach it.
 */
#pragma once
// A health-coach page and consult sheet over a history the test writes, a stretch library
// stand-in and a language model the test controls.
#include "consult/ConsultView.h"
#include "consult/DoctorChat.h"
#include "consult/DoctorPage.h"
#include "consult/LanguageModel.h"
#include "panel/PanelModel.h"
#include "posture/PostureLog.h"

#include "entries.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <memory>

namespace sv::test {

// Keeps the callback instead of answering, so a test can look at the waiting state and then call
// pending itself. A new request replaces the callback held before.
class StillModel : public LanguageModel {
public:
    bool talk = false;
    std::function<void(ModelReply)> pending;
    bool configured() const override { return true; }
    bool available() const override { return talk; }
    void respond(const QString&, const QString&,
                 std::function<void(ModelReply)> done) override {
        pending = std::move(done);
    }
};

class ViewTest : public ::testing::Test {
protected:
    ViewTest() : time(1.7e9) {
        const std::pair<const char*, const char*> names[] = {
            {"chinTuck", "턱 당기기"},       {"neckSide", "목 옆 늘리기"},
            {"levator", "목 대각선 늘리기"}, {"neckFlex", "목 뒤 늘리기"},
            {"neckExt", "하늘 보기"},        {"chest", "가슴 열기"},
            {"squeeze", "날개뼈 모으기"},    {"catCow", "앉아서 고양이 자세"},
            {"reach", "위로 뻗기"},          {"sideBend", "옆구리 늘리기"},
            {"twist", "상체 비틀기"},        {"shrug", "어깨 으쓱 풀기"},
            {"eyes", "먼 곳 보기"}};
        for (const auto& [id, name] : names) library[id] = name;
        kit.findStretch = [this](const QString& id) -> std::optional<consult::StretchCard> {
            if (!library.contains(id)) return std::nullopt;
            consult::StretchCard c;
            c.id = id;
            c.name = library.value(id);
            // Only these two ids get a side view; the other cards are front views with neckSide 20
            // and sides set.
            c.stage = id == QStringLiteral("chinTuck") || id == QStringLiteral("catCow")
                          ? Stage::side
                          : Stage::front;
            Pose p = c.stage == Stage::side ? Pose::side : Pose::front;
            p.neckSide = c.stage == Stage::front ? 20 : 0;
            c.motion = Motion{{Key{p, 0.5, 3}}};
            c.focus = {Focus::neckSide(1)};
            c.sides = c.stage == Stage::front;
            c.shownSeconds = 25;
            return c;
        };
        kit.startStretches = [this](const QStringList& ids) { started.push_back(ids); };
        kit.seatedMinutes = [this] { return seated; };
    }

    // Stores the entries as the history and loads it.
    void history(const std::vector<PostureEntry>& entries) {
        // Goes through the stored JSON and a new PostureLog, so the entries are read the way a
        // saved history is. The old log is destroyed here, so make pages after this call.
        QJsonArray a;
        for (const PostureEntry& e : entries) a.append(e.toJson());
        store.defaults().set("postureLog", QJsonDocument(a).toJson(QJsonDocument::Compact));
        log = std::make_unique<PostureLog>(store.defaults());
    }
    DoctorChat& chat() {
        if (!chat_) chat_ = std::make_unique<DoctorChat>(HabitReport::make(log->entries()), &model);
        return *chat_;
    }
    std::unique_ptr<consult::DoctorPage> page(int width = 852) {
        auto p = std::make_unique<consult::DoctorPage>(panel, *log, chat(), kit);
        p->resize(width, 400);
        p->show();
        fit(p.get());
        return p;
    }
    // Gives a widget the height its content needs at its width.
    static void fit(QWidget* w) {
        // Pending layout work has to run before the height is asked for, and again after the
        // resize.
        QApplication::processEvents();
        const int h = w->heightForWidth(w->width());
        // heightForWidth() gives -1 for a widget whose height does not depend on its width;
        // sizeHint() serves then.
        w->resize(w->width(), h > 0 ? h : w->sizeHint().height());
        QApplication::processEvents();
    }
    // Every label text under a widget, in widget order.
    static QStringList texts(const QWidget* w) {
        QStringList out;
        // isVisibleTo() asks whether a label would show along with its window, so a window not yet
        // shown still gives its texts while hidden labels are left out.
        for (const QLabel* l : w->findChildren<QLabel*>())
            if (l->isVisibleTo(w->window())) out << l->text();
        return out;
    }
    static void save(QWidget* w, const QString& name) {
        const QString dir = qEnvironmentVariable("SV_CONSULT_SHOTS");
        if (dir.isEmpty()) return;
        QDir().mkpath(dir);
        QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(QColor(0x0E, 0x11, 0x16));
        w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        img.save(dir + "/" + name + ".png");
    }

    // Declared first so that the virtual clock is in place before store and log are built. Members
    // are destroyed in reverse, so chat_ goes before the model it was given a pointer to.
    VirtualTime time;
    TempStore store;
    std::unique_ptr<PostureLog> log = std::make_unique<PostureLog>(store.defaults());
    PanelModel panel;
    StillModel model;
    consult::Kit kit;
    QMap<QString, QString> library;
    std::vector<QStringList> started;
    std::vector<double> seated;

private:
    std::unique_ptr<DoctorChat> chat_;
};

}  // namespace sv::test
