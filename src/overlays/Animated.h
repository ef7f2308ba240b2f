#pragma once
// A value that moves to its target by a spring or a timed ease, sampled at any time. The
// stage's drawings read these every frame; nothing here starts timers.
#include "ui/Spring.h"

namespace sv {

struct Anim {
    enum class Kind { none, spring, easeIn, easeOut, easeInOut };
    Kind kind = Kind::none;
    double response = 0;  // spring period, or duration of an ease
    double damping = 1;

    static Anim none() { return {}; }
    static Anim spring(double response, double damping) {
        return {Kind::spring, response, damping};
    }
    static Anim easeIn(double d) { return {Kind::easeIn, d, 1}; }
    static Anim easeOut(double d) { return {Kind::easeOut, d, 1}; }
    static Anim easeInOut(double d) { return {Kind::easeInOut, d, 1}; }
    bool operator==(const Anim&) const = default;
};

class Animated {
public:
    explicit Animated(double value = 0) : from_(value), target_(value) {
        spring_.value = spring_.target = value;
    }

    // Moves toward `target` from wherever the value is at `now`.
    void set(double target, Anim anim, double now);
    double value(double now);
    double target() const { return target_; }
    bool moving(double now) const;

private:
    Anim anim_;
    double from_;
    double target_;
    double start_ = 0;
    double last_ = 0;
    Spring spring_;
    double current_ = 0;
    bool started_ = false;
};

}  // namespace sv
