#pragma once
// Arms of a front-view reading: the body that belongs to the measured face gives shoulders,
// elbows and wrists; the hand detector's wrists, steadier near the face, replace the body's
// and are told apart with a short memory of where each wrist was last seen.
#include "platform/vision/Requests.h"
#include "vision/MaskScan.h"
#include "vision/Records.h"

#include <QPointF>
#include <QSizeF>
#include <optional>
#include <vector>

namespace sv {

class ArmReader {
public:
    // A remembered wrist older than this is not used.
    static constexpr double kWristMemory = 0.8;

    // `center`: the face box centre, normalised; `faceW`: the face width in pixels; `raised`:
    // hands raised beside the face in the mask, used when neither body nor hands give a wrist;
    // `now`: seconds on the injected clock.
    std::optional<Arms> read(const std::vector<vision::BodyObservation>& bodies,
                             const std::vector<vision::HandObservation>& hands, QPointF center,
                             double faceW, QSizeF size, const RaisedHands& raised, double now);

private:
    struct Seen {
        QPointF at;
        double time = 0;
    };
    // Only ever replaced: an old entry ages out.
    std::optional<Seen> lastWristL_;
    std::optional<Seen> lastWristR_;
};

}  // namespace sv
