/*
 * Gathers the data the home and report pages draw on and registers the factories that later build
 * those pages and the home cards. install() fills one Sources value with pointers to the services
 * and with small callbacks, then copies it into the factories. The stretch callbacks look ids up
 * in the stretch library, while the friend, meeting and group callbacks are set only when the
 * cloud kit exists. Sources must be complete before the first addPage call, because the lambdas
 * capture it by value and see no later change.
 */
#include "home/Install.h"

#include "cloud/Install.h"
#include "coach/Install.h"
#include "coach/StretchPage.h"
#include "focus/FocusCenter.h"
#include "home/HistoryPage.h"
#include "home/HomePage.h"
#include "panel/Services.h"
#include "posture/PostureLog.h"
#include "system/Clock.h"
#include "ui/figure/FigureView.h"
#include "worklife/WorkLife.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace sv::home {

namespace {

std::optional<QString> stretchName(const QString& id) {
    if (const coach::Stretch* s = coach::StretchLibrary::find(id)) return s->name;
    return std::nullopt;
}

// With 30 shown seconds and both sides, the area text is followed by " · 좌우 30초"; a one-sided
// stretch leaves out "좌우 ".
QString stretchInfo(const QString& id) {
    const coach::Stretch* s = coach::StretchLibrary::find(id);
    if (!s) return {};
    return coach::rawValue(s->area) + u" · "_s + (s->sides ? u"좌우 "_s : QString()) +
           QString::number(s->shownSeconds()) + u"초"_s;
}

}  // namespace

void fillStretches(Sources& src) {
    src.stretchName = stretchName;
    src.stretchInfo = stretchInfo;
    src.stretchFigure = [](const QString& id, QWidget* parent) -> QWidget* {
        const coach::Stretch* s = coach::StretchLibrary::find(id);
        if (!s) return nullptr;
        // The stage is the owner: the layout and the figure are its children, so deleting the
        // returned widget frees all three.
        auto* stage = new StageBackground(12, parent);
        auto* box = new QVBoxLayout(stage);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(new FigureView(s->motion, s->stage, s->focus(coach::Side::right), false,
                                      clock().awake(), 30, stage));
        return stage;
    };
}

void install(Services& s) {
    LiveFeed& feed = s.feed;
    Monitor& monitor = s.monitor;
    // The start callback may outlive the panel, so it holds a QPointer that turns null. The feed
    // and monitor are captured by plain reference and have to outlive the cards.
    QPointer<PanelModel> panel(&s.panel);
    Sources src{s.panel, PostureLog::shared(), WorkLife::shared()};
    src.monitor = &s.monitor;
    src.lid = &s.lid;
    src.focus = &focus::FocusCenter::shared();
    fillStretches(src);
    src.routineCard = [panel, &feed, &monitor](QWidget* parent) -> QWidget* {
        coach::StartRoutine start = [panel, &feed,
                                     &monitor](const std::vector<coach::Stretch>& items) {
            if (panel) panel->start(coach::sessionMaker(items, feed, monitor));
        };
        return new coach::RoutineCard(PostureLog::shared(), std::move(start), true, parent);
    };
    if (cloud::Kit* kit = cloud::kit()) {
        QPointer<cloud::Social> social(&kit->social);
        QPointer<cloud::CloudAuth> auth(&kit->auth);
        src.rooms = &kit->social;
        src.friends = [social] {
            std::vector<Friend> out;
            if (!social) return out;
            for (const auto& m : social->friends()) {
                const MateState live = m.live();
                out.push_back({m.id, m.weekGoodValue(),
                               live != MateState::offline && live != MateState::away, m.name,
                               m.look, live});
            }
            return out;
        };
        src.nextMeeting = [social]() -> std::optional<Meeting> {
            if (!social) return std::nullopt;
            const auto next = social->upcoming(7);
            if (next.empty()) return std::nullopt;
            return Meeting{next.front().session.title, next.front().group.name, next.front().at};
        };
        // Three answers: false once the social object is gone, nullopt while the groups are not
        // known yet, otherwise whether there are some. together() shows a dash for nullopt instead
        // of claiming there is no group.
        src.hasGroups = [social]() -> std::optional<bool> {
            if (!social) return false;
            if (!social->groupsKnown()) return std::nullopt;
            return !social->groups().empty();
        };
        src.me = [auth]() -> std::optional<QString> {
            if (!auth || !auth->user()) return std::nullopt;
            return auth->user()->uid;
        };
    }

    s.panel.views.addPage(panel::Page::home,
                          [src](QWidget* parent) -> QWidget* { return new HomePage(src, parent); });
    s.panel.views.addPage(panel::Page::history, [src](QWidget* parent) -> QWidget* {
        return new HistoryPage(src, parent);
    });
    // The loop variable is captured by value, so each factory keeps the card it was registered
    // for.
    for (HomeCard card : {HomeCard::posture, HomeCard::alerts, HomeCard::stretch,
                          HomeCard::worklife, HomeCard::insights, HomeCard::issues})
        s.panel.views.addHomeCard(card, [src, card](QWidget* parent) -> QWidget* {
            return new HomeCardHost(card, src, parent);
        });
}

}  // namespace sv::home
