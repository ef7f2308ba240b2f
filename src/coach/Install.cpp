#include "coach/Install.h"

#include "coach/CoachSession.h"
#include "posture/PostureLog.h"

namespace sv::coach {

SessionMaker sessionMaker(std::vector<Stretch> items, LiveFeed& feed, Monitor& monitor) {
    return [items = std::move(items), &feed, &monitor]() -> std::shared_ptr<CoachSessionLink> {
        if (items.empty()) return nullptr;
        return std::make_shared<CoachSession>(items, feed, monitor);
    };
}

void install(Services& s) {
    LiveFeed& feed = s.feed;
    Monitor& monitor = s.monitor;
    // Chosen when the routine starts, from the history as it is then.
    s.panel.routine = [&feed, &monitor]() -> std::shared_ptr<CoachSessionLink> {
        return sessionMaker(StretchLibrary::routine(PostureLog::shared().issueWeights()), feed,
                            monitor)();
    };
}

}  // namespace sv::coach
