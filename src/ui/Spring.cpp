/*
 * Each timer tick advances the spring by the time that really passed and emits its value; a new
 * target bends the motion under way, while a jump ends it.
 */
#include "ui/Spring.h"

namespace sv {

SpringAnimator::SpringAnimator(double response, double damping, double value, QObject* parent)
    : QObject(parent) {
    spring_.response = response;
    spring_.damping = damping;
    spring_.value = spring_.target = value;
}

void SpringAnimator::animateTo(double target) {
    spring_.target = target;
    if (timer_.isActive()) return;
    // Counted from now, or the first step would span the whole idle time.
    last_ = clock().now();
    timer_ = scheduler().every(1.0 / 60.0, this, [this] { tick(); });
}

void SpringAnimator::jumpTo(double value) {
    timer_.cancel();
    spring_.value = spring_.target = value;
    spring_.velocity = 0;
    Q_EMIT valueChanged(value);
}

void SpringAnimator::tick() {
    const double now = clock().now();
    spring_.step(now - last_);
    last_ = now;
    if (spring_.settled()) {
        spring_.value = spring_.target;
        spring_.velocity = 0;
        // Stopped before the signal, so a slot calling animateTo starts a fresh timer.
        timer_.cancel();
    }
    Q_EMIT valueChanged(spring_.value);
}

}  // namespace sv
