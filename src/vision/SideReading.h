#pragma once
// The user as seen from the side: head point and width, the torso a little below the head and
// over a band of rows (from the person mask), and the body joints, with the sideways verdict.
#include "platform/vision/Requests.h"
#include "vision/MaskScan.h"
#include "vision/Records.h"

#include <QSizeF>
#include <optional>
#include <vector>

namespace sv {

// `face` is the chosen face (null when none); `mask` may be unreadable. None when no head can
// be placed or its width stays 4 pixels or less.
std::optional<SideBody> readSide(const std::vector<vision::BodyObservation>& bodies,
                                 const vision::FaceObservation* face, const MaskView& mask,
                                 QSizeF size, std::optional<double> faceRatio);

}  // namespace sv
