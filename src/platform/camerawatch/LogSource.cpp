/*
 * Keeps three bounded queues of time-stamped facts, which add fills and entries copies a window of
 * whole seconds out of.
 */
#include "platform/camerawatch/LogSource.h"

#include <cmath>

namespace sv::platform {

std::deque<LogEntry>& LogSource::list(Query q) {
    return q == Query::permission ? permission_ : q == Query::client ? client_ : indicator_;
}
const std::deque<LogEntry>& LogSource::list(Query q) const {
    return q == Query::permission ? permission_ : q == Query::client ? client_ : indicator_;
}

void LogSource::add(Query q, LogEntry e) {
    // NaN or an infinity fits no window, and storing it could push out a good entry.
    if (!std::isfinite(e.time)) return;
    if (e.process.isEmpty()) e.process = lastComponent(e.path);
    auto& l = list(q);
    l.push_back(std::move(e));
    while (l.size() > capacity_) l.pop_front();
}

std::vector<LogEntry> LogSource::entries(Query q, double t0, double t1) const {
    std::vector<LogEntry> out;
    if (!std::isfinite(t0) || !std::isfinite(t1)) return out;
    // The second that holds t1 counts in full: 10.7 to 12.2 takes times from 10 up to, not
    // including, 13.
    const double from = std::floor(t0), to = std::floor(t1) + 1;
    for (const LogEntry& e : list(q))
        if (e.time >= from && e.time < to) out.push_back(e);
    return out;
}

QString lastComponent(const QString& path) {
    QString p = path;
    while (p.size() > 1 && p.endsWith('/')) p.chop(1);
    // Slashes alone end up here as "/", which the cut below would turn into an empty name.
    if (p == QLatin1String("/")) return p;
    const int slash = p.lastIndexOf('/');
    return slash < 0 ? p : p.mid(slash + 1);
}

}  // namespace sv::platform
