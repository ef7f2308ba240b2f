#pragma once
// How likely the user holds a phone: a few labels of the image classifier, run only on a
// square around the hands.
#include "platform/vision/Requests.h"

#include <QSizeF>
#include <optional>
#include <vector>

namespace sv {

// The normalised square (lower-left origin) around the hand joints, or around the first body's
// wrists when no hand joint is confident, cut to the image. None when nothing is kept or the
// cut leaves 0.05 or less in either direction.
std::optional<vision::Rect> phoneRegion(const std::vector<vision::HandObservation>& hands,
                                        const std::vector<vision::BodyObservation>& bodies,
                                        QSizeF size);

// consumer electronics, less the strongest computer label and half a pen; never below 0.
float phoneScore(const std::vector<vision::Classification>& labels);

// A score from which a phone counts as seen.
inline constexpr float kPhoneSeen = 0.25f;

}  // namespace sv
