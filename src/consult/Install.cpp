/*
 * Connects the consult to the panel, the stretch library and the sitting records. Installing
 * creates one long-lived object that holds the language model, the conversation and a kit of
 * functions, then registers a launch hook, a page builder and a sheet builder that all reach it
 * through a guarded pointer. Page and sheet are given the same conversation and kit, so what is
 * said in one is there in the other.
 */
#include "consult/Install.h"

#include "coach/Install.h"
#include "coach/Stretch.h"
#include "consult/ConsultView.h"
#include "consult/DoctorChat.h"
#include "consult/DoctorPage.h"
#include "consult/ServerModel.h"
#include "panel/PanelModel.h"
#include "panel/Services.h"
#include "platform/llm/ChatClient.h"
#include "posture/PostureLog.h"
#include "vision/LiveFeed.h"
#include "worklife/WorkLife.h"

#include <QPointer>

namespace sv::consult {

namespace {

// What the consult keeps for the panel model's life: the model, the conversation (made on first
// use over the last week's habits) and the neighbours' functions.
class Consultant : public QObject {
public:
    // As a child of the panel model it is deleted with it, and the model and the conversation, its
    // own children, go along.
    explicit Consultant(PanelModel& panel) : QObject(&panel), panel_(panel) {
        model = new ServerModel(
            std::make_unique<platform::ChatClient>(platform::ChatClient::addressFromEnvironment()),
            this);
    }
    DoctorChat& chat() {
        // The habits are read from the log as it stands at the first call; later calls return the
        // same conversation without building a new report.
        if (!chat_) chat_ = new DoctorChat(HabitReport::make(panel_.log().entries()), model, this);
        return *chat_;
    }
    ServerModel* model = nullptr;
    Kit kit;

private:
    PanelModel& panel_;
    DoctorChat* chat_ = nullptr;
};

}  // namespace

void install(Services& s) {
    PanelModel& panel = s.panel;
    // The panel model owns the conversation, so it outlives the window's pages and sheet.
    QPointer<Consultant> consultant(new Consultant(panel));
    consultant->kit.findStretch = [](const QString& id) -> std::optional<StretchCard> {
        const coach::Stretch* st = coach::StretchLibrary::find(id);
        if (!st) return std::nullopt;
        StretchCard card;
        card.id = st->id;
        card.name = st->name;
        card.stage = st->stage;
        // The highlights come from a function that a stretch may lack; the card's list then stays
        // empty.
        if (st->focus) card.focus = st->focus(coach::Side::right);
        card.sides = st->sides;
        card.motion = st->motion;
        card.shownSeconds = st->shownSeconds();
        return card;
    };
    // The feed and the monitor belong to the root and outlive every feature.
    LiveFeed& feed = s.feed;
    Monitor& monitor = s.monitor;
    QPointer<PanelModel> weakPanel(&panel);
    // Copies the stretches into the session, so it does not depend on the library's entries.
    // Unknown ids are skipped, and nothing starts once the panel model is gone.
    consultant->kit.startStretches = [weakPanel, &feed, &monitor](const QStringList& ids) {
        std::vector<coach::Stretch> items;
        for (const QString& id : ids)
            if (const coach::Stretch* st = coach::StretchLibrary::find(id)) items.push_back(*st);
        if (weakPanel) weakPanel->start(coach::sessionMaker(std::move(items), feed, monitor));
    };
    // Reads the days at each call, so a caller gets the records of that moment.
    consultant->kit.seatedMinutes = [] {
        std::vector<double> minutes;
        for (const WorkDay& day : WorkLife::shared().days()) minutes.push_back(day.seated());
        return minutes;
    };
    s.hooks.launched.push_back([consultant] {
        if (consultant) consultant->model->refresh();
    });
    // The guard is tested before the panel is used. Building the first page or sheet is also what
    // creates the conversation.
    panel.views.addPage(panel::Page::doctor, [consultant, &panel](QWidget* parent) -> QWidget* {
        if (!consultant) return nullptr;
        return new DoctorPage(panel, panel.log(), consultant->chat(), consultant->kit, parent);
    });
    panel.views.consult = [consultant, &panel](QWidget* parent) -> QWidget* {
        if (!consultant) return nullptr;
        return new ConsultHost(panel, consultant->chat(), consultant->kit, parent);
    };
}

}  // namespace sv::consult
