/*
 * Computes a moving value on demand from the time the caller passes in. Setting a target first
 * samples the old motion, so the new one starts where the value is now. Eases are worked out
 * directly from their start time, while a spring is stepped forward from its last sample, so times
 * should not run backwards.
 */
#include "overlays/Animated.h"

#include <algorithm>
#include <cmath>

namespace sv {

namespace {
double ease(Anim::Kind k, double x) {
    switch (k) {
        case Anim::Kind::easeIn:
            return x * x * x;
        case Anim::Kind::easeOut:
            return 1 - std::pow(1 - x, 3);
        case Anim::Kind::easeInOut:
            return x * x * (3 - 2 * x);
        default:
            return x;
    }
}
}  // namespace

void Animated::set(double target, Anim anim, double now) {
    // Must come before anim_ changes, since value() samples by the old motion.
    const double here = value(now);
    const bool wasSpring = anim_.kind == Anim::Kind::spring;
    anim_ = anim;
    target_ = target;
    from_ = here;
    start_ = now;
    last_ = now;
    current_ = here;
    started_ = true;
    if (anim.kind == Anim::Kind::spring) {
        // A spring retargeted in mid-flight keeps its velocity; coming from an ease or rest it
        // starts still.
        if (!wasSpring) spring_.velocity = 0;
        spring_.value = here;
        spring_.target = target;
        spring_.response = anim.response;
        spring_.damping = anim.damping;
    } else if (anim.kind == Anim::Kind::none || anim.response <= 0) {
        // Also catches eases with no duration, which would otherwise divide by zero in value().
        anim_ = Anim::none();
        current_ = target;
    }
}

double Animated::value(double now) {
    if (!started_) return target_;
    switch (anim_.kind) {
        case Anim::Kind::none:
            current_ = target_;
            break;
        case Anim::Kind::spring:
            if (now > last_) {
                // Sampled rarely (a hidden stage), the spring still covers the whole time.
                while (now - last_ > 1e-9 && !spring_.settled(1e-4)) {
                    // A gap of 0.25 s is stepped as 0.1, 0.1 and 0.05.
                    const double d = std::min(0.1, now - last_);
                    spring_.step(d);
                    last_ += d;
                }
                last_ = now;
                if (spring_.settled(1e-4)) {
                    // Landing exactly on the target lets moving() compare for equality.
                    spring_.value = spring_.target;
                    spring_.velocity = 0;
                }
            }
            current_ = spring_.value;
            break;
        default: {
            const double x = std::clamp((now - start_) / anim_.response, 0.0, 1.0);
            current_ = from_ + (target_ - from_) * ease(anim_.kind, x);
            break;
        }
    }
    return current_;
}

bool Animated::moving(double now) const {
    switch (anim_.kind) {
        case Anim::Kind::none:
            return false;
        case Anim::Kind::spring:
            // This reflects the last value() call, not `now`.
            return !(spring_.value == spring_.target && spring_.velocity == 0);
        default:
            return now - start_ < anim_.response;
    }
}

}  // namespace sv
