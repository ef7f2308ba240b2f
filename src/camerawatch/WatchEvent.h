#pragma once
// One camera event of another application: it turned a camera on, asked for camera
// permission, or had that permission checked. Kept newest first under "watchEvents".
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

inline constexpr size_t kCap = 400;
inline constexpr int kSeenKeysCap = 2000;

// The stored list; a bad element is skipped (and the stored data is kept under
// "watchEvents.unreadable" before the next write), anything unreadable gives an empty list.
std::vector<WatchEvent> load(bool* damaged = nullptr);
// Writes the list as it is (the caller caps it); an event that cannot be encoded is left out.
void save(const std::vector<WatchEvent>& events, bool damaged = false);

}  // namespace WatchEvents

}  // namespace sv
