/*
 * Holds one shared point, each axis from -1 to 1, that glides to each new target and lapses when
 * no new one comes. A lock guards its state, and times passed in must follow the same clock as
 * `set`.
 */
#include "character/BuddySight.h"

#include "system/Clock.h"
#include "ui/Paint.h"
#include "vision/Records.h"

namespace sv {

BuddySight& BuddySight::shared() {
    static BuddySight* instance = new BuddySight;  // kept for the life of the process
    return *instance;
}

// The glide lasts a quarter of a second. The caller must hold the lock.
QPointF BuddySight::glided(double when) const {
    const double s = paint::smoothstep(paint::clamp(4 * (when - movedAt_), 0, 1));
    return from_ + (to_ - from_) * s;
}

void BuddySight::set(double x, double y) {
    const double now = clock().awake();
    std::lock_guard guard(lock_);
    // Computed before the target and start time change, so a new glide starts from the point's
    // present position.
    from_ = glided(now);
    to_ = QPointF(paint::clamp(x, -1, 1), paint::clamp(y, -1, 1));
    movedAt_ = now;
    seenAt_ = now;
}

void BuddySight::clear() {
    std::lock_guard guard(lock_);
    seenAt_ = Store::kDistantPast;
}

std::optional<QPointF> BuddySight::current(double when) const {
    std::lock_guard guard(lock_);
    if (when - seenAt_ < 1.5) return glided(when);
    return std::nullopt;
}

QPointF BuddySight::face(QPointF eyeMid, QSizeF imageSize) {
    if (imageSize.width() <= 0 || imageSize.height() <= 0) return {0, 0};
    // The sign mirrors the image: eyes at a quarter of the width give 1.
    const double x = paint::clamp(-4 * (eyeMid.x() / imageSize.width() - 0.5), -1, 1);
    const double y = paint::clamp(0.35 - 4 * (eyeMid.y() / imageSize.height() - 0.55), -1, 1);
    return {x, y};
}

QPointF BuddySight::face(const Measurement& m) { return face(m.eyeMid(), m.size); }

}  // namespace sv
