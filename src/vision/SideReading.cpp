/*
 * Builds a side view of the user from three sources: body joints, an optional face box and the
 * person mask. One body is chosen first, then the head is placed from the best source at hand, and
 * that point starts the mask scan, which may replace the head's width and add the torso and band.
 * Without a head nothing else is tried. Joint positions are scaled from fractions to the pixels of
 * `size`.
 */
#include "vision/SideReading.h"

#include <cmath>

namespace sv {

namespace {

using vision::BodyJoint;

std::optional<QPointF> joint(const vision::BodyObservation* body, BodyJoint j, QSizeF size) {
    if (!body) return std::nullopt;
    const auto& p = (*body)[j];
    // Written as a negated test so that a NaN confidence is rejected too.
    if (!(p.confidence >= 0.2)) return std::nullopt;
    return QPointF(p.location.x * size.width(), p.location.y * size.height());
}

double conf(const vision::BodyObservation* body, BodyJoint j) {
    return body ? (*body)[j].confidence : 0.0;
}

}  // namespace

std::optional<SideBody> readSide(const std::vector<vision::BodyObservation>& bodies,
                                 const vision::FaceObservation* face, const MaskView& mask,
                                 QSizeF size, std::optional<double> faceRatio) {
    // The body best seen from the side: head, shoulders and elbows.
    const vision::BodyObservation* body = nullptr;
    double best = 0;
    for (const auto& b : bodies) {
        double s = 0;
        for (auto j :
             {BodyJoint::nose, BodyJoint::leftEar, BodyJoint::rightEar, BodyJoint::leftShoulder,
              BodyJoint::rightShoulder, BodyJoint::leftElbow, BodyJoint::rightElbow})
            s += b[j].confidence;
        // The first body is taken whatever its score, and a tie keeps the earlier one.
        if (!body || s > best) {
            body = &b;
            best = s;
        }
    }

    const bool rightEar = conf(body, BodyJoint::rightEar) > conf(body, BodyJoint::leftEar);
    const auto ear = joint(body, rightEar ? BodyJoint::rightEar : BodyJoint::leftEar, size);
    const auto nose = joint(body, BodyJoint::nose, size);

    QPointF head;
    double headWidth = 0;
    if (face) {
        const auto& box = face->boundingBox;
        head = QPointF(box.midX() * size.width(), box.midY() * size.height());
        headWidth = box.width * size.width();
    } else if (ear && nose) {
        head = QPointF((ear->x() + nose->x()) / 2, (ear->y() + nose->y()) / 2);
        // An ear at (100, 200) and a nose at (140, 230) lie 50 apart, giving a width of 85 around
        // (120, 215). The single joints tried below leave the width at 0.
        headWidth = 1.7 * std::hypot(ear->x() - nose->x(), ear->y() - nose->y());
    } else if (nose) {
        head = *nose;
    } else if (auto eye = joint(body, BodyJoint::leftEye, size)) {
        head = *eye;
    } else if (auto eye = joint(body, BodyJoint::rightEye, size)) {
        head = *eye;
    } else if (ear) {
        head = *ear;
    } else {
        return std::nullopt;
    }

    SideBody side(head, headWidth);
    const SideScan scan = scanSide(mask, head, size);
    // The scanned width wins even over the one from a face box.
    if (scan.headWidth) side.headWidth = *scan.headWidth;
    if (scan.torso)
        side.torso =
            SideBody::Torso{scan.torso->lo, scan.torso->hi, scan.torso->y, scan.torso->clipped};
    if (scan.band)
        side.band = SideBody::Band{scan.band->lo, scan.band->loY, scan.band->hi, scan.band->hiY};
    // A head placed on a single joint lives only if the silhouette gave it a width.
    if (!(side.headWidth > 4)) return std::nullopt;

    side.shoulderL = joint(body, BodyJoint::leftShoulder, size);
    side.shoulderR = joint(body, BodyJoint::rightShoulder, size);
    // The raw confidences are kept even for a shoulder that joint() dropped for being under 0.2.
    side.confL = float(conf(body, BodyJoint::leftShoulder));
    side.confR = float(conf(body, BodyJoint::rightShoulder));
    side.elbowL = joint(body, BodyJoint::leftElbow, size);
    side.elbowR = joint(body, BodyJoint::rightElbow, size);
    side.wristL = joint(body, BodyJoint::leftWrist, size);
    side.wristR = joint(body, BodyJoint::rightWrist, size);
    side.hipL = joint(body, BodyJoint::leftHip, size);
    side.hipR = joint(body, BodyJoint::rightHip, size);
    side.ear = ear;
    side.nose = nose;
    side.faceRatio = faceRatio;
    // Comes last, once the fields above have been filled in.
    side.judge();
    return side;
}

}  // namespace sv
