#pragma once
// A damped spring that drives one value toward a target, as the design's animations do:
// `response` is the period of the undamped oscillation, `damping` the damping fraction
// (1 = critically damped, no overshoot).
#include "system/Clock.h"

#include <QObject>
#include <functional>

namespace sv {

struct Spring {
    double response = 0.3;
    double damping = 0.8;
    double value = 0;
    double velocity = 0;
    double target = 0;

    // Advances by dt seconds (sub-stepped for stability).
    void step(double dt);
    bool settled(double eps = 1e-3) const;
};

// Drives a Spring at 60 Hz on the scheduler until it settles; emits `valueChanged`.
class SpringAnimator : public QObject {
    Q_OBJECT
public:
    SpringAnimator(double response, double damping, double value = 0, QObject* parent = nullptr);
    double value() const { return spring_.value; }
    double target() const { return spring_.target; }
    void animateTo(double target);
    void jumpTo(double value);
    bool running() const { return timer_.isActive(); }

Q_SIGNALS:
    void valueChanged(double value);

private:
    void tick();
    Spring spring_;
    Timer timer_;
    double last_ = 0;
};

}  // namespace sv
