/*
 * Connects the coach to the panel by filling in three hooks: the routine, the session view and the
 * stretching page. The routine and the page both build their sessions through `sessionMaker`, and
 * the view hook then turns such a session into its widget.
 */
#include "coach/Install.h"

#include "coach/CoachSession.h"
#include "coach/SessionView.h"
#include "coach/StretchPage.h"
#include "posture/PostureLog.h"

#include <QPointer>

namespace sv::coach {

SessionMaker sessionMaker(std::vector<Stretch> items, LiveFeed& feed, Monitor& monitor) {
    // The maker owns its list, so each call can build a fresh session.
    return [items = std::move(items), &feed, &monitor]() -> std::shared_ptr<CoachSessionLink> {
        if (items.empty()) return nullptr;
        return std::make_shared<CoachSession>(items, feed, monitor);
    };
}

void install(Services& s) {
    // The feed and the monitor belong to the root and outlive every feature.
    LiveFeed& feed = s.feed;
    Monitor& monitor = s.monitor;
    // Becomes null once the panel is destroyed, so a late start from the page does nothing.
    QPointer<PanelModel> panel(&s.panel);

    // Chosen when the routine starts, from the history as it is then.
    s.panel.routine = [&feed, &monitor]() -> std::shared_ptr<CoachSessionLink> {
        return sessionMaker(StretchLibrary::routine(PostureLog::shared().issueWeights()), feed,
                            monitor)();
    };
    s.panel.views.session = [&feed](CoachSessionLink& link, QWidget* parent) -> QWidget* {
        // A link of another kind gives null, and then no view is made.
        auto* session = dynamic_cast<CoachSession*>(&link);
        return session ? new SessionView(*session, feed, parent) : nullptr;
    };
    s.panel.views.addPage(
        panel::Page::stretch, [panel, &feed, &monitor](QWidget* parent) -> QWidget* {
            StartRoutine start = [panel, &feed, &monitor](const std::vector<Stretch>& items) {
                if (panel) panel->start(sessionMaker(items, feed, monitor));
            };
            return new StretchPage(PostureLog::shared(), std::move(start), parent);
        });
}

}  // namespace sv::coach
