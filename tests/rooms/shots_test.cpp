// Offscreen renders of the room character, pages and sheets, saved for looking at.
#include "rooms/MateArt.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QImage>

using namespace sv;
using namespace sv::rooms;

namespace {
QString shots() {
    const QString dir = qEnvironmentVariable("SV_SHOTS", QStringLiteral("/tmp/shots-cloud"));
    QDir().mkpath(dir);
    return dir;
}
}  // namespace

TEST(RoomShots, EveryStateAndLook) {
    const auto& states = cloud::Mate::allStates();
    QImage sheet(9 * 160, 3 * 160, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(0xF7, 0xF3, 0xEC));
    QPainter p(&sheet);
    for (int row = 0; row < 3; ++row)
        for (int i = 0; i < 9; ++i) {
            p.save();
            p.translate(i * 160, row * 160);
            cloud::MateLook look = row == 0 ? cloud::MateLook() : cloud::MateLook::sample(row);
            if (row == 2) {
                look.top = 3;
                look.eyes = 4;
                look.face = 1;
                look.item = 9;
            }
            if (row == 1) {
                look.top = 1;
                look.item = 2;
                look.hair = 9;
            }
            MateArt::draw(p, QSizeF(160, 160), look, states[size_t(i)], i % 2 == 0, 0);
            p.restore();
        }
    p.end();
    EXPECT_TRUE(sheet.save(shots() + "/figures.png"));
}

// ---- Pages and sheets, against the local stand-in.
#include "cloud/cloud_fixture.h"
#include "panel/ModeBar.h"
#include "panel/PanelModel.h"
#include "panel/PanelView.h"
#include "rooms/Texts.h"
#include "rooms/Views.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "support/Wait.h"
#include "ui/FocusRing.h"
#include "ui/FrameTicker.h"
#include "ui/Popups.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QUrlQuery>
#include <QWindow>
#include <cmath>

namespace {

// The clock the pages' motions run on: a shot is taken once they have come to rest.
test::VirtualTime* motionTime = nullptr;

void settleMotion() {
    for (int i = 0; i < 600 && motionTime && Moving::anyRunning(); ++i) {
        motionTime->advance(1.0 / 60);
        QApplication::processEvents();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QImage grab(QWidget* w, QSize size) {
    w->resize(size);
    w->setAttribute(Qt::WA_DontShowOnScreen);
    w->show();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    settleMotion();
    w->resize(w->sizeHint().expandedTo(size));
    QApplication::processEvents();
    QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(0x0E, 0x11, 0x16));
    w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

QStringList texts(QWidget* w) {
    QStringList out;
    for (QLabel* l : w->findChildren<QLabel*>())
        if (l->isVisibleTo(w)) out << l->text();
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
        if (b->isVisibleTo(w)) out << b->text();
    for (Tag* t : w->findChildren<Tag*>())
        if (t->isVisibleTo(w)) out << t->text();
    for (RollingLabel* l : w->findChildren<RollingLabel*>())
        if (l->isVisibleTo(w)) out << l->text();
    return out;
}

class Pages : public ::testing::Test {
protected:
    void SetUp() override {
        cloud.install();
        cloud.reset();
        motionTime = &time;
    }
    void TearDown() override {
        motionTime = nullptr;
        cloud::CloudConfig::install(std::nullopt);
    }
    void signIn(const QString& uid) {
        secrets.items["cloudUser"] = cloud::CloudUser{uid, "민지", "google", std::nullopt}.json();
        secrets.items["cloudRefresh"] = cloud.account(uid).toUtf8();
    }
    // A member's status document in group g1.
    static QJsonObject memberDoc(const char* uid, const char* name, const char* state, double at,
                                 int focus, double good, int look) {
        cloud::Fields f = cloud::social::statusFields(cloud::MyStatus{}, QString::fromUtf8(name),
                                                      cloud::MateLook::sample(look), at);
        f["state"] = QString::fromLatin1(state);
        f["focus"] = QVariant::fromValue<qint64>(focus);
        f["weekFocus"] = f["focus"];  // a day's focus is in its week's
        f["good"] = good;
        if (QByteArray(uid) == "u2") f["place"] = QStringLiteral("도서관");
        if (QByteArray(uid) == "u3") f["mode"] = QVariant::fromValue<qint64>(1);
        return QJsonObject{
            {"path", QStringLiteral("groups/g1/members/") + uid},
            {"fields", cloud::Firestore::encode(f)["mapValue"].toObject()["fields"]}};
    }
    // A group with three friends in different states and two sessions, and more members
    // (their documents put by the test).
    void seed(const QVariantList& more = {}) {
        const double now = time.clock.now();
        cloud::Fields group{
            {"name", "아침 스터디"},
            {"owner", "me"},
            {"code", "12345678"},
            {"members", QVariantList{"me", "u2", "u3", "u4", "u5"} + more},
            {"sessions",
             QVariantList{cloud::GroupSession::make("같이 공부", now - 1800, 60,
                                                    cloud::GroupSession::Repeat::daily)
                              .dictionary(),
                          cloud::GroupSession::make("주말 모의고사", now + 86400 * 2, 120,
                                                    cloud::GroupSession::Repeat::none)
                              .dictionary()}}};
        cloud.putMany(QJsonArray{
            QJsonObject{
                {"path", "groups/g1"},
                {"fields", cloud::Firestore::encode(group)["mapValue"].toObject()["fields"]}},
            memberDoc("me", "민지", "focus", now, 75, 0.82, 0),
            memberDoc("u2", "서준", "desk", now - 30, 40, 0.5, 1),
            memberDoc("u3", "하은", "drowsy", now - 60, 20, -1, 2),
            memberDoc("u4", "도윤", "away", now - 10, 0, 0.9, 1),
            memberDoc("u5", "지우", "focus", now - 1000, 5, 0.6, 0)});
    }
    // One read of the rooms, and the page's answer to it.
    static void read(cloud::Social& social) {
        bool done = false;
        social.refresh([&] { done = true; });
        ASSERT_TRUE(test::waitUntil([&] { return done; }));
        QApplication::processEvents();
    }
    test::FakeCloud& cloud = test::FakeCloud::shared();
    test::TempStore settings;
    test::VirtualTime time{
        QDateTime(QDate(2026, 3, 5), QTime(20, 30), QTimeZone("Asia/Seoul")).toMSecsSinceEpoch() /
        1000.0};
    test::MemorySecrets secrets;
    platform::QtHttpClient http;
    PanelModel model;
};

}  // namespace

TEST_F(Pages, GroupsPageInEveryState) {
    model.setPage(panel::Page::groups);
    {
        rooms::GroupsPage::presetShares = [] { return true; };
        cloud::CloudAuth auth(secrets, http);
        cloud::Social social(auth, http);
        rooms::GroupsPage page(model, auth, social);
        EXPECT_TRUE(grab(&page, {980, 700}).save(shots() + "/groups-signed-out.png"));
        EXPECT_TRUE(texts(&page).contains("친구와 같이 바른 자세로"));
        EXPECT_EQ(social.watchers(), 1);
        auth.openBrowser = [](const QUrl&, std::function<void(bool)>) {};
        auth.signIn(cloud::CloudAuth::Provider::apple);
        QApplication::processEvents();
        EXPECT_TRUE(texts(&page).contains("브라우저에서 애플 로그인을 마쳐 주세요"));
        EXPECT_FALSE(texts(&page).contains("애플로 계속하기"));
        EXPECT_TRUE(grab(&page, {980, 700}).save(shots() + "/groups-waiting.png"));
        auth.cancel();
        QApplication::processEvents();
    }
    signIn("me");
    cloud::CloudAuth auth(secrets, http);
    cloud::Social social(auth, http);
    auto page = std::make_unique<rooms::GroupsPage>(model, auth, social);
    EXPECT_TRUE(grab(page.get(), {980, 700}).save(shots() + "/groups-loading.png"));
    EXPECT_TRUE(texts(page.get()).contains("구글 계정 · 친구에게 내 상태가 보여요"));
    ASSERT_TRUE(test::waitUntil([&] { return social.loaded(); }));
    QApplication::processEvents();
    EXPECT_TRUE(texts(page.get()).contains("아직 모임이 없어요"));
    EXPECT_TRUE(grab(page.get(), {980, 700}).save(shots() + "/groups-empty.png"));

    seed();
    bool done = false;
    social.refresh([&] { done = true; });
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    QApplication::processEvents();
    const QStringList shown = texts(page.get());
    EXPECT_TRUE(shown.contains("지금 「같이 공부」 시간이에요 · 오후 9:00까지"));
    EXPECT_TRUE(shown.contains("민지 (나)"));
    EXPECT_TRUE(shown.contains("자리에 없어요"));  // away during the session
    EXPECT_TRUE(shown.contains("오늘 집중 1시간 15분 · 바른 자세 82%"));
    EXPECT_TRUE(grab(page.get(), {980, 900}).save(shots() + "/groups-loaded.png"));

    model.setPage(panel::Page::ranking);
    {
        rooms::RankingPage ranking(model, auth, social);
        ranking.focusMetric = true;
        ranking.rebuild();
        QApplication::processEvents();
        EXPECT_TRUE(texts(&ranking).contains("민지 (나)"));
        EXPECT_TRUE(texts(&ranking).contains("1시간 15분"));
        EXPECT_TRUE(grab(&ranking, {980, 900}).save(shots() + "/ranking-focus.png"));
        ranking.focusMetric = false;
        ranking.groupID = QStringLiteral("gone");
        ranking.rebuild();
        QApplication::processEvents();
        EXPECT_TRUE(texts(&ranking).contains("같이 겨룰 친구가 아직 없어요"));
        EXPECT_TRUE(texts(&ranking).contains("모든 친구"));
        EXPECT_TRUE(grab(&ranking, {980, 600}).save(shots() + "/ranking-empty.png"));
    }
    page.reset();
    EXPECT_EQ(social.watchers(), 0);

    model.setPage(panel::Page::calendar);
    rooms::CalendarPage::focusMinutes = [](double day) { return std::fmod(day / 86400, 7) * 12; };
    rooms::CalendarPage calendar(model, auth, social);
    QApplication::processEvents();
    EXPECT_TRUE(texts(&calendar).contains("2026년 3월"));
    EXPECT_TRUE(texts(&calendar).contains("오후 8:00 · 같이 공부"));
    EXPECT_TRUE(texts(&calendar).contains("진행 중"));
    EXPECT_TRUE(texts(&calendar).contains("이날 남긴 집중 기록이 없어요"));
    EXPECT_EQ(social.watchers(), 0);
    EXPECT_TRUE(grab(&calendar, {980, 900}).save(shots() + "/calendar.png"));

    // The schedule sheet: delete one, add one, save; the room's group follows.
    const cloud::StudyGroup group = social.groups().front();
    bool closed = false;
    QWidget* sheet = rooms::scheduleSheet(
        social, group, [&] { closed = true; }, nullptr);
    EXPECT_TRUE(grab(sheet, {480, 100}).save(shots() + "/sheet-schedule.png"));
    sheet->findChildren<QAbstractButton*>("delete").front()->click();
    QApplication::processEvents();
    sheet->findChild<QLineEdit*>("title")->setText("");
    sheet->findChild<QAbstractButton*>("add")->click();
    QApplication::processEvents();
    sheet->findChild<QAbstractButton*>("save")->click();
    ASSERT_TRUE(test::waitUntil([&] { return closed; }));
    ASSERT_EQ(social.groups().front().sessions.size(), 2u);
    EXPECT_EQ(social.groups().front().sessions[0].title, "주말 모의고사");
    EXPECT_EQ(social.groups().front().sessions[1].title, "같이 공부");
    delete sheet;
}

// Signed in behind a network's login page: the groups were never read, which says nothing of
// whether there are any. The pages wait with the problem line under them, and offer no first
// group and no empty ranking; once the service answers, the room (or, for a user without
// groups, the empty card) comes.
TEST_F(Pages, GroupsNeverReadAreNoWordThatThereAreNone) {
    signIn("me");
    cloud::CloudAuth auth(secrets, http);
    cloud::Social social(auth, http);
    cloud.set({{"token_status", 200},
               {"token_body", "<html><body><h1>Hotel Wi-Fi</h1>Accept the terms</body></html>"}});
    rooms::GroupsPage page(model, auth, social);
    grab(&page, {980, 700});
    ASSERT_TRUE(test::waitUntil([&] { return social.loaded(); }));
    QApplication::processEvents();
    const QString portal = "네트워크 로그인이 필요할 수 있어요 (웹 페이지 답)";
    EXPECT_TRUE(grab(&page, {980, 700}).save(shots() + "/groups-never-read.png"));
    QStringList shown = texts(&page);
    EXPECT_TRUE(shown.contains(portal)) << shown.join(" / ").toStdString();
    EXPECT_FALSE(shown.contains("아직 모임이 없어요"));
    EXPECT_FALSE(shown.contains("새 모임 만들기"));
    EXPECT_TRUE(page.findChild<QProgressBar*>());
    EXPECT_TRUE(auth.signedIn());
    {
        model.setPage(panel::Page::ranking);
        rooms::RankingPage ranking(model, auth, social);
        grab(&ranking, {980, 700});
        EXPECT_TRUE(texts(&ranking).contains(portal));
        EXPECT_FALSE(texts(&ranking).contains("같이 겨룰 친구가 아직 없어요"));
        model.setPage(panel::Page::groups);
    }
    // The way is clear, the user has no group yet: now that is known.
    cloud.set({{"token_status", QJsonValue::Null}, {"token_body", QJsonValue::Null}});
    bool done = false;
    social.refresh([&] { done = true; });
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    QApplication::processEvents();
    shown = texts(&page);
    EXPECT_TRUE(shown.contains("아직 모임이 없어요"));
    EXPECT_TRUE(shown.contains("새 모임 만들기"));
    EXPECT_FALSE(shown.contains(portal));
    // Known once, the groups stay known through the next failure: the empty card stays.
    cloud.set({{"query_status", QJsonArray{502}}});
    done = false;
    social.refresh([&] { done = true; });
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    QApplication::processEvents();
    shown = texts(&page);
    EXPECT_TRUE(shown.contains("아직 모임이 없어요"));
    EXPECT_TRUE(shown.contains("서버와 연결하지 못했어요 (서버 오류 502)"));
}

TEST_F(Pages, Sheets) {
    signIn("me");
    cloud::CloudAuth auth(secrets, http);
    cloud::Social social(auth, http);
    std::optional<std::optional<cloud::StudyGroup>> result;
    QWidget* create = rooms::createSheet(
        social, [&](auto g) { result = g; }, nullptr);
    EXPECT_TRUE(grab(create, {440, 100}).save(shots() + "/sheet-create.png"));
    // Return in a field is its sheet's primary button: it creates; it does nothing while the
    // button is disabled (seven digits of a code).
    const auto pressReturn = [](QWidget* field) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(field, &press);
    };
    create->findChild<QLineEdit*>("input")->setText("qa-room");
    pressReturn(create->findChild<QLineEdit*>("input"));
    EXPECT_EQ(create->findChild<QAbstractButton*>("primary")->text(), "만드는 중…");
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->name, "qa-room");
    result.reset();
    QWidget* join = rooms::joinSheet(
        social, [&](auto g) { result = g; }, nullptr);
    auto* input = join->findChild<QLineEdit*>("input");
    auto* go = join->findChild<QAbstractButton*>("primary");
    input->setText("1234-567");
    EXPECT_EQ(input->text(), "1234 567");
    EXPECT_FALSE(go->isEnabled());
    pressReturn(input);
    EXPECT_EQ(go->text(), "들어가기");
    input->setText("１２３４５６７８９");
    EXPECT_EQ(input->text(), "1234 5678");
    EXPECT_TRUE(go->isEnabled());
    go->click();
    EXPECT_EQ(go->text(), "들어가는 중…");
    ASSERT_TRUE(test::waitUntil([&] { return go->isEnabled(); }));
    EXPECT_TRUE(texts(join).contains("그 코드의 모임을 찾지 못했어요"));
    EXPECT_FALSE(result);
    EXPECT_TRUE(grab(join, {420, 100}).save(shots() + "/sheet-join-error.png"));

    // A request that ends after its sheet is gone touches nothing.
    go->click();
    delete join;
    test::spinFor(300);
    EXPECT_FALSE(result);

    cloud::StudyGroup g;
    g.name = "아침 스터디";
    g.code = "12345678";
    bool closed = false;
    QWidget* invite = rooms::inviteSheet(
        g, [&] { closed = true; }, nullptr);
    auto* copy = invite->findChild<QAbstractButton*>("copy");
    copy->click();
    EXPECT_EQ(copy->text(), "복사했어요");
    EXPECT_EQ(QApplication::clipboard()->text(), rooms::inviteMessage(g));
    EXPECT_TRUE(grab(invite, {420, 100}).save(shots() + "/sheet-invite.png"));

    QWidget* me = rooms::meSheet(
        auth, social, [&] { closed = true; }, nullptr);
    EXPECT_TRUE(grab(me, {640, 100}).save(shots() + "/sheet-me.png"));
    // Eight sections, six preview states (no slouch, stretch or offline), and shuffle.
    const QStringList shown = texts(me);
    for (const char* section :
         {"피부", "머리 모양", "머리 색", "옷 모양", "옷 색", "꾸미기", "얼굴", "눈"})
        EXPECT_TRUE(shown.contains(QString::fromUtf8(section))) << section;
    int states = 0;
    for (MateState st : kMateStates) states += shown.contains(mate::title(st)) ? 1 : 0;
    EXPECT_EQ(states, 6);
    EXPECT_FALSE(shown.contains(mate::title(MateState::stretch)));
    auto* preview = me->findChild<rooms::MateFigure*>("preview");
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->state(), MateState::focus);
    for (QAbstractButton* b : me->findChildren<QAbstractButton*>())
        if (b->text() == mate::title(MateState::phone)) b->click();
    EXPECT_EQ(preview->state(), MateState::phone);
    for (QAbstractButton* b : me->findChildren<QAbstractButton*>())
        if (b->text() == "섞어 보기") b->click();
    EXPECT_EQ(preview->state(), MateState::phone);  // shuffling keeps the preview state
    EXPECT_EQ(preview->look().clamped(), preview->look());
    for (QAbstractButton* b : me->findChildren<QAbstractButton*>())
        if (b->text() == "왕관") b->click();
    EXPECT_EQ(preview->look().item, 9);
    me->findChild<QLineEdit*>("name")->setText("  가나다라마바사아자차카타파하  ");
    me->findChild<QAbstractButton*>("save")->click();
    EXPECT_TRUE(closed);
    EXPECT_EQ(auth.user()->name, "가나다라마바사아자차카타");
    EXPECT_EQ(cloud::MateLook::mine().item, 9);  // the edited look was stored
    delete create;
    delete invite;
    delete me;
}

// A window manager names each sheet's window by the sheet's heading, a group's name as written.
// The character sheet's options sit as the design spaces them: chips 6 apart and colour
// swatches 8 apart within a row, wrapping to the column's width; the grid they stood in before
// left wide gaps after short names (모자, 꽃 핀, 단발).
TEST_F(Pages, TheCharacterSheetsOptionsAreEvenlySpaced) {
    signIn("me");
    cloud::CloudAuth auth(secrets, http);
    cloud::Social social(auth, http);
    std::unique_ptr<QWidget> me(rooms::meSheet(
        auth, social, [] {}, nullptr));
    grab(me.get(), {640, 100});
    // Each option button's row: buttons of one parent at one height, left to right.
    std::map<std::pair<QWidget*, int>, std::vector<QRect>> rows;
    for (QAbstractButton* b : me->findChildren<QAbstractButton*>()) {
        const QString t = b->text();
        const bool swatch = b->width() == 24 && b->height() == 24;
        if (!swatch && !cloud::MateLook::hairs().contains(t) &&
            !cloud::MateLook::items().contains(t))
            continue;
        rows[{b->parentWidget(), b->y()}].push_back(b->geometry());
    }
    ASSERT_GE(rows.size(), 4u);
    int gaps = 0;
    for (auto& [key, rects] : rows) {
        std::sort(rects.begin(), rects.end(),
                  [](const QRect& a, const QRect& b) { return a.x() < b.x(); });
        const int spacing = rects.front().width() == 24 ? 8 : 6;
        EXPECT_EQ(rects.front().x(), 0);
        for (size_t i = 1; i < rects.size(); ++i, ++gaps)
            EXPECT_EQ(rects[i].x() - rects[i - 1].right() - 1, spacing)
                << "after the option at " << rects[i - 1].x();
        EXPECT_LE(rects.back().right(), key.first->width());
    }
    EXPECT_GT(gaps, 10);
}

// The schedule sheet's minutes field shows its up and down arrows, light on its dark field
// (Qt drew its step buttons dark on dark, without arrows); an arrow dims at its end of the range.
TEST_F(Pages, TheScheduleSheetsMinutesShowTheirArrows) {
    signIn("me");
    cloud::CloudAuth auth(secrets, http);
    cloud::Social social(auth, http);
    cloud::StudyGroup g;
    g.id = "g1";
    g.name = "아침 스터디";
    std::unique_ptr<QWidget> sheet(rooms::scheduleSheet(
        social, g, [] {}, nullptr));
    grab(sheet.get(), {480, 100});
    auto* minutes = sheet->findChild<QSpinBox*>();
    ASSERT_TRUE(minutes);
    EXPECT_EQ(minutes->text(), "60분");
    // The brightest pixel in each half of the field's right end, where the arrows are.
    const auto arrows = [&] {
        const QImage img = grab(sheet.get(), {480, 100})
                               .copy(QRect(minutes->mapTo(sheet.get(), QPoint()), minutes->size()));
        int up = 0, down = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = img.width() - 22; x < img.width(); ++x)
                (y < img.height() / 2 ? up : down) =
                    std::max(y < img.height() / 2 ? up : down, qGray(img.pixel(x, y)));
        return std::pair(up, down);
    };
    EXPECT_GT(arrows().first, 150);
    EXPECT_GT(arrows().second, 150);
    minutes->setValue(minutes->maximum());
    EXPECT_LT(arrows().first, 110);
    EXPECT_GT(arrows().second, 150);
}

// The schedule sheet's delete buttons: a filled red disc the size of a line of text, its minus
// cut out, on a square a pointer hits easily (a click at its corner deletes the row).
TEST_F(Pages, TheScheduleSheetsDeleteButtonsAreFilledAndEasyToHit) {
    signIn("me");
    cloud::CloudAuth auth(secrets, http);
    cloud::Social social(auth, http);
    cloud::StudyGroup g;
    g.id = "g1";
    g.name = "아침 스터디";
    for (const char* title : {"같이 공부", "모의고사"})
        g.sessions.push_back(cloud::GroupSession::make(title, time.clock.now() + 3600, 60,
                                                       cloud::GroupSession::Repeat::daily));
    std::unique_ptr<QWidget> sheet(rooms::scheduleSheet(
        social, g, [] {}, nullptr));
    const QImage shot = grab(sheet.get(), {480, 100});
    shot.save(shots() + "/sheet-schedule-delete.png");
    const auto buttons = sheet->findChildren<QAbstractButton*>("delete");
    ASSERT_EQ(buttons.size(), 2);
    for (QAbstractButton* b : buttons) {
        EXPECT_GE(b->width(), 28);
        EXPECT_GE(b->height(), 28);
        const QRect at(b->mapTo(sheet.get(), QPoint()), b->size());
        int red = 0, top = at.bottom(), bottom = at.top();
        for (int y = at.top(); y <= at.bottom(); ++y)
            for (int x = at.left(); x <= at.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (c.red() > 200 && c.green() < 110 && c.blue() < 110) {
                    ++red;
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        EXPECT_GE(bottom - top + 1, 18) << "the disc's height";
        EXPECT_GT(red, 200) << "filled, not an outline";
        const QColor middle = shot.pixelColor(at.center());
        EXPECT_LT(middle.red(), 100) << "the minus is cut out";
    }
    // A click at the button's corner, outside its disc.
    QAbstractButton* first = buttons.front();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent e(type, QPointF(1, 1), first->mapToGlobal(QPointF(1, 1)), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                      Qt::NoModifier);
        QApplication::sendEvent(first, &e);
    }
    QApplication::processEvents();
    settleMotion();
    EXPECT_EQ(sheet->findChildren<QAbstractButton*>("delete").size(), 1);
}

TEST_F(Pages, EachSheetsWindowIsNamedByItsHeading) {
    signIn("me");
    cloud::CloudAuth auth(secrets, http);
    cloud::Social social(auth, http);
    QWidget window;
    window.resize(900, 600);
    window.show();
    auto* page = new rooms::GroupsPage(model, auth, social, &window);
    cloud::StudyGroup g;
    g.id = "g1";
    g.name = "[*] 아침 스터디";
    g.code = "12345678";
    using Kind = rooms::Sheet::Kind;
    const struct {
        Kind kind;
        const char* title;
    } rows[] = {{Kind::create, "새 모임"},
                {Kind::join, "코드로 들어가기"},
                {Kind::invite, "친구 초대"},
                {Kind::me, "내 캐릭터"},
                {Kind::schedule, "「[*] 아침 스터디」 일정"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        page->setSheet(rooms::Sheet{row.kind, g});
        QApplication::processEvents();
        QDialog* shown = nullptr;
        for (QDialog* d : window.findChildren<QDialog*>())
            if (d->isVisible()) shown = d;
        ASSERT_TRUE(shown && shown->windowHandle());
        EXPECT_EQ(shown->windowHandle()->title(), QString::fromUtf8(row.title));
        page->setSheet(std::nullopt);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The question before a group is closed or left reads Korean, its title the program's name
// (Qt would show "Cancel" and the program's file name).
TEST_F(Pages, TheQuestionBeforeLeavingReadsKorean) {
    ui::koreanQtTexts();
    signIn("me");
    cloud::CloudAuth auth(secrets, http);
    cloud::Social social(auth, http);
    QWidget window;
    window.resize(900, 600);
    window.show();
    cloud::StudyGroup g;
    g.id = "g1";
    g.name = "아침 스터디";
    const struct {
        const char* owner;
        const char* question;
        const char* go;
    } rows[] = {{"me", "모임을 닫을까요? 모든 멤버가 나가게 돼요.", "모임 닫기"},
                {"u2", "모임에서 나갈까요?", "나가기"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.go);
        g.owner = row.owner;
        auto* room = new rooms::GroupRoom(
            g, social, "me", [](rooms::Sheet) {}, &window);
        room->askLeave();
        QApplication::processEvents();
        auto* box = window.findChild<QMessageBox*>();
        ASSERT_TRUE(box && box->isVisible());
        EXPECT_EQ(box->text(), QString::fromUtf8(row.question));
        QStringList buttons;
        for (QAbstractButton* b : box->buttons()) buttons << b->text();
        buttons.sort();
        EXPECT_EQ(buttons, (QStringList{QString::fromUtf8(row.go), "취소"}));
        ASSERT_TRUE(box->windowHandle());
        EXPECT_EQ(box->windowHandle()->title(), "솔벨리막");
        box->reject();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete room;
    }
}

// Closing a group (its code and every member's record go with it) or leaving it is never one
// key away: Return and Escape keep the group, only Tab and then Space on the action asks the
// service.
TEST_F(Pages, EnterAndEscapeKeepTheGroup) {
    ui::koreanQtTexts();
    signIn("me");
    cloud::CloudAuth auth(secrets, http);
    cloud::Social social(auth, http);
    QWidget window;
    window.resize(900, 600);
    window.show();
    cloud::StudyGroup g;
    g.id = "g1";
    g.name = "아침 스터디";
    const auto commits = [this] {
        int n = 0;
        for (const QJsonValue& e : cloud.log())
            n += e.toObject().value("path").toString().endsWith(":commit");
        return n;
    };
    const struct {
        const char* owner;
        std::vector<int> keys;
        bool leaves;
    } rows[] = {{"me", {Qt::Key_Return}, false},
                {"me", {Qt::Key_Escape}, false},
                {"me", {Qt::Key_Tab, Qt::Key_Return}, false},
                {"me", {Qt::Key_Tab, Qt::Key_Space}, true},
                {"u2", {Qt::Key_Return}, false},
                {"u2", {Qt::Key_Escape}, false},
                {"u2", {Qt::Key_Tab, Qt::Key_Space}, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << row.owner << ", " << row.keys.size() << " keys, last " << row.keys.back());
        g.owner = row.owner;
        auto* room = new rooms::GroupRoom(
            g, social, "me", [](rooms::Sheet) {}, &window);
        const int before = commits();
        room->askLeave();
        QApplication::processEvents();
        QPointer<QMessageBox> box = window.findChild<QMessageBox*>();
        ASSERT_TRUE(box && box->isVisible());
        for (int key : row.keys) {
            QWidget* target = box->focusWidget() ? box->focusWidget() : box.data();
            QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
            QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
            QApplication::sendEvent(target, &down);
            QApplication::sendEvent(target, &up);
            QApplication::processEvents();
        }
        EXPECT_TRUE(!box || !box->isVisible());
        if (row.leaves) {
            EXPECT_TRUE(test::waitUntil([&] { return commits() > before; }));
        } else {
            test::spinFor(300);
            EXPECT_EQ(commits(), before);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete room;
    }
}

// The join sheet's code field has the keyboard as the sheet opens and still shows its
// placeholder, drawn as it is without the keyboard; Return in it joins.
TEST_F(Pages, TheJoinSheetShowsItsPlaceholderWithTheKeyboard) {
    signIn("me");
    cloud::CloudAuth auth(secrets, http);
    cloud::Social social(auth, http);
    QWidget window;
    window.resize(900, 600);
    window.show();
    auto* page = new rooms::GroupsPage(model, auth, social, &window);
    page->setSheet(rooms::Sheet{rooms::Sheet::Kind::join, {}});
    QApplication::processEvents();
    QDialog* dialog = nullptr;
    for (QDialog* d : window.findChildren<QDialog*>())
        if (d->isVisible()) dialog = d;
    ASSERT_TRUE(dialog);
    dialog->activateWindow();
    QApplication::processEvents();
    auto* input = dialog->findChild<QLineEdit*>("input");
    ASSERT_TRUE(input);
    ASSERT_TRUE(input->hasFocus());
    EXPECT_EQ(input->placeholderText(), "0000 0000");
    // The field left of its caret, which stands in the middle.
    const auto picture = [&] {
        QImage img(input->size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::black);
        input->render(&img);
        return img.copy(0, 0, input->width() / 2 - 6, input->height());
    };
    const QImage focused = picture();
    int ink = 0;
    const QRgb ground = focused.pixel(4, focused.height() / 2);
    for (int y = 0; y < focused.height(); ++y)
        for (int x = 0; x < focused.width(); ++x)
            ink += std::abs(qGray(focused.pixel(x, y)) - qGray(ground)) > 40 ? 1 : 0;
    EXPECT_GT(ink, 60) << "no placeholder";
    input->clearFocus();
    EXPECT_EQ(focused, picture());
    input->setFocus();
    input->setText("1234 5678");
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(input, &press);
    EXPECT_EQ(dialog->findChild<QAbstractButton*>("primary")->text(), "들어가는 중…");
    page->setSheet(std::nullopt);
}

// Names other people chose: one of 5000 characters and one that tries to turn text backwards.
// The page keeps its width (its buttons stay in the window), the boards keep their rows, and
// the program's own texts keep their order.
TEST_F(Pages, OutsideNamesStayInTheirPlaces) {
    signIn("me");
    const double now = time.clock.now();
    const QString rlo = QString(QChar(0x202E)), pdf = QString(QChar(0x202C));
    const QString longName = QString(5000, QChar(0xAC00)) + "W";
    auto member = [&](const QString& uid, const QString& name, int focus) {
        cloud::Fields f =
            cloud::social::statusFields(cloud::MyStatus{}, name, cloud::MateLook::sample(1), now);
        f["state"] = QStringLiteral("focus");
        f["focus"] = QVariant::fromValue<qint64>(focus);
        f["weekFocus"] = f["focus"];  // a day's focus is in its week's
        f["place"] = longName;
        return QJsonObject{
            {"path", "groups/g1/members/" + uid},
            {"fields", cloud::Firestore::encode(f)["mapValue"].toObject()["fields"]}};
    };
    cloud::Fields group{{"name", rlo + "아침 스터디" + longName},
                        {"owner", "me"},
                        {"code", "12345678"},
                        {"members", QVariantList{"me", "u2", "u3"}},
                        {"sessions", QVariantList{cloud::GroupSession::make(
                                                      longName, now + 3600, 60,
                                                      cloud::GroupSession::Repeat::daily)
                                                      .dictionary()}}};
    QJsonArray docs{
        QJsonObject{{"path", "groups/g1"},
                    {"fields", cloud::Firestore::encode(group)["mapValue"].toObject()["fields"]}},
        member("me", "민지", 30), member("u2", longName, 50),
        member("u3", rlo + "evil.exe" + pdf + " gnp", 40)};
    // Many more groups of long names: their chips scroll instead of widening the page.
    for (int i = 2; i <= 9; ++i)
        docs.append(QJsonObject{
            {"path", QStringLiteral("groups/g%1").arg(i)},
            {"fields", cloud::Firestore::encode(cloud::Fields{{"name", longName},
                                                              {"owner", "u2"},
                                                              {"members", QVariantList{"me"}}})
                           ["mapValue"]
                               .toObject()["fields"]}});
    cloud.putMany(docs);
    model.setPage(panel::Page::groups);
    cloud::CloudAuth auth(secrets, http);
    cloud::Social social(auth, http);
    rooms::GroupsPage page(model, auth, social);
    bool done = false;
    social.refresh([&] { done = true; });
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    page.selected = QStringLiteral("g1");
    page.rebuild();
    QApplication::processEvents();
    const QImage shot = grab(&page, {980, 700});
    EXPECT_TRUE(shot.save(shots() + "/groups-outside-names.png"));

    EXPECT_LE(page.minimumSizeHint().width(), 980);
    EXPECT_EQ(page.width(), 980);
    for (const char* label : {"내 캐릭터 꾸미기", "코드로 들어가기", "새 모임", "친구 초대", "일정"}) {
        QAbstractButton* found = nullptr;
        for (QAbstractButton* b : page.findChildren<QAbstractButton*>())
            if (b->isVisibleTo(&page) && b->text() == QString::fromUtf8(label)) found = b;
        ASSERT_TRUE(found) << label;
        const QRect r(found->mapTo(&page, QPoint(0, 0)), found->size());
        EXPECT_TRUE(page.rect().contains(r)) << label;
    }
    const QStringList shown = texts(&page);
    EXPECT_TRUE(shown.contains("evil.exe gnp"));
    EXPECT_EQ(shown.count(longName.left(12)), 2);  // the seat and the board's row
    for (const QString& t : shown)
        for (char16_t c = 0x202A; c <= 0x202E; ++c) EXPECT_FALSE(t.contains(QChar(c))) << int(c);
    // The chip's own count follows the name, whatever the name's direction.
    bool chip = false;
    for (const QString& t : shown)
        if (t.endsWith("  3/3")) {
            chip = true;
            EXPECT_EQ(t, QChar(0x2068) + QString("아침 스터디") + longName.left(14) + QChar(0x2069) +
                             "  3/3");
        }
    EXPECT_TRUE(chip);

    model.setPage(panel::Page::ranking);
    rooms::RankingPage ranking(model, auth, social);
    ranking.focusMetric = true;
    ranking.rebuild();
    QApplication::processEvents();
    EXPECT_TRUE(grab(&ranking, {980, 900}).save(shots() + "/ranking-outside-names.png"));
    EXPECT_EQ(ranking.width(), 980);
    const QStringList ranked = texts(&ranking);
    EXPECT_TRUE(ranked.contains("evil.exe gnp"));
    EXPECT_TRUE(ranked.contains("민지 (나)"));
    EXPECT_EQ(ranked.count(longName.left(12)), 2);  // on the podium and in the list
}

namespace {

// The pictures of what the last changes replaced, still fading over a view.
QList<Ghost*> ghosts(QWidget* w) { return w->findChildren<Ghost*>(); }

// A frame of a motion, kept for looking at when SV_FRAMES_DIR names a folder.
void frame(QWidget* w, const QString& name, int i) {
    const QString dir = qEnvironmentVariable("SV_FRAMES_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    QApplication::processEvents();  // the new content is laid out before a frame is drawn
    QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(0x0E, 0x11, 0x16));
    w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    img.save(dir + QStringLiteral("/%1-%2.png").arg(name).arg(i));
}

QAbstractButton* button(QWidget* w, const QString& text) {
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
        if (b->isVisibleTo(w) && b->text().contains(text)) return b;
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

}  // namespace

// Every change of the pages and sheets dissolves from the old picture to the new one on its
// spring: the old picture at full strength at once, part way through soon after, gone at rest
// with the motion timer stopped.
TEST_F(Pages, ChangesDissolveOnTheirSpringsAndComeToRest) {
    // The sign-in card: a failure brings the problem line, and the card grows to hold it.
    {
        cloud::CloudAuth auth(secrets, http);
        cloud::Social social(auth, http);
        rooms::GroupsPage page(model, auth, social);
        grab(&page, {980, 700});
        QUrl opened;
        auth.openBrowser = [&](const QUrl& url, std::function<void(bool)>) { opened = url; };
        auth.signIn(cloud::CloudAuth::Provider::google);
        ASSERT_TRUE(test::waitUntil([&] { return !opened.isEmpty(); }));
        const QString state = QUrlQuery(test::followStart(opened)).queryItemValue("state");
        auto* card = page.findChild<rooms::LoginCard*>();
        ASSERT_TRUE(card);
        EXPECT_FALSE(ghosts(card).empty());  // the buttons dissolve into the waiting line
        settleMotion();
        const double before = card->holder()->shownHeight();
        auth.received({{"state", state}, {"error", "x"}}, [](bool) {});
        ASSERT_EQ(ghosts(card).size(), 1);
        QPointer<Ghost> ghost = ghosts(card).front();
        EXPECT_DOUBLE_EQ(ghost->opacity(), 1);
        EXPECT_DOUBLE_EQ(card->holder()->shownHeight(), before);
        frame(card, "signin", 0);
        time.advance(0.05);
        frame(card, "signin", 1);
        const double after = card->holder()->content()->height();
        EXPECT_GT(after, before + 10);
        EXPECT_GT(card->holder()->shownHeight(), before);
        EXPECT_LT(card->holder()->shownHeight(), after);
        EXPECT_GT(ghost->opacity(), 0.05);
        EXPECT_LT(ghost->opacity(), 0.95);
        settleMotion();
        frame(card, "signin", 2);
        EXPECT_DOUBLE_EQ(card->holder()->shownHeight(), after);
        EXPECT_FALSE(ghost);
        EXPECT_FALSE(Moving::anyRunning());
    }

    signIn("me");
    seed();
    cloud::CloudAuth auth(secrets, http);
    cloud::Social social(auth, http);
    bool done = false;
    social.refresh([&] { done = true; });
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    rooms::CalendarPage::focusMinutes = [](double) { return 30.0; };
    rooms::GroupsPage groups(model, auth, social);
    rooms::RankingPage ranking(model, auth, social);
    rooms::CalendarPage calendar(model, auth, social);
    const cloud::StudyGroup group = social.groups().front();
    std::unique_ptr<QWidget> schedule(rooms::scheduleSheet(social, group, [] {}, nullptr));
    std::unique_ptr<QWidget> invite(rooms::inviteSheet(group, [] {}, nullptr));
    std::unique_ptr<QWidget> me(rooms::meSheet(auth, social, [] {}, nullptr));

    struct Case {
        const char* name;
        QWidget* view;
        QSize size;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"group chip", &groups, {980, 900}, [&] { button(&groups, "아침 스터디")->click(); }},
        {"ranking period", &ranking, {980, 900}, [&] { button(&ranking, "이번 주")->click(); }},
        {"calendar day", &calendar, {980, 900},
         [&] { calendar.findChildren<QAbstractButton*>("day").at(3)->click(); }},
        {"schedule row deleted", schedule.get(), {480, 100},
         [&] { schedule->findChildren<QAbstractButton*>("delete").front()->click(); }},
        {"schedule row added", schedule.get(), {480, 100},
         [&] { schedule->findChild<QAbstractButton*>("add")->click(); }},
        {"invite copied", invite.get(), {420, 100},
         [&] { invite->findChild<QAbstractButton*>("copy")->click(); }},
        {"character option", me.get(), {640, 100}, [&] { button(me.get(), "왕관")->click(); }},
        {"character shuffled", me.get(), {640, 100}, [&] { button(me.get(), "섞어 보기")->click(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        grab(c.view, c.size);
        ASSERT_TRUE(ghosts(c.view).empty());
        c.act();
        QApplication::processEvents();  // a rebuild waits for the click to return
        ASSERT_FALSE(ghosts(c.view).empty());
        QPointer<Ghost> ghost = ghosts(c.view).front();
        EXPECT_DOUBLE_EQ(ghost->opacity(), 1);
        frame(c.view, QString::fromUtf8(c.name).replace(' ', '-'), 0);
        time.advance(0.04);
        frame(c.view, QString::fromUtf8(c.name).replace(' ', '-'), 1);
        EXPECT_GT(ghost->opacity(), 0.05);
        EXPECT_LT(ghost->opacity(), 0.95);
        settleMotion();
        EXPECT_FALSE(ghost);
        EXPECT_TRUE(ghosts(c.view).empty());
        EXPECT_FALSE(Moving::anyRunning());
    }

    // The month title rolls its changed digits to the next month.
    for (CircleIconButton* b : calendar.findChildren<CircleIconButton*>())
        if (b->symbol() == "chevron.right") b->click();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* title = calendar.findChild<RollingLabel*>("monthTitle");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "2026년 4월");
    EXPECT_DOUBLE_EQ(title->progress(), 0);
    time.advance(0.05);
    EXPECT_GT(title->progress(), 0.05);
    EXPECT_LT(title->progress(), 0.95);
    frame(&calendar, "month", 1);
    settleMotion();
    EXPECT_DOUBLE_EQ(title->progress(), 1);
    EXPECT_FALSE(Moving::anyRunning());
}

TEST_F(Pages, TheHeaderSwitchesTogetherPagesWithAShortEaseOut) {
    cloud::CloudAuth auth(secrets, http);
    cloud::Social social(auth, http);
    model.views.addPage(panel::Page::groups, [&](QWidget* parent) {
        return new rooms::GroupsPage(model, auth, social, parent);
    });
    model.views.addPage(panel::Page::ranking, [&](QWidget* parent) {
        return new rooms::GroupsPage(model, auth, social, parent);
    });
    model.setPage(panel::Page::groups, Anim::none());
    PanelView view(model);
    view.resize(1140, 780);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    settleMotion();
    auto header = [&] { return view.scroller()->widget()->findChild<rooms::TogetherHeader*>(); };
    ASSERT_TRUE(header());
    auto shown = [&] { return view.pageArrival(); };
    Animated ref(0);
    ref.set(1, Anim::easeOut(0.13), time.clock.now());
    header()->entries[1]->click();  // 랭킹
    EXPECT_EQ(model.page(), panel::Page::ranking);
    EXPECT_LT(shown(), 0.05);
    frame(&view, "rooms-switch", 0);
    for (int i = 0; i < 3; ++i) time.advance(1.0 / 60);
    frame(&view, "rooms-switch", 1);
    EXPECT_NEAR(shown(), ref.value(time.clock.now()), 0.02);
    EXPECT_GT(shown(), 0.3);
    EXPECT_LT(shown(), 0.9);
    settleMotion();
    frame(&view, "rooms-switch", 2);
    EXPECT_DOUBLE_EQ(shown(), 1);
    EXPECT_FALSE(Moving::anyRunning());
    // The new page's header picks its own entry; pressing it again changes nothing.
    ASSERT_TRUE(header());
    EXPECT_EQ(header()->entries[1]->look.fill, QColor(255, 255, 255, int(0.14 * 255)));
    QPointer<QWidget> page = view.scroller()->widget();
    header()->entries[1]->click();
    QApplication::processEvents();
    EXPECT_EQ(view.scroller()->widget(), page.data());
    EXPECT_FALSE(Moving::anyRunning());
}

// The room in the main window's page area, on a laptop's 743 points and the design's 780, with
// no session, one and eight: the seats keep the height their figures, names and lines need,
// and the page grows instead, so the wheel brings its last session row above the mode bar.
TEST_F(Pages, TheRoomKeepsItsSeatsWhateverItsScheduleHolds) {
    signIn("me");
    const double now = time.clock.now();
    cloud::CloudAuth auth(secrets, http);
    cloud::Social social(auth, http);
    model.views.addPage(panel::Page::groups, [&](QWidget* parent) {
        return new rooms::GroupsPage(model, auth, social, parent);
    });
    model.views.addPage(panel::Page::ranking, [](QWidget* parent) { return new QWidget(parent); });
    std::optional<int> seatsAlone;  // the panel's height where nothing crowds it
    for (const int sessions : {0, 1, 8}) {
        QVariantList list;
        for (int i = 1; i <= sessions; ++i)
            list << cloud::GroupSession::make(QStringLiteral("일정 %1").arg(i), now + 3600 * i, 60,
                                              cloud::GroupSession::Repeat::weekly)
                        .dictionary();
        QJsonArray docs{QJsonObject{
            {"path", "groups/g1"},
            {"fields", cloud::Firestore::encode(cloud::Fields{{"name", "아침 스터디"},
                                                              {"owner", "me"},
                                                              {"code", "12345678"},
                                                              {"members", QVariantList{"me"}},
                                                              {"sessions", list}})["mapValue"]
                           .toObject()["fields"]}}};
        // Five seats: a row of four and one below.
        for (const char* uid : {"me", "u2", "u3", "u4", "u5"}) {
            cloud::Fields f = cloud::social::statusFields(
                cloud::MyStatus{}, QString::fromLatin1(uid), cloud::MateLook::sample(1), now);
            f["state"] = QStringLiteral("focus");
            f["focus"] = QVariant::fromValue<qint64>(30);
            f["weekFocus"] = f["focus"];  // a day's focus is in its week's
            docs.append(QJsonObject{
                {"path", QStringLiteral("groups/g1/members/") + QString::fromLatin1(uid)},
                {"fields", cloud::Firestore::encode(f)["mapValue"].toObject()["fields"]}});
        }
        cloud.putMany(docs);
        bool done = false;
        social.refresh([&] { done = true; });
        ASSERT_TRUE(test::waitUntil([&] { return done; }));
        for (const int height : {743, 780}) {
            SCOPED_TRACE(testing::Message() << sessions << " sessions at 1140x" << height);
            model.setPage(panel::Page::ranking, Anim::none());  // and back: a fresh page
            model.setPage(panel::Page::groups, Anim::none());
            PanelView view(model);
            view.resize(1140, height);
            view.setAttribute(Qt::WA_DontShowOnScreen);
            view.show();
            settleMotion();
            QApplication::processEvents();
            auto* room = view.scroller()->widget()->findChild<rooms::GroupRoom*>();
            ASSERT_TRUE(room);
            QWidget* seats = room->seats();
            EXPECT_GE(seats->height(), seats->sizeHint().height());
            if (!seatsAlone) seatsAlone = seats->height();
            EXPECT_EQ(seats->height(), *seatsAlone);
            for (auto* figure : seats->findChildren<rooms::MateFigure*>())
                EXPECT_EQ(figure->height(), 150);

            // The wheel to the end: the last row of the schedule card (or its hint) clear of
            // the mode bar.
            QScrollBar* bar = view.scroller()->verticalScrollBar();
            bar->setValue(bar->maximum());
            QApplication::processEvents();
            QLabel* last = nullptr;
            for (QLabel* l : room->findChildren<QLabel*>())
                if (l->text() == (sessions ? QStringLiteral("일정 %1").arg(sessions)
                                           : QStringLiteral("모임 시간을 정해 두면 시작 5분 전에 "
                                                            "포미로가 알려 주고, 캘린더와 홈에도 "
                                                            "보여요.")))
                    last = l;
            ASSERT_TRUE(last);
            const QRect row(last->mapTo(view.mainArea(), QPoint()), last->size());
            EXPECT_GE(row.top(), 0);
            EXPECT_LE(row.bottom(), view.modeBar()->geometry().top()) << "under the mode bar";
            frame(&view, QStringLiteral("room-%1-sessions-%2").arg(sessions).arg(height), 0);
        }
    }
}

// A refresh that changes a friend leaves the room and the calendar where the user scrolled
// them, and the keyboard where it was; so does a friend joining or leaving meanwhile.
TEST_F(Pages, ARefreshKeepsThePagesScrollAndFocus) {
    signIn("me");
    seed();
    cloud.put("codes/12345678", cloud::Firestore::encode(cloud::Fields{{"gid", "g1"}})["mapValue"]
                                    .toObject()["fields"]
                                    .toObject());
    cloud::CloudAuth auth(secrets, http);
    cloud::Social social(auth, http);
    // A page asked to be laid out again (its window resized, another part of it changed) when a
    // change comes: heard before the page hears it.
    QPointer<QWidget> layoutAsked;
    QObject::connect(&social, &cloud::Social::changed, [&] {
        if (layoutAsked) QCoreApplication::postEvent(layoutAsked, new QEvent(QEvent::LayoutRequest));
    });
    rooms::CalendarPage::focusMinutes = [](double) { return 30.0; };
    for (panel::Page page : {panel::Page::groups, panel::Page::calendar})
        model.views.addPage(page, [&, page](QWidget* parent) -> QWidget* {
            if (page == panel::Page::groups)
                return new rooms::GroupsPage(model, auth, social, parent);
            return new rooms::CalendarPage(model, auth, social, parent);
        });
    bool done = false;
    const auto refreshed = [&] {
        done = false;
        social.refresh([&] { done = true; });
        EXPECT_TRUE(test::waitUntil([&] { return done; }));
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        settleMotion();
    };
    refreshed();
    // A friend's status changes: the document rewritten, as their program does.
    int step = 0;
    const auto friendMoves = [&] {
        const char* states[] = {"focus", "desk", "phone"};
        ++step;
        cloud.putMany(QJsonArray{
            memberDoc("u2", "서준", states[step % 3], time.clock.now(), 40 + step, 0.5, 1)});
        refreshed();
    };
    // A friend with a program of their own, to join and leave.
    test::MemorySecrets friendSecrets;
    friendSecrets.items["cloudUser"] =
        cloud::CloudUser{"u6", "예준", "google", std::nullopt}.json();
    friendSecrets.items["cloudRefresh"] = cloud.account("u6").toUtf8();
    cloud::CloudAuth friendAuth(friendSecrets, http);
    cloud::Social friendSocial(friendAuth, http);

    for (panel::Page page : {panel::Page::groups, panel::Page::calendar}) {
        SCOPED_TRACE(page == panel::Page::groups ? "room" : "calendar");
        model.setPage(page, Anim::none());
        PanelView view(model);
        view.resize(1140, 560);
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.show();
        settleMotion();
        QApplication::processEvents();
        QScrollBar* bar = view.scroller()->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 200);
        bar->setValue(bar->maximum() - 40);
        const int scrolled = bar->value();
        // A button far down the page has the keyboard.
        QAbstractButton* focused = nullptr;
        for (QAbstractButton* b : view.scroller()->widget()->findChildren<QAbstractButton*>())
            if (b->text() == (page == panel::Page::groups ? "추가" : "오늘")) focused = b;
        ASSERT_TRUE(focused);
        focused->setFocus(Qt::TabFocusReason);
        const QString focusedText = focused->text();
        const auto keyboardStays = [&] {
            auto* now = qobject_cast<QAbstractButton*>(view.focusWidget());
            ASSERT_TRUE(now);
            EXPECT_EQ(now->text(), focusedText);
            EXPECT_TRUE(view.scroller()->widget()->isAncestorOf(now));
        };
        // The calendar shows no friend: it keeps its content whole.
        QPointer<QWidget> day = view.scroller()->widget()->findChild<QAbstractButton*>("day");
        friendMoves();
        EXPECT_EQ(bar->value(), scrolled);
        keyboardStays();
        EXPECT_EQ(day.isNull(), page == panel::Page::groups);
        friendMoves();
        EXPECT_EQ(bar->value(), scrolled);
        // A friend back from away takes a seat in the first row, and the others move along,
        // one into the second row, while the page was to be laid out again anyway; and away
        // again.
        layoutAsked = view.scroller();
        for (const char* state : {"focus", "away"}) {
            cloud.putMany(
                QJsonArray{memberDoc("u4", "도윤", state, time.clock.now(), 10, 0.9, 1)});
            refreshed();
            EXPECT_EQ(bar->value(), scrolled) << "u4 " << state;
            keyboardStays();
        }
        layoutAsked = nullptr;

        // A friend joins: a sixth seat; then leaves again.
        std::optional<cloud::StudyGroup> joined;
        friendSocial.join("12345678", nullptr, [&](cloud::Outcome<cloud::StudyGroup> o) {
            ASSERT_TRUE(o.succeeded());
            joined = *o.value;
        });
        ASSERT_TRUE(test::waitUntil([&] { return joined.has_value(); }));
        refreshed();
        if (page == panel::Page::groups) {
            auto* room = view.scroller()->widget()->findChild<rooms::GroupRoom*>();
            ASSERT_TRUE(room);
            EXPECT_EQ(room->seats()->findChildren<rooms::MateFigure*>().size(), 6u);
        }
        EXPECT_EQ(bar->value(), scrolled);
        keyboardStays();
        bool left = false;
        friendSocial.leave(*joined, nullptr, [&](cloud::Outcome<cloud::Nothing> o) {
            EXPECT_TRUE(o.succeeded());
            left = true;
        });
        ASSERT_TRUE(test::waitUntil([&] { return left; }));
        refreshed();
        EXPECT_EQ(bar->value(), std::min(scrolled, bar->maximum()));
        keyboardStays();
    }
}

// A refresh while one of the room's menus is open leaves the menu to the user, and the room
// shows the change once the menu has closed.
TEST_F(Pages, ARefreshWaitsForAnOpenMenu) {
    signIn("me");
    seed();
    cloud::CloudAuth auth(secrets, http);
    cloud::Social social(auth, http);
    bool done = false;
    social.refresh([&] { done = true; });
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    QWidget window;
    window.resize(1140, 900);
    auto* page = new rooms::GroupsPage(model, auth, social, &window);
    page->resize(1140, 900);
    window.show();
    QApplication::processEvents();
    auto* more = page->findChild<rooms::GroupRoom*>()->findChild<QToolButton*>();
    ASSERT_TRUE(more && more->menu());
    QPointer<QMenu> menu = more->menu();
    bool stayed = false;
    QTimer::singleShot(0, [&] {
        cloud.putMany(QJsonArray{memberDoc("u2", "서준", "phone", time.clock.now(), 41, 0.5, 1)});
        bool again = false;
        social.refresh([&] { again = true; });
        EXPECT_TRUE(test::waitUntil([&] { return again; }));
        test::spinFor(50);
        stayed = menu && menu->isVisible();
        if (menu) menu->close();
    });
    more->showMenu();
    EXPECT_TRUE(stayed);
    test::spinFor(50);
    const auto& members = social.members().at("g1");
    const auto friendNow = std::find_if(members.begin(), members.end(),
                                        [](const cloud::Member& m) { return m.id == "u2"; });
    ASSERT_NE(friendNow, members.end());
    EXPECT_EQ(friendNow->live(), MateState::phone);
    EXPECT_TRUE(texts(page).contains(rooms::seatCapsule(*friendNow, true)));
}

// The invitation's hint breaks its line around the group's name, not inside it (at a hyphen or
// a space), wherever the name fits on a line; a name longer than a line still wraps inside the
// sheet, none of it cut.
TEST_F(Pages, TheInvitationKeepsAGroupsNameWholeWhereItFits) {
    const struct {
        QString name;
        bool whole;
    } cases[] = {{"qa-room", true},
                 {"아침 스터디 모임", true},
                 {"study-group-2026", true},
                 {"새벽-공부-모임-" + QString(30, QChar(0xAC00)), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        cloud::StudyGroup g;
        g.name = c.name;
        g.code = "12345678";
        std::unique_ptr<QWidget> invite(rooms::inviteSheet(g, [] {}, nullptr));
        grab(invite.get(), {420, 100});
        invite->resize(420, invite->heightForWidth(420));  // as a sheet's dialog sizes it
        QApplication::processEvents();
        QImage shot(invite->size(), QImage::Format_ARGB32_Premultiplied);
        invite->render(&shot);
        shot.save(shots() + QStringLiteral("/sheet-invite-%1.png").arg(&c - cases));
        QLabel* hint = nullptr;
        for (QLabel* l : invite->findChildren<QLabel*>())
            if (l->text().startsWith("친구가 솔벨리막에서")) hint = l;
        ASSERT_TRUE(hint);
        QString shown = hint->text();
        EXPECT_EQ(shown.remove(QChar(0x2060)), rooms::inviteHint(g));
        // The lines the label draws at its width.
        QTextLayout layout(hint->text(), hint->font());
        QTextOption wrap;
        wrap.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(wrap);
        layout.beginLayout();
        QStringList lines;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(hint->width());
            lines << hint->text().mid(line.textStart(), line.textLength()).remove(QChar(0x2060));
        }
        layout.endLayout();
        EXPECT_GE(lines.size(), 2);
        EXPECT_GE(hint->height(), hint->heightForWidth(hint->width()));
        EXPECT_EQ(std::any_of(lines.begin(), lines.end(),
                              [&](const QString& l) { return l.contains(c.name); }),
                  c.whole)
            << lines.join(" / ").toStdString();
    }
}

// The token service refuses the sign-in (after a sleep, say): the room turns into the sign-in
// card, which says why and offers the sign-in again.
TEST_F(Pages, ALapsedSignInSaysWhyOnTheRoom) {
    signIn("me");
    seed();
    cloud::CloudAuth auth(secrets, http);
    cloud::Social social(auth, http);
    bool done = false;
    social.refresh([&] { done = true; });
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    rooms::GroupsPage page(model, auth, social);
    grab(&page, {980, 700});
    ASSERT_TRUE(page.findChild<rooms::GroupRoom*>());
    EXPECT_FALSE(texts(&page).contains(rooms::lapsedTitle()));

    // Refused first, then forgotten: a read the page began may be under way, and a trade it
    // makes between the two would be granted.
    cloud.set({{"token_status", 400},
               {"token_body", R"({"error":{"code":400,"message":"INVALID_REFRESH_TOKEN"}})"}});
    cloud.call("POST", "/_control/forget");
    done = false;
    social.refresh([&] { done = true; });
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    QApplication::processEvents();
    // Refused once: the service may be out of step for a moment. The room stays; a minute on,
    // refused again, the sign-in has lapsed.
    EXPECT_FALSE(auth.lapsed());
    EXPECT_TRUE(page.findChild<rooms::GroupRoom*>());
    time.advance(cloud::CloudAuth::kRefusalConfirm);
    done = false;
    social.refresh([&] { done = true; });
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    QApplication::processEvents();
    ASSERT_TRUE(auth.lapsed());
    const QImage shot = grab(&page, {980, 700});
    EXPECT_TRUE(shot.save(shots() + "/groups-lapsed.png"));
    const QStringList said = texts(&page);
    EXPECT_TRUE(said.contains("로그인이 만료됐어요"));
    EXPECT_TRUE(said.contains(rooms::lapsedBody()));
    EXPECT_TRUE(rooms::lapsedBody().contains("다시 로그인하면"));
    EXPECT_FALSE(said.contains("친구와 같이 바른 자세로"));
    EXPECT_TRUE(said.contains("구글로 계속하기"));
    EXPECT_TRUE(said.contains("애플로 계속하기"));
    EXPECT_FALSE(page.findChild<rooms::GroupRoom*>());
    // Back through the sign-in: the room again.
    QUrl opened;
    auth.openBrowser = [&](const QUrl& url, std::function<void(bool)>) { opened = url; };
    for (QAbstractButton* b : page.findChildren<QAbstractButton*>())
        if (b->text() == "구글로 계속하기") b->click();
    ASSERT_TRUE(test::waitUntil([&] { return !opened.isEmpty(); }));
    const QString state = QUrlQuery(test::followStart(opened)).queryItemValue("state");
    cloud.reset();
    seed();
    const QString token = cloud.account("me");
    auth.received({{"state", state}, {"token", token}, {"uid", "me"}, {"name", "구글 이름"}},
                  [](bool) {});
    ASSERT_TRUE(test::waitUntil([&] { return auth.signedIn(); }));
    EXPECT_FALSE(auth.lapsed());
    EXPECT_EQ(auth.user()->name, "민지");  // the name it had
    ASSERT_TRUE(test::waitUntil([&] { return page.findChild<rooms::GroupRoom*>() != nullptr; }));
    EXPECT_FALSE(texts(&page).contains("로그인이 만료됐어요"));
}

namespace {

// Presses a key on the widget that has the keyboard, as the user does.
void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* to = QApplication::focusWidget();
    ASSERT_TRUE(to);
    QKeyEvent down(QEvent::KeyPress, key, modifiers);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(to, &down);
    QApplication::sendEvent(to, &up);
    QApplication::processEvents();
}

}  // namespace

// Tab through the room on a small screen's window (1366×768, and 1920×1080 at 150 %): every
// control the keyboard reaches stands clear of the mode bar, inside the page's view, and its
// ring is drawn whole around it (not cut by the group strip, the view or the bar).
TEST_F(Pages, TabKeepsTheKeyboardsControlInSight) {
    ui::keyboardFocusRings();
    signIn("me");
    seed();
    cloud::CloudAuth auth(secrets, http);
    cloud::Social social(auth, http);
    // Two groups, so the strip holds a chosen chip and another.
    cloud.putMany(QJsonArray{QJsonObject{
        {"path", "groups/g2"},
        {"fields", cloud::Firestore::encode(cloud::Fields{{"name", "친구네 모임"},
                                                          {"owner", "u2"},
                                                          {"code", "87654321"},
                                                          {"members", QVariantList{"me", "u2"}},
                                                          {"sessions", QVariantList{}}})["mapValue"]
                       .toObject()["fields"]}}});
    bool done = false;
    social.refresh([&] { done = true; });
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    model.views.addPage(panel::Page::groups, [&](QWidget* parent) {
        return new rooms::GroupsPage(model, auth, social, parent);
    });
    model.views.addPage(panel::Page::ranking, [](QWidget* parent) { return new QWidget(parent); });
    const double reach = ui::kRingGap + ui::kRingWidth;
    for (const QSize size : {QSize(1140, 743), QSize(1140, 695)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        model.setPage(panel::Page::ranking, Anim::none());
        model.setPage(panel::Page::groups, Anim::none());
        PanelView view(model);
        view.resize(size);
        view.show();
        view.activateWindow();
        settleMotion();
        QApplication::processEvents();
        ASSERT_TRUE(view.isActiveWindow());
        QWidget* page = view.scroller()->widget();
        auto* room = page->findChild<rooms::GroupRoom*>();
        ASSERT_TRUE(room);
        // From the status card's last button on to the group chips.
        QAbstractButton* start = nullptr;
        for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
            if (b->text() == "새 모임") start = b;
        ASSERT_TRUE(start);
        start->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        std::vector<QWidget*> reached;
        int seats = 0;
        for (int i = 0; i < 40; ++i) {
            press(Qt::Key_Tab);
            QWidget* w = QApplication::focusWidget();
            ASSERT_TRUE(w);
            if (!page->isAncestorOf(w)) break;  // on to the mode bar or the sidebar
            if (std::find(reached.begin(), reached.end(), w) != reached.end()) break;
            reached.push_back(w);
            if (room->seats()->isAncestorOf(w)) ++seats;
            const QString what = rooms::FocusMark::markKey(w).replace('\n', ' ');
            SCOPED_TRACE(what.toStdString());
            EXPECT_EQ(ui::focusRingTarget(), w);
            // Its place, ring and all, in the main area.
            const QRectF at = QRectF(QRect(w->mapTo(view.mainArea(), QPoint()), w->size()))
                                  .adjusted(-reach, -reach, reach, reach);
            EXPECT_GE(at.top(), 0);
            EXPECT_LE(at.bottom(), view.modeBar()->geometry().top()) << "under the mode bar";
            // The ring stands whole around it, nothing above it cutting it off.
            QWidget* ring = nullptr;
            for (QWidget* r : view.findChildren<QWidget*>("sv_focus_ring"))
                if (r->isVisible()) ring = r;
            ASSERT_TRUE(ring);
            QRect shown(ring->mapTo(&view, QPoint()), ring->size());
            for (QWidget* p = ring->parentWidget(); p; p = p->parentWidget())
                shown &= QRect(p->mapTo(&view, QPoint()), p->size());
            const QRect whole = QRectF(QRect(w->mapTo(&view, QPoint()), w->size()))
                                    .adjusted(-reach, -reach, reach, reach)
                                    .toAlignedRect();
            EXPECT_TRUE(shown.contains(whole.adjusted(1, 1, -1, -1)))
                << "ring cut: " << shown.x() << "," << shown.y() << " " << shown.width() << "x"
                << shown.height();
            frame(&view, QStringLiteral("tab-%1-%2").arg(size.height()).arg(reached.size()), 0);
        }
        // Both chips, 친구 초대, 일정, ⋯, every seat's capsule and 추가 were reached.
        EXPECT_GE(reached.size(), 11u);
        EXPECT_EQ(seats, 5);
    }
    ui::keyboardFocusRings(false);
}

// A friend's change remakes their seat alone, and only once anyone can see the room: while its
// window is covered or minimised the service keeps the change, and the room follows once when
// it is seen again. A friend who joins still brings a room built anew.
TEST_F(Pages, AFriendsChangeRemakesTheirSeatOnceTheRoomIsSeen) {
    signIn("me");
    seed();
    cloud.put("codes/12345678", cloud::Firestore::encode(cloud::Fields{{"gid", "g1"}})["mapValue"]
                                    .toObject()["fields"]
                                    .toObject());
    cloud::CloudAuth auth(secrets, http);
    cloud::Social social(auth, http);
    const auto refreshed = [&] {
        bool done = false;
        social.refresh([&] { done = true; });
        EXPECT_TRUE(test::waitUntil([&] { return done; }));
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        settleMotion();
    };
    refreshed();
    bool covered = false;
    WindowSight::setCoverForTest([&](QWindow*) { return std::optional<bool>(covered); });
    QWidget window;
    window.resize(1140, 900);
    auto* page = new rooms::GroupsPage(model, auth, social, &window);
    page->resize(1140, 900);
    window.show();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    settleMotion();
    QPointer<rooms::GroupRoom> room = page->findChild<rooms::GroupRoom*>();
    ASSERT_TRUE(room);
    ASSERT_TRUE(page->inSight());
    const int made = room->seatsMade();
    EXPECT_EQ(made, 5);
    // The figures on show, by the name under them.
    const auto figures = [&] {
        std::map<QString, QPointer<rooms::MateFigure>> out;
        for (auto* f : room->seats()->findChildren<rooms::MateFigure*>())
            for (QLabel* l : f->parentWidget()->findChildren<QLabel*>())
                if (QStringList{"민지", "서준", "하은", "도윤", "지우"}.contains(l->text()))
                    out[l->text()] = f;
        return out;
    };
    const auto capsule = [&](const char* uid) {
        for (const auto& m : social.members().at("g1"))
            if (m.id == uid) return rooms::seatCapsule(m, true);
        return QString();
    };
    auto before = figures();
    ASSERT_EQ(before.size(), 5u);
    // The keyboard is on 서준's seat.
    QWidget* held = nullptr;
    for (QWidget* w : before["서준"]->parentWidget()->findChildren<QWidget*>())
        if (w->focusPolicy() & Qt::TabFocus) held = w;
    ASSERT_TRUE(held);
    held->setFocus(Qt::TabFocusReason);

    // 서준 changes: their seat alone is made again, and the keyboard stays in it.
    cloud.putMany(QJsonArray{memberDoc("u2", "서준", "phone", time.clock.now(), 41, 0.5, 1)});
    refreshed();
    ASSERT_EQ(room.data(), page->findChild<rooms::GroupRoom*>());
    EXPECT_EQ(room->seatsMade(), made + 1);
    auto after = figures();
    EXPECT_FALSE(after["서준"].isNull());
    EXPECT_NE(after["서준"].data(), before["서준"].data());
    ASSERT_TRUE(window.focusWidget());
    EXPECT_TRUE(after["서준"]->parentWidget()->isAncestorOf(window.focusWidget()));
    for (const char* name : {"민지", "하은", "도윤", "지우"}) EXPECT_EQ(after[name], before[name]);
    EXPECT_TRUE(texts(page).contains(capsule("u2")));
    // The Tab order still goes from ⋯ through the seats as they stand, the new one in its place.
    const auto seatName = [&](QWidget* w) {
        for (QWidget* p = w; p && p != room->seats(); p = p->parentWidget())
            for (QLabel* l : p->findChildren<QLabel*>())
                if (QStringList{"민지", "서준", "하은", "도윤", "지우"}.contains(l->text()))
                    return l->text();
        return QString();
    };
    QStringList tabbed, placed;
    QWidget* w = room->findChild<QToolButton*>();
    while (w && tabbed.size() < 5) {
        w = w->nextInFocusChain();
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(room)) tabbed << seatName(w);
    }
    std::vector<std::pair<QPoint, QString>> seatsAt;
    for (const auto& [name, figure] : figures())
        seatsAt.emplace_back(figure->mapTo(room, QPoint()), name);
    std::sort(seatsAt.begin(), seatsAt.end(), [](const auto& a, const auto& b) {
        return std::pair(a.first.y(), a.first.x()) < std::pair(b.first.y(), b.first.x());
    });
    for (const auto& [at, name] : seatsAt) placed << name;
    EXPECT_EQ(tabbed.join(" ").toStdString(), placed.join(" ").toStdString());
    // Published again as it was: nothing shown changes, nothing is made.
    cloud.putMany(QJsonArray{memberDoc("u2", "서준", "phone", time.clock.now(), 41, 0.5, 1)});
    refreshed();
    EXPECT_EQ(room->seatsMade(), made + 1);

    // Covered by another window: the change waits; once uncovered, the room follows at the
    // window's next look (once a second meanwhile).
    covered = true;
    WindowSight::of(&window)->check();
    cloud.putMany(QJsonArray{memberDoc("u2", "서준", "drowsy", time.clock.now(), 42, 0.5, 1),
                             memberDoc("u3", "하은", "phone", time.clock.now(), 21, -1, 2)});
    const auto shownBefore = figures();
    refreshed();
    EXPECT_TRUE(page->behind());
    EXPECT_EQ(room->seatsMade(), made + 1);
    EXPECT_EQ(figures(), shownBefore);
    time.advance(3);
    EXPECT_EQ(room->seatsMade(), made + 1);
    covered = false;
    time.advance(1);
    QApplication::processEvents();
    EXPECT_FALSE(page->behind());
    EXPECT_EQ(room->seatsMade(), made + 3);
    EXPECT_TRUE(texts(page).contains(capsule("u3")));
    EXPECT_TRUE(texts(page).contains(capsule("u2")));

    // Minimised: the same, until it is shown again.
    window.showMinimized();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    ASSERT_FALSE(page->inSight());
    cloud.putMany(QJsonArray{memberDoc("u3", "하은", "focus", time.clock.now(), 22, -1, 2)});
    refreshed();
    EXPECT_TRUE(page->behind());
    EXPECT_EQ(room->seatsMade(), made + 3);
    window.showNormal();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    time.advance(1);
    QApplication::processEvents();
    EXPECT_FALSE(page->behind());
    EXPECT_EQ(room->seatsMade(), made + 4);
    EXPECT_TRUE(texts(page).contains(capsule("u3")));

    // A friend joins: the room is built anew with a sixth seat.
    test::MemorySecrets friendSecrets;
    friendSecrets.items["cloudUser"] =
        cloud::CloudUser{"u6", "예준", "google", std::nullopt}.json();
    friendSecrets.items["cloudRefresh"] = cloud.account("u6").toUtf8();
    cloud::CloudAuth friendAuth(friendSecrets, http);
    cloud::Social friendSocial(friendAuth, http);
    bool joined = false;
    friendSocial.join("12345678", nullptr, [&](cloud::Outcome<cloud::StudyGroup> o) {
        EXPECT_TRUE(o.succeeded());
        joined = true;
    });
    ASSERT_TRUE(test::waitUntil([&] { return joined; }));
    refreshed();
    auto* rebuilt = page->findChild<rooms::GroupRoom*>();
    ASSERT_TRUE(rebuilt);
    EXPECT_NE(rebuilt, room.data());
    EXPECT_EQ(rebuilt->seats()->findChildren<rooms::MateFigure*>().size(), 6u);
    WindowSight::setCoverForTest(nullptr);
}

// A room with hostile members over a service that fails: impossible figures are shown as none
// (never on a seat, the board or the ranking), a member whose document costs too much is left
// out and said, the ranking's values fit their column; a listing answered 503 keeps every seat
// and says why, and the next answer clears it.
TEST_F(Pages, AHostileRoomOverAFailingServiceKeepsItsSeatsAndShowsNoImpossibleFigure) {
    signIn("me");
    seed({"h1", "h2", "h3", "h4", "h5"});
    const double now = time.clock.now();
    auto hostile = [&](const char* uid, const char* name, double at, qint64 focus, qint64 week,
                       int placeLength = 0) {
        QJsonObject doc = memberDoc(uid, name, "focus", at, 0, 0.9, 1);
        QJsonObject fields = doc["fields"].toObject();
        fields["focus"] = QJsonObject{{"integerValue", QString::number(focus)}};
        fields["weekFocus"] = QJsonObject{{"integerValue", QString::number(week)}};
        if (placeLength) fields["place"] = QJsonObject{{"stringValue", QString(placeLength, 'p')}};
        doc["fields"] = fields;
        return doc;
    };
    cloud.putMany(QJsonArray{
        hostile("h1", "억만", now - 20, 999999999, 999999999),
        hostile("h2", "오천", now - 20, 5000, 5000), hostile("h3", "옛날", -86400.0 * 365, 30, 30),
        hostile(
            "h4", "미래",
            QDateTime(QDate(2199, 3, 5), QTime(20, 0), QTimeZone("Asia/Seoul")).toSecsSinceEpoch(),
            30, 30),
        hostile("h5", "넓은 자리", now - 20, 30, 30, 1000000)});
    cloud::CloudAuth auth(secrets, http);
    cloud::Social social(auth, http);
    model.setPage(panel::Page::groups);
    auto page = std::make_unique<rooms::GroupsPage>(model, auth, social);
    ASSERT_TRUE(test::waitUntil([&] { return auth.signedIn(); }));
    auto refresh = [&] { read(social); };
    refresh();
    const QImage shown = grab(page.get(), {1366, 900});
    EXPECT_TRUE(shown.save(shots() + "/groups-hostile.png"));
    QStringList seen = texts(page.get());
    EXPECT_TRUE(seen.contains("억만"));
    EXPECT_TRUE(seen.contains("멤버 1명은 상태 문서가 64KB를 넘어 자리에 보여 주지 않아요"));
    EXPECT_FALSE(seen.contains("넓은 자리"));
    for (const QString& t : seen) {
        EXPECT_FALSE(t.contains("16666666")) << qPrintable(t);
        EXPECT_FALSE(t.contains("83시간")) << qPrintable(t);
    }

    model.setPage(panel::Page::ranking);
    {
        rooms::RankingPage ranking(model, auth, social);
        ranking.focusMetric = true;
        ranking.week = true;
        ranking.rebuild();
        QApplication::processEvents();
        const QImage board = grab(&ranking, {1366, 900});
        EXPECT_TRUE(board.save(shots() + "/ranking-hostile-week.png"));
        QStringList ranked;
        for (QWidget* row : ranking.rankRows()->rows())
            ranked << row->property("member").toString();
        EXPECT_EQ(ranked.size(), 6) << qPrintable(ranked.join(' '));  // the five friends and h2
        for (const char* none : {"h1", "h3", "h4", "h5"}) EXPECT_FALSE(ranked.contains(none));
        // Every value fits its label: nothing is drawn cut.
        for (QLabel* l : ranking.rankRows()->findChildren<QLabel*>())
            if (l->text().contains(QStringLiteral("분")) ||
                l->text().contains(QStringLiteral("시간")))
                EXPECT_GE(l->width(), QFontMetrics(l->font()).horizontalAdvance(l->text()))
                    << qPrintable(l->text());
    }
    model.setPage(panel::Page::groups);

    // The listing answered 503: the seats stay and the page says why; then an answer again.
    refresh();  // the read the ranking began as it was shown has ended
    const int seats = int(social.members().at("g1").size());
    cloud.set({{"get_status", QJsonArray{503}}});
    refresh();
    EXPECT_EQ(int(social.members().at("g1").size()), seats);
    seen = texts(page.get());
    EXPECT_TRUE(seen.contains("서버와 연결하지 못했어요 (서버 오류 503)"));
    EXPECT_TRUE(seen.contains("억만"));
    EXPECT_TRUE(grab(page.get(), {1366, 900}).save(shots() + "/groups-hostile-503.png"));
    refresh();
    EXPECT_FALSE(texts(page.get()).contains("서버와 연결하지 못했어요 (서버 오류 503)"));
    EXPECT_EQ(int(social.members().at("g1").size()), seats);
}

namespace {
// The process's anonymous resident memory (its heap, not the files it maps, as fonts), in MB.
double residentMB() {
    QFile f(QStringLiteral("/proc/self/smaps_rollup"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("Anonymous:"))
            return line.mid(10).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}
}  // namespace

// A room of 100 seats frees tens of megabytes as it is taken down (its group gone from an
// answer, then back): the process gives them back each time instead of growing by a part of
// them at every room, and a page closed gives its room back too.
TEST_F(Pages, ARoomTakenDownGivesItsMemoryBack) {
    signIn("me");
    seed();
    const double now = time.clock.now();
    QJsonArray docs;
    QVariantList ids{"me", "u2", "u3", "u4", "u5"};
    for (int i = 0; i < 95; ++i) {
        const QByteArray uid = "s" + QByteArray::number(i);
        docs.append(memberDoc(uid.constData(), "친구", "focus", now - i, 30, 0.5, i % 3));
        ids << QString::fromLatin1(uid);
    }
    cloud.putMany(docs);
    auto group = [&](bool withMe) {
        QVariantList members = ids;
        if (!withMe) members.removeFirst();
        cloud.put("groups/g1", cloud::Firestore::encode(cloud::Fields{
                                   {"name", "큰 방"}, {"members", members}})["mapValue"]
                                   .toObject()["fields"]
                                   .toObject());
    };
    cloud::CloudAuth auth(secrets, http);
    cloud::Social social(auth, http);
    model.setPage(panel::Page::groups);
    ASSERT_TRUE(test::waitUntil([&] { return auth.signedIn(); }));
    auto refresh = [&] { read(social); };
    // Where the process stands with the page open and no room in it.
    group(false);
    auto page = std::make_unique<rooms::GroupsPage>(model, auth, social);
    refresh();
    grab(page.get(), {1366, 900});
    const double before = residentMB();
    std::vector<double> resident;
    for (int round = 0; round < 3; ++round) {
        group(true);
        refresh();
        grab(page.get(), {1366, 900});
        ASSERT_EQ(social.members().at("g1").size(), 100u);
        group(false);
        refresh();
        ASSERT_TRUE(social.groups().empty());
        settleMotion();
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        resident.push_back(residentMB());
    }
    // What the first room leaves (caches of glyphs and pictures) is some 30 MB, and it does not
    // grow; a room's worth held on to at each is 60 to 90 more.
    EXPECT_LT(*std::max_element(resident.begin(), resident.end()) - before, 50)
        << "MB before the first room " << before << ", after each "
        << ::testing::PrintToString(resident);
    group(true);
    refresh();
    grab(page.get(), {1366, 900});
    page.reset();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    EXPECT_LT(residentMB(), before + 10) << "a page closed gives its room back";
}
