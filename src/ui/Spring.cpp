#include "ui/Spring.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sv {

void Spring::step(double dt) {
    if (!(dt > 0)) return;
    dt = std::min(dt, 0.1);  // a long stall must not fling the value
    const double r = std::max(response, 1e-3);
    const double k = std::pow(2 * std::numbers::pi / r, 2);
    const double c = 4 * std::numbers::pi * std::max(damping, 0.0) / r;
    const int n = std::max(1, int(std::ceil(dt / 0.001)));
    const double h = dt / n;
    for (int i = 0; i < n; ++i) {
        const double a = -k * (value - target) - c * velocity;
        velocity += a * h;
        value += velocity * h;
    }
}

bool Spring::settled(double eps) const {
    return std::abs(value - target) < eps && std::abs(velocity) < eps * 10;
}

SpringAnimator::SpringAnimator(double response, double damping, double value, QObject* parent)
    : QObject(parent) {
    spring_.response = response;
    spring_.damping = damping;
    spring_.value = spring_.target = value;
}

void SpringAnimator::animateTo(double target) {
    spring_.target = target;
    if (timer_.isActive()) return;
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
        timer_.cancel();
    }
    Q_EMIT valueChanged(spring_.value);
}

}  // namespace sv
