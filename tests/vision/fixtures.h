#pragma once
// Small records the vision tests build their cases from.
#include "platform/vision/Requests.h"
#include "vision/Records.h"

#include <initializer_list>

namespace sv::test {

// A 1280×720 frame with the eyes `span` pixels apart around (x, y).
inline Measurement face(double x = 640, double y = 360, double span = 100) {
    Measurement m;
    m.size = {1280, 720};
    m.eyeL = {x + span / 2, y};
    m.eyeR = {x - span / 2, y};
    return m;
}

// One body joint: where (normalised) and how sure.
struct J {
    vision::BodyJoint joint;
    double x, y, conf;
};

inline vision::BodyObservation body(std::initializer_list<J> joints) {
    vision::BodyObservation b;
    for (const auto& j : joints) b[j.joint] = {{j.x, j.y}, j.conf};
    return b;
}

}  // namespace sv::test
