#pragma once
// Stepping the manual clock a frame at a time, as the shared frame timer would.
#include "support/ManualTime.h"
#include "ui/Motion.h"

#include <QCoreApplication>
#include <QEvent>

namespace sv::test {

constexpr double kFrame = 1.0 / 60;

// Runs the frames of `seconds`.
inline void runFrames(VirtualTime& vt, double seconds) {
    for (double t = 0; t < seconds - 1e-9; t += kFrame) vt.advance(kFrame);
}

// Runs frames until every motion has come to rest (at most ten seconds), then lets go of what
// was deleted later.
inline void settleMotion(VirtualTime& vt) {
    for (int i = 0; i < 600 && Moving::anyRunning(); ++i) vt.advance(kFrame);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace sv::test
