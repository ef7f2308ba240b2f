#include "vision/PoseReader.h"

#include "platform/vision/ModelRequests.h"
#include "system/Clock.h"
#include "system/Math.h"
#include "vision/HandZones.h"
#include "vision/PhoneScore.h"
#include "vision/SideReading.h"

#include <cmath>
#include <opencv2/core/mat.hpp>

namespace sv {

namespace {

using vision::BodyJoint;

QRectF toRect(const vision::Rect& r) { return QRectF(r.x, r.y, r.width, r.height); }

QPointF toPoint(const vision::Point& p) { return {p.x, p.y}; }

std::optional<QPointF> centroid(const std::vector<vision::Point>& region) {
    if (region.empty()) return std::nullopt;
    double x = 0, y = 0;
    for (const auto& p : region) {
        x += p.x;
        y += p.y;
    }
    return QPointF(x / double(region.size()), y / double(region.size()));
}

// A mask whose bytes do not cover its stated size is not read.
MaskView viewOf(const std::optional<vision::PersonMask>& mask) {
    if (!mask || mask->width <= 0 || mask->height <= 0 || mask->bytesPerRow < mask->width ||
        mask->data.size() < size_t(mask->bytesPerRow) * size_t(mask->height))
        return {};
    return {mask->data.data(), mask->width, mask->height, mask->bytesPerRow};
}

// Openness and pupil position of the eyes, averaged over the eyes that can be measured.
void readEyes(const vision::FaceLandmarks& lm, Measurement& m) {
    double openSum = 0, pxSum = 0, pySum = 0;
    int open = 0, pupils = 0;
    const std::pair<const std::vector<vision::Point>*, const std::vector<vision::Point>*> eyes[] = {
        {&lm.leftEye, &lm.leftPupil}, {&lm.rightEye, &lm.rightPupil}};
    for (auto [eye, pupil] : eyes) {
        if (eye->size() < 6) continue;
        double x0 = eye->front().x, x1 = x0, y0 = eye->front().y, y1 = y0;
        for (const auto& p : *eye) {
            x0 = std::min(x0, p.x);
            x1 = std::max(x1, p.x);
            y0 = std::min(y0, p.y);
            y1 = std::max(y1, p.y);
        }
        const double w = x1 - x0, h = y1 - y0;
        if (!(w > 4)) continue;
        openSum += h / w;
        ++open;
        if (!pupil->empty() && h > 1) {
            const auto& p = pupil->front();
            pxSum += (p.x - x0) / w;
            pySum += (p.y - y0) / h;
            ++pupils;
        }
    }
    if (open > 0) m.aperture = openSum / open;
    if (pupils > 0) m.pupil = QPointF(pxSum / pupils, pySum / pupils);
}

// The requests promise not to throw; should one do so all the same, it has failed like any
// other and must not take the camera's frame thread down.
template <typename Fn>
auto attempt(Fn&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (...) {
        return std::nullopt;
    }
}

QPointF eyeMidOf(const Measurement& m) {
    return {(m.eyeL.x() + m.eyeR.x()) / 2, (m.eyeL.y() + m.eyeR.y()) / 2};
}

// Hands the hand model sees, by their wrists.
int handsSeen(const std::vector<vision::HandObservation>& hands) {
    int n = 0;
    for (const auto& hand : hands) n += hand[vision::HandJoint::wrist].confidence >= 0.3;
    return n;
}

// Whether a phone can be where the eyes look: a hand in view (a phone is held in one), or a
// wrist up by the face (held to be read or spoken into).
bool phoneInReach(const Measurement& m, const std::vector<vision::HandObservation>& hands) {
    for (const auto& hand : hands)
        for (const auto& j : hand.joints)
            if (j.confidence > 0.3) return true;
    if (!m.arms || !m.readable()) return false;
    const HandFrame face = handFrame(m);
    for (const auto& w : {m.arms->wristL, m.arms->wristR})
        if (w && finite(*w) && upByFace(face, *w)) return true;
    return false;
}

}  // namespace

PoseReader::PoseReader() : PoseReader(std::make_unique<vision::ModelRequests>()) {}

PoseReader::PoseReader(std::unique_ptr<vision::Requests> requests)
    : requests_(std::move(requests)) {}

PoseReader::Function PoseReader::function() {
    auto reader = std::make_shared<PoseReader>();
    return [reader](const cv::Mat& frame, bool arms, bool light, bool phone) {
        PoseReading r = reader->read(frame, arms, light, phone);
        return std::make_pair(std::move(r.measurement), std::move(r.side));
    };
}

void PoseReader::rest() {
    prepared_.reset();
    if (!requests_) return;
    try {
        requests_->rest();
    } catch (...) {
    }
}

PoseReading PoseReader::read(const cv::Mat& frame, bool arms, bool light, bool phone,
                             bool pupils) {
    PoseReading out;
    ++frameCount_;
    if (!requests_) return out;
    const double W = frame.cols;
    const double H = frame.rows;
    const QSizeF size(W, H);

    // A new mode loads its models now, not halfway through its frames.
    const auto mode = std::make_tuple(arms, phone, W > H);
    if (prepared_ != mode) {
        prepared_ = mode;
        try {
            requests_->prepare(frame, arms, phone);
        } catch (...) {
        }
    }

    // The requests' own schedules (how often a detector looks again) run on this clock too.
    try {
        requests_->setTime(clock().elapsed());
    } catch (...) {
    }

    // Body mode: joints of bodies and hands. A failed request is an empty list. The study
    // watch's frames come slowly: its hands are looked for at the body's wrists.
    std::vector<vision::BodyObservation> bodies;
    std::vector<vision::HandObservation> hands;
    if (arms) {
        if (auto b = attempt([&] { return requests_->bodyPose(frame); })) bodies = std::move(*b);
        if (auto h = attempt([&] {
                return light ? requests_->handPoseAtWrists(frame) : requests_->handPose(frame);
            }))
            hands = std::move(*h);
    }

    // The widest face; among equally wide ones the first reported.
    std::optional<vision::FaceObservation> face;
    if (auto faces = attempt([&] { return requests_->faceRectangles(frame); })) {
        for (auto& f : *faces) {
            if (!face || f.boundingBox.width > face->boundingBox.width) face = std::move(f);
        }
    }

    // In light mode the mask, the dearest request, runs on every third call only. The study
    // watch scans it at the model's own resolution: it reads no more than whether shoulders
    // show and where a raised hand is, and scaling the mask to the frame costs more than
    // making it.
    const auto personMask = [&] {
        return light && arms ? requests_->personMaskUnscaled(frame)
                             : requests_->personSegmentation(frame);
    };
    std::optional<vision::PersonMask> mask;
    if (!(light && frameCount_ % 3 != 0) && (face || arms)) mask = attempt(personMask);
    MaskView maskView = viewOf(mask);
    const bool hadMask = maskView.readable();

    // Front measurement from the face landmarks.
    if (face) {
        const QRectF box = toRect(face->boundingBox);
        // The arms before the landmarks, on a copy of the wrist memory kept only when this
        // frame is measured: whether both wrists show decides whether the pupils are read.
        ArmReader nextArms = armReader_;
        std::optional<Arms> armsRead;
        if (arms) {
            const RaisedHands raised =
                hadMask ? scanRaisedHands(maskView, box, size) : RaisedHands{};
            armsRead = nextArms.read(bodies, hands, box.center(), face->boundingBox.width * W, size,
                                     raised, clock().elapsed());
        }
        // The study watch reads the pupils for one thing: whether the user looks down at the
        // hands held together below the chin. Both wrists must be in view; where the body's
        // pose places one (fewer than two hands seen), only while they are held so, which the
        // landmarks tell.
        const auto seen = [](const std::optional<QPointF>& p) { return p && finite(*p); };
        const bool watch = light && arms;
        const bool bothWrists =
            armsRead && seen(armsRead->wristL) && seen(armsRead->wristR);
        const bool readPupils = pupils && (!watch || (bothWrists && handsSeen(hands) >= 2));
        const bool pupilsIfTogether = pupils && watch && bothWrists && !readPupils;
        auto lm = attempt([&] {
            return readPupils ? requests_->faceLandmarks(frame, *face)
                              : requests_->faceLandmarksWithoutPupils(frame, *face);
        });
        const auto left = lm ? centroid(lm->leftEye) : std::nullopt;
        const auto right = lm ? centroid(lm->rightEye) : std::nullopt;
        // Eyes this close give no usable depth (the distance would be infinite): no face.
        if (left && right &&
            std::hypot(left->x() - right->x(), left->y() - right->y()) > Measurement::kMinEyeSpan) {
            Measurement m;
            m.size = size;
            m.eyeL = left->x() > right->x() ? *left : *right;
            m.eyeR = left->x() > right->x() ? *right : *left;
            m.yaw = face->yaw.value_or(0.0);
            m.pitch = face->pitchDegrees;
            m.nose = centroid(lm->nose);
            if (!lm->faceContour.empty()) {
                const vision::Point* low = &lm->faceContour.front();
                for (const auto& p : lm->faceContour) {
                    if (p.y < low->y) low = &p;
                }
                m.chin = toPoint(*low);
            }
            if (pupilsIfTogether && m.readable() &&
                handsTogether(handFrame(m), *armsRead->wristL, *armsRead->wristR)) {
                if (const auto withPupils =
                        attempt([&] { return requests_->faceLandmarks(frame, *face); })) {
                    lm->leftPupil = withPupils->leftPupil;
                    lm->rightPupil = withPupils->rightPupil;
                }
            }
            readEyes(*lm, m);
            const QPointF eyeMid = eyeMidOf(m);
            if (m.nose && m.chin && eyeMid.y() - m.chin->y() > 1)
                m.faceRatio = (eyeMid.y() - m.nose->y()) / (eyeMid.y() - m.chin->y());

            if (hadMask) {
                const ShoulderScan s = scanShoulders(maskView, box, size);
                if (s.top) {
                    m.shoulderL = s.top->left;
                    m.shoulderR = s.top->right;
                }
                m.torsoWidth = s.width;
                m.torsoY = s.widthY;
                lastShoulders_ = Shoulders{face->boundingBox, s.top, s.width, s.widthY};
            } else if (lastShoulders_ &&
                       std::abs(lastShoulders_->face.midX() - face->boundingBox.midX()) < 0.02 &&
                       std::abs(lastShoulders_->face.midY() - face->boundingBox.midY()) < 0.02) {
                // The face has hardly moved since the last mask: its shoulders still hold.
                if (lastShoulders_->top) {
                    m.shoulderL = lastShoulders_->top->left;
                    m.shoulderR = lastShoulders_->top->right;
                }
                m.torsoWidth = lastShoulders_->width;
                m.torsoY = lastShoulders_->widthY;
            }

            if (arms) {
                m.arms = armsRead;
                armReader_ = nextArms;
            }
            out.measurement = m;
        }
    }

    // Body mode without a face reading: a coarser measurement from the body's eyes.
    if (arms && !out.measurement) {
        // Off the light-mode schedule too: the side body needs the silhouette.
        if (!maskView.readable()) {
            mask = attempt(personMask);
            maskView = viewOf(mask);
        }
        const vision::BodyObservation* body = nullptr;
        double best = 0;
        for (const auto& b : bodies) {
            const double s = b[BodyJoint::leftEye].confidence + b[BodyJoint::rightEye].confidence +
                             b[BodyJoint::nose].confidence;
            if (!body || s > best) {
                body = &b;
                best = s;
            }
        }
        if (body) {
            const auto& le = (*body)[BodyJoint::leftEye];
            const auto& re = (*body)[BodyJoint::rightEye];
            const QPointF l(le.location.x * W, le.location.y * H);
            const QPointF r(re.location.x * W, re.location.y * H);
            const double span = std::hypot(l.x() - r.x(), l.y() - r.y());
            if (le.confidence >= 0.3 && re.confidence >= 0.3 && span > 4) {
                Measurement m;
                m.size = size;
                m.eyeL = l.x() > r.x() ? l : r;
                m.eyeR = l.x() > r.x() ? r : l;
                m.fromBody = true;
                const auto& nose = (*body)[BodyJoint::nose];
                if (nose.confidence >= 0.3)
                    m.nose = QPointF(nose.location.x * W, nose.location.y * H);
                // A face box guessed from the eyes, for the arm reading.
                const QPointF eyeMid = eyeMidOf(m);
                const double fw = 2.4 * span;
                const double fh = 1.3 * fw;
                const QRectF box((eyeMid.x() - 0.5 * fw) / W, (eyeMid.y() - 0.62 * fh) / H, fw / W,
                                 fh / H);
                const RaisedHands raised =
                    maskView.readable() ? scanRaisedHands(maskView, box, size) : RaisedHands{};
                m.arms = armReader_.read(bodies, hands, box.center(), fw, size, raised,
                                         clock().elapsed());
                out.measurement = m;
            }
        }
    }

    if (arms) {
        out.side = readSide(bodies, face ? &*face : nullptr, maskView, size,
                            out.measurement ? out.measurement->faceRatio : std::nullopt);
    }

    // The phone check, on a square around the hands: at most every kPhoneLookEvery s while a
    // phone can be in reach of the eyes (a hand in view, or a wrist up by the face) or the
    // last look saw one, else at most every kPhoneLookFloor s.
    const double now = clock().elapsed();
    const double every =
        phone && out.measurement && (phoneSeen_ || phoneInReach(*out.measurement, hands))
            ? kPhoneLookEvery
            : kPhoneLookFloor;
    if (phone && out.measurement &&
        !(lastPhoneLook_ && now - *lastPhoneLook_ < every && now >= *lastPhoneLook_)) {
        if (const auto region = phoneRegion(hands, bodies, size)) {
            lastPhoneLook_ = now;
            phoneSeen_ = false;
            if (const auto labels = attempt([&] { return requests_->classify(frame, *region); })) {
                out.measurement->phone = phoneScore(*labels);
                phoneSeen_ = *out.measurement->phone >= kPhoneSeen;
            }
        }
    }
    return out;
}

}  // namespace sv
