#pragma once
// Where hands are judged against the face in a front-view reading: a reference point under
// the face, the chin (else 1.7 eye spans below the eyes), and a scale, its distance to the
// eyes. The study watch reads its hand habits in these zones, and the pose reader its reach
// for the phone check. Image pixels, origin lower-left, y up.
#include "vision/Records.h"

#include <QPointF>

namespace sv {

struct HandFrame {
    QPointF at;        // the reference point
    double scale = 0;  // its distance to the eye midpoint
};

HandFrame handFrame(const Measurement& m);

enum class HandZone { none, mouth, chin };
// A wrist within 0.8 scales either side of the reference and from 0.6 above it to 1.1 below:
// resting the chin when more than 0.45 below, else at the mouth.
HandZone handZone(const HandFrame& f, QPointF wrist);

// Both wrists held together below the reference: from 0.3 to 2.4 scales below it (their
// mean height) and less than 1.2 scales apart, as when a phone is held in both hands.
bool handsTogether(const HandFrame& f, QPointF a, QPointF b);

// A wrist no lower than the face's zones reach (1.1 scales below the reference): up by the
// face, where a phone is held to be looked at or spoken into.
bool upByFace(const HandFrame& f, QPointF wrist);

}  // namespace sv
