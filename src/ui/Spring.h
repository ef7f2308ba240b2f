#pragma once
// A spring-driven number with its own frame timer (running only while it moves) that signals
// every frame.
#include "system/Clock.h"
#include "ui/Motion.h"

#include <QObject>
#include <functional>

namespace sv {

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
