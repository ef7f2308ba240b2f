#pragma once
// The helper's memory of camera facts since it started, kept as log entries so the reading
// rules work on them as on any log: who opened a capture node, which users the camera has
// now, and the camera permission requests seen on the desktop portal.
#include <QString>
#include <deque>
#include <vector>

namespace sv::platform {

struct LogEntry {
    double time = 0;  // Unix seconds
    long long pid = 0;
    QString path;     // the process's executable
    QString process;  // its last path component
    QString message;
};

class LogSource {
public:
    enum class Query { permission, client, indicator };

    explicit LogSource(size_t capacity = 5000) : capacity_(capacity) {}
    void add(Query q, LogEntry e);
    // Entries of one kind from t0 to t1, both cut down to the whole second, oldest first.
    std::vector<LogEntry> entries(Query q, double t0, double t1) const;

private:
    std::deque<LogEntry>& list(Query q);
    const std::deque<LogEntry>& list(Query q) const;
    size_t capacity_;
    std::deque<LogEntry> permission_, client_, indicator_;
};

// The last path component, trailing slashes ignored.
QString lastComponent(const QString& path);

}  // namespace sv::platform
