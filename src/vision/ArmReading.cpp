/*
 * Builds one set of arm joints in pixels from the detected bodies and hands. The body nearest the
 * face gives shoulders, elbows and spare wrists; the hand wrists are then given to left and right
 * by lowest cost, and gaps are filled from the body first and the raised hands second. The wrists
 * found are remembered for the next read, so calls should come in time order on one clock.
 */
#include "vision/ArmReading.h"

#include "system/Math.h"

#include <cmath>

namespace sv {

namespace {

using vision::BodyJoint;

QPointF pixels(const vision::Point& p, QSizeF size) {
    return {p.x * size.width(), p.y * size.height()};
}

std::optional<QPointF> joint(const vision::BodyObservation& body, BodyJoint j, QSizeF size) {
    const auto& p = body[j];
    // Written as a negation so that a NaN confidence is rejected as well.
    if (!(p.confidence >= 0.2)) return std::nullopt;
    return pixels(p.location, size);
}

}  // namespace

std::optional<Arms> ArmReader::read(const std::vector<vision::BodyObservation>& bodies,
                                    const std::vector<vision::HandObservation>& hands,
                                    QPointF center, double faceW, QSizeF size,
                                    const RaisedHands& raised, double now) {
    Arms arms;
    std::optional<QPointF> bodyWristL, bodyWristR;
    if (!bodies.empty()) {
        // The body whose nose is nearest the face centre; a nose of 0.1 or less is no nose.
        auto score = [&](const vision::BodyObservation& b) {
            const auto& nose = b[BodyJoint::nose];
            // 9 is far above 1.41, the longest distance within a normalised image, so a body
            // without a nose loses to one with a nose but is still used when no other has one.
            if (!(nose.confidence > 0.1)) return 9.0;
            return std::hypot(nose.location.x - center.x(), nose.location.y - center.y());
        };
        const vision::BodyObservation* chosen = &bodies.front();
        double best = score(*chosen);
        for (size_t i = 1; i < bodies.size(); ++i) {
            const double s = score(bodies[i]);
            if (s < best) {
                best = s;
                chosen = &bodies[i];
            }
        }
        arms.shoulderL = joint(*chosen, BodyJoint::leftShoulder, size);
        arms.shoulderR = joint(*chosen, BodyJoint::rightShoulder, size);
        arms.elbowL = joint(*chosen, BodyJoint::leftElbow, size);
        arms.elbowR = joint(*chosen, BodyJoint::rightElbow, size);
        bodyWristL = joint(*chosen, BodyJoint::leftWrist, size);
        bodyWristR = joint(*chosen, BodyJoint::rightWrist, size);
    }

    std::vector<QPointF> handWrists;
    for (const auto& hand : hands) {
        const auto& w = hand[vision::HandJoint::wrist];
        if (w.confidence >= 0.3) handWrists.push_back(pixels(w.location, size));
    }

    const bool memL = lastWristL_ && now - lastWristL_->time < kWristMemory;
    const bool memR = lastWristR_ && now - lastWristR_->time < kWristMemory;
    // The side costs are in pixels, like the remembered distances they are weighed against. For a
    // face 100 wide, unit is 300: a hand on the expected side costs 150, on the other 450.
    const double unit = 3 * faceW;
    const double cxp = center.x() * size.width();
    // Without memory a hand on the image's right of the face is the person's left.
    auto costL = [&](QPointF p) {
        if (memL) return distance(p, lastWristL_->at);
        return p.x() <= cxp ? 1.5 * unit : 0.5 * unit;
    };
    auto costR = [&](QPointF p) {
        if (memR) return distance(p, lastWristR_->at);
        return p.x() <= cxp ? 0.5 * unit : 1.5 * unit;
    };

    if (handWrists.empty()) {
        arms.wristL = bodyWristL ? bodyWristL : raised.left;
        arms.wristR = bodyWristR ? bodyWristR : raised.right;
    } else if (handWrists.size() == 1) {
        const QPointF p = handWrists.front();
        // A tie goes to the left wrist.
        if (costR(p) < costL(p)) {
            arms.wristR = p;
            arms.wristL = bodyWristL ? bodyWristL : raised.left;
        } else {
            arms.wristL = p;
            arms.wristR = bodyWristR ? bodyWristR : raised.right;
        }
    } else {
        // Only the first two hands count; further ones are ignored.
        const QPointF p1 = handWrists[0], p2 = handWrists[1];
        // Both pairings are compared as sums, so one hand cannot be given to both sides. Without
        // memory, two hands on the same side of the face tie at 2 units, and the first becomes the
        // left.
        if (costL(p2) + costR(p1) < costL(p1) + costR(p2)) {
            arms.wristL = p2;
            arms.wristR = p1;
        } else {
            arms.wristL = p1;
            arms.wristR = p2;
        }
    }

    // Wrists taken from the body or the raised hands are remembered too. A missing wrist leaves
    // the old entry with its old time.
    if (arms.wristL) lastWristL_ = Seen{*arms.wristL, now};
    if (arms.wristR) lastWristR_ = Seen{*arms.wristR, now};

    // Shoulders alone do not count as a reading.
    if (!arms.wristL && !arms.wristR && !arms.elbowL && !arms.elbowR) return std::nullopt;
    return arms;
}

}  // namespace sv
