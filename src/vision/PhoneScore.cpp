/*
 * Chooses the part of the image where a phone would be held, and boils the classifier's labels
 * down to one score. phoneRegion works in normalised coordinates, where equal numbers are unequal
 * pixel lengths, so it converts widths by the aspect ratio.
 */
#include "vision/PhoneScore.h"

#include <algorithm>
#include <cmath>

namespace sv {

std::optional<vision::Rect> phoneRegion(const std::vector<vision::HandObservation>& hands,
                                        const std::vector<vision::BodyObservation>& bodies,
                                        QSizeF size) {
    std::vector<vision::Point> points;
    for (const auto& hand : hands) {
        for (const auto& j : hand.joints) {
            if (j.confidence > 0.3) points.push_back(j.location);
        }
    }
    if (points.empty() && !bodies.empty()) {
        // The first body as reported, not the one chosen for the arms.
        for (auto j : {vision::BodyJoint::leftWrist, vision::BodyJoint::rightWrist}) {
            const auto& p = bodies.front()[j];
            if (p.confidence > 0.2) points.push_back(p.location);
        }
    }
    if (points.empty() || !(size.width() > 0) || !(size.height() > 0)) return std::nullopt;

    double minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
    for (const auto& p : points) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    // Square in pixels; its side counted in image heights.
    const double aspect = size.width() / size.height();
    // In a 1600 by 800 image, joints spread 0.1 across and 0.15 up count as 0.2 and 0.15: the side
    // is 0.44 high, so 0.22 wide. A single joint has no spread and gets 0.28.
    const double s = std::max(2.2 * std::max((maxX - minX) * aspect, maxY - minY), 0.28);
    const double x0 = (minX + maxX) / 2 - 0.5 * s / aspect;
    const double y0 = (minY + maxY) / 2 - 0.5 * s;
    const double x1 = x0 + s / aspect;
    const double y1 = y0 + s;
    // The square is cut at the border, not shifted inward, so near an edge it is no longer square.
    const double cx0 = std::max(x0, 0.0), cy0 = std::max(y0, 0.0);
    const double cx1 = std::min(x1, 1.0), cy1 = std::min(y1, 1.0);
    const double w = cx1 - cx0, h = cy1 - cy0;
    if (!(w > 0.05) || !(h > 0.05)) return std::nullopt;
    return vision::Rect{cx0, cy0, w, h};
}

float phoneScore(const std::vector<vision::Classification>& labels) {
    // A label that was not reported counts as 0.
    auto c = [&](const char* id) {
        for (const auto& l : labels) {
            if (l.identifier == id) return float(l.confidence);
        }
        return 0.0f;
    };
    const float against =
        std::max({c("computer"), c("laptop"), c("computer_keyboard"), c("computer_monitor")});
    // Electronics 0.6, laptop 0.2, computer 0.1 and pen 0.1 give 0.6 - 0.2 - 0.05 = 0.35.
    const float score = c("consumer_electronics") - against - 0.5f * c("pen");
    // A NaN confidence must not reach the record as a score.
    return score > 0 ? score : 0.0f;
}

}  // namespace sv
