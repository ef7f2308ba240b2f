#pragma once
// The one gaze target of the character's eyes, in −1…1 on each axis. Camera callbacks write it
// from any thread while eye drawings read it, so every access holds the lock. A new target is
// reached by a 0.25 s glide; the target goes stale 1.5 s after the last face.
#include "system/Store.h"

#include <QPointF>
#include <QSizeF>
#include <mutex>
#include <optional>

namespace sv {

struct Measurement;

class BuddySight {
public:
    BuddySight() = default;
    static BuddySight& shared();

    // A face was seen: (x, y), each clamped to −1…1, becomes the target, glided to from
    // wherever the gaze is now.
    void set(double x, double y);
    // The face is gone: the target is stale at once.
    void clear();
    // The gaze point at `when` (Unix seconds), or none once the last face is 1.5 s old.
    std::optional<QPointF> current(double when) const;

    // The target that looks toward a face whose eye midpoint is `eyeMid` in an image of
    // `imageSize` pixels (image coordinates, y upward). Pure.
    static QPointF face(QPointF eyeMid, QSizeF imageSize);
    // The same for a frame's reading.
    static QPointF face(const Measurement& m);

private:
    QPointF glided(double when) const;  // caller holds the lock
    mutable std::mutex lock_;
    QPointF from_;
    QPointF to_;
    double movedAt_ = Store::kDistantPast;
    double seenAt_ = Store::kDistantPast;  // the distant past: no face
};

}  // namespace sv
