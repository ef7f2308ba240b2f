#pragma once
// One camera event of another application: it turned a camera on, asked for camera
// permission, or had that permission checked. Kept newest first under "watchEvents".
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

namespace sv {

struct WatchEvent {
    enum class Kind { cameraOn, request, check };

    QString id;
    Kind kind = Kind::cameraOn;
    double time = 0;            // Unix seconds
    std::optional<double> end;  // camera on only; the distant past when never observed
    QString app;
    QString path;
    std::optional<bool> allowed;  // requests only
    qint64 count = 1;
    std::optional<QString> suspicious;

    bool operator==(const WatchEvent&) const = default;

    // The line under the application's name on the camera page.
    QString summary() const;

    // Dates as seconds since 2001-01-01 UTC; none when a number is not finite.
    std::optional<QJsonObject> toJson() const;
    static std::optional<WatchEvent> fromJson(const QJsonValue& v);

    static QString rawValue(Kind k);
    static std::optional<Kind> kindFromRaw(const QString& raw);
};

namespace WatchEvents {

// The stored list is bounded in count and in the bytes of its JSON: the newest are kept.
inline constexpr size_t kCap = 400;
inline constexpr qsizetype kBytesCap = 512 * 1024;
// Events made from the helper's records have a share of their own: the room the other events
// (the camera uses the watch saw itself, the user's history) leave. Newer records push out
// older records only, never any other event, however many answers come.
// Stored data longer than this is read off the main thread (a list grown before the bounds).
inline constexpr qsizetype kReadAsideBytes = 2 * kBytesCap;
inline constexpr int kSeenKeysCap = 2000;

// The stored bytes of one event in the list.
qsizetype bytes(const WatchEvent& e);
// Whether an event was made from one of the helper's records (its id says so).
bool fromRecord(const WatchEvent& e);

// The events of a list, newest first, that its bounds keep: the others first, then the records
// in the room left. `recordsLeft` counts the records left out.
std::vector<WatchEvent> bounded(std::vector<WatchEvent> events, size_t* recordsLeft = nullptr);

// A stored list read element by element, its head kept within the bounds above.
struct Read {
    std::vector<WatchEvent> events;
    bool damaged = false;   // an element did not read, or was set aside
    bool partial = false;   // the data read only in part: it is kept whole
    QJsonArray unread;      // the elements that did not read, then those set aside
    bool setAside = false;  // events dated before 2001 were set aside
    bool trimmed = false;   // events past the bounds were dropped
};
// Decodes stored data; touches nothing shared, so any thread may run it.
Read decode(const QByteArray& data, double now);

// The stored list; a bad element is skipped (and kept under "watchEvents.unreadable" before the
// next write), anything unreadable gives an empty list. An event dated ahead of the clock stays.
std::vector<WatchEvent> load(bool* damaged = nullptr);
// Writes the list, newest first, as the bounds keep it; an event that cannot be encoded is left
// out. Returns the events kept.
std::vector<WatchEvent> save(const std::vector<WatchEvent>& events, bool damaged = false,
                             size_t* recordsLeft = nullptr);

}  // namespace WatchEvents

}  // namespace sv
