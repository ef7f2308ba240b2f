/*
 * Connects the study-room pages to the panel and to the focus coach, in one call made with the
 * panel's services. It sets the functions the pages read focus data from and registers factories
 * that make the pages and the profile sheet when asked. The factories hold guarded pointers to the
 * account and social objects and return null once either is gone.
 */
#include "rooms/Install.h"

#include "cloud/Install.h"
#include "focus/FocusCenter.h"
#include "focus/FocusPage.h"
#include "panel/PanelModel.h"
#include "panel/Services.h"
#include "rooms/MateArt.h"
#include "rooms/Views.h"
#include "system/Clock.h"

namespace sv::rooms {

// Without a cloud kit nothing is registered, and the calendar's focus functions keep their empty
// defaults.
void install(Services& s) {
    cloud::Kit* kit = cloud::kit();
    if (!kit) return;
    cloud::CloudAuth* auth = &kit->auth;
    cloud::Social* social = &kit->social;
    PanelModel* model = &s.panel;
    QPointer<cloud::CloudAuth> weakAuth(auth);
    QPointer<cloud::Social> weakSocial(social);
    // The focus page's hero shows the user's own room character.
    focus::figureArt() = [](QPainter& p, const QRectF& r, MateState state, bool book) {
        p.save();
        // MateArt::draw() fills an area starting at the origin, so the painter is moved to the
        // rectangle's corner first and restored afterwards.
        p.translate(r.topLeft());
        MateArt::draw(p, r.size(), cloud::MateLook::mine(), state, book,
                      toReferenceDate(clock().now()));
        p.restore();
    };
    // What the pages read of the focus coach.
    GroupsPage::presetShares = [] { return focus::FocusCenter::shared().active().share; };
    CalendarPage::focusMinutes = [](double day) {
        // `day` is a midnight; twelve hours on lies surely inside that date, even when a clock
        // change shortens or lengthens the day.
        return focus::FocusCenter::shared().minutes(day + 43200);
    };
    CalendarPage::focusRecords = [](double day) {
        std::vector<FocusSpan> spans;
        // Copies the coach's records into the pages' own type, so the calendar does not depend on
        // the coach's.
        for (const auto& r : focus::FocusCenter::shared().records(day + 43200))
            spans.push_back({r.start, r.end, r.minutes()});
        return spans;
    };
    s.panel.views.addPage(panel::Page::groups,
                          [model, weakAuth, weakSocial](QWidget* parent) -> QWidget* {
                              if (!weakAuth || !weakSocial) return nullptr;
                              return new GroupsPage(*model, *weakAuth, *weakSocial, parent);
                          });
    s.panel.views.addPage(panel::Page::ranking,
                          [model, weakAuth, weakSocial](QWidget* parent) -> QWidget* {
                              if (!weakAuth || !weakSocial) return nullptr;
                              return new RankingPage(*model, *weakAuth, *weakSocial, parent);
                          });
    s.panel.views.addPage(panel::Page::calendar,
                          [model, weakAuth, weakSocial](QWidget* parent) -> QWidget* {
                              if (!weakAuth || !weakSocial) return nullptr;
                              return new CalendarPage(*model, *weakAuth, *weakSocial, parent);
                          });
    s.panel.account.meSheet = [weakAuth, weakSocial](std::function<void()> close,
                                                     QWidget* parent) -> QWidget* {
        if (!weakAuth || !weakSocial) return nullptr;
        return meSheet(*weakAuth, *weakSocial, std::move(close), parent);
    };
}

}  // namespace sv::rooms
