#pragma once
// The six image requests the pose reader runs on a camera frame, as one abstract seam.
//
// Conventions (the same for every request, so the reader can copy values straight through):
// - The frame is a cv::Mat of type CV_8UC3 in BGR order, as the camera delivers it (not
//   mirrored). Any other type, or an empty frame, makes every request fail.
// - "Normalised" means 0…1 of the frame's width and height with the origin at the LOWER-left
//   corner, y up. A normalised point p becomes image pixels as (p.x × W, p.y × H).
// - "Image pixels" means pixels of the frame with the origin at the lower-left corner, y up.
// - left/right in every name are the person's own sides. In the unmirrored frame the person's
//   left side lies at the larger x.
// - A request returns std::nullopt when it failed (no model, bad frame, runtime error); it
//   returns an empty list when it ran and found nothing. No request throws.
// - Implementations are not thread-safe: one caller thread at a time per object.
//
// Reading the results the way the platform's own vision requests are read:
// - a face's `boundingBox` stays normalised; its lower edge is at the chin (the mask scans use
//   minY as the chin row) and its width is the face's width; `yaw` is in radians as given,
//   `pitchDegrees` is already in degrees (do not convert again);
// - landmark regions are already in image pixels (what `pointsInImage` would give);
// - every body joint is always present: "cannot be read" never happens, a joint out of view has
//   confidence 0, so a threshold test on the confidence is all a reader needs;
// - body and hand joint locations are normalised: multiply by (W, H) for image pixels;
// - a hand's joints all carry the hand's presence as their confidence;
// - labels not in the list are simply absent, which reads as confidence 0.
// The real implementation (ModelRequests.h) keeps a little state between calls to stay fast:
// faceLandmarks() reuses the face mesh that faceRectangles() computed for the same frame, and
// faceRectangles(), bodyPose() and handPose() follow what they found into the next frame.
// Use one object per frame stream.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cv {
class Mat;
}

namespace sv::vision {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

// Normalised rectangle: (x, y) is its lower-left corner.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double minX() const { return x; }
    double maxX() const { return x + width; }
    double minY() const { return y; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    bool operator==(const Rect&) const = default;
};

// One face from faceRectangles().
struct FaceObservation {
    // Normalised; its lower edge lies at the chin. Faces under about 40 pixels wide are not
    // reported: every reported face has been confirmed by the face mesh.
    Rect boundingBox;
    double confidence = 0;               // 0…1
    std::optional<double> yaw;           // RADIANS; 0 looking into the camera, > 0 when the face
                                         // turns toward smaller x (the person's own right), e.g.
                                         // about +0.86 for the profile in skimage's camera.png
    std::optional<double> pitchDegrees;  // DEGREES (already converted); > 0 chin down. Carries a
                                         // per-person bias of several degrees: compare it with a
                                         // learned baseline, not with 0
    // Implementation detail used by faceLandmarks() to find the same face again; fakes may
    // leave it empty.
    std::vector<Point> keypoints;  // normalised
};

// Landmark regions of one face, in image pixels (lower-left origin). An empty vector means
// the region is missing.
struct FaceLandmarks {
    std::vector<Point> leftEye;      // contour of the person's left eye, 16 points
    std::vector<Point> rightEye;     // contour of the person's right eye, 16 points
    std::vector<Point> leftPupil;    // first point is the pupil centre (then 4 iris edge points)
    std::vector<Point> rightPupil;   // likewise
    std::vector<Point> nose;         // nose bridge and tip points; the centroid is near the tip
    std::vector<Point> faceContour;  // face oval; the point with the smallest y is the chin
};

// The person mask: one byte per pixel covering the whole frame (frame-sized, unless asked for
// unscaled), row 0 is the TOP row of the frame. A byte of 128 or more is person.
struct PersonMask {
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    std::vector<uint8_t> data;  // bytesPerRow × height bytes
    uint8_t at(int column, int row) const { return data[size_t(row) * bytesPerRow + column]; }
};

// A joint location with its confidence: location normalised (lower-left origin), confidence
// 0…1, and 0 for a joint that lies outside the frame.
struct RecognizedPoint {
    Point location;
    double confidence = 0;
};

enum class BodyJoint {
    nose,
    leftEye,
    rightEye,
    leftEar,
    rightEar,
    leftShoulder,
    rightShoulder,
    leftElbow,
    rightElbow,
    leftWrist,
    rightWrist,
    leftHip,
    rightHip,
    leftKnee,
    rightKnee,
    leftAnkle,
    rightAnkle,
    neck,  // midpoint of the shoulders
    root,  // midpoint of the hips
};
inline constexpr int kBodyJointCount = 19;
const char* name(BodyJoint joint);

struct BodyObservation {
    std::array<RecognizedPoint, kBodyJointCount> joints{};  // indexed by BodyJoint
    double confidence = 0;                                  // the body's presence, 0…1
    const RecognizedPoint& operator[](BodyJoint j) const { return joints[size_t(j)]; }
    RecognizedPoint& operator[](BodyJoint j) { return joints[size_t(j)]; }
};

enum class HandJoint {
    wrist,
    thumbCMC,
    thumbMP,
    thumbIP,
    thumbTip,
    indexMCP,
    indexPIP,
    indexDIP,
    indexTip,
    middleMCP,
    middlePIP,
    middleDIP,
    middleTip,
    ringMCP,
    ringPIP,
    ringDIP,
    ringTip,
    littleMCP,
    littlePIP,
    littleDIP,
    littleTip,
};
inline constexpr int kHandJointCount = 21;

struct HandObservation {
    // Each joint's confidence is the hand's presence (0 for joints outside the frame).
    std::array<RecognizedPoint, kHandJointCount> joints{};  // indexed by HandJoint
    double confidence = 0;
    const RecognizedPoint& operator[](HandJoint j) const { return joints[size_t(j)]; }
};

// One label of classify(). Identifiers used: "consumer_electronics", "computer_keyboard",
// "computer_monitor", "laptop" (from an 80-class object detector: cell phone and remote count
// as consumer_electronics, keyboard, tv and laptop as named). Labels the detector cannot see
// ("computer", "pen") are never reported, which reads as confidence 0.
struct Classification {
    std::string identifier;
    double confidence = 0;
};

class Requests {
public:
    virtual ~Requests() = default;

    // Faces in the frame, most confident first.
    virtual std::optional<std::vector<FaceObservation>> faceRectangles(const cv::Mat& frame) = 0;

    // Landmark regions of `face` (an observation from faceRectangles on the same frame, or any
    // normalised box around a face). nullopt when no face is found there.
    virtual std::optional<FaceLandmarks> faceLandmarks(const cv::Mat& frame,
                                                       const FaceObservation& face) = 0;

    // faceLandmarks() without the pupils (both pupil regions empty), for a reader that does not
    // look at them: the real requests then skip the iris model.
    virtual std::optional<FaceLandmarks> faceLandmarksWithoutPupils(const cv::Mat& frame,
                                                                    const FaceObservation& face) {
        auto lm = faceLandmarks(frame, face);
        if (lm) {
            lm->leftPupil.clear();
            lm->rightPupil.clear();
        }
        return lm;
    }

    // Readies what a mode will ask for on frames like `frame` (the face requests and the mask;
    // with `body` the body and hand poses; with `objects` classify) so that no later request
    // waits for a model to load. A request not readied still works.
    virtual void prepare(const cv::Mat& frame, bool body, bool objects) {
        (void)frame;
        (void)body;
        (void)objects;
    }

    // Lets go of what only body mode and the phone check use (their models and what they
    // followed); the face requests keep theirs for the next check. Asked again, they load.
    virtual void rest() {}

    // The person mask at the frame's size.
    virtual std::optional<PersonMask> personSegmentation(const cv::Mat& frame) = 0;

    // The same mask at the size the model gives it (the real requests: 256 columns, 144 or
    // 256 rows), for a reader that scans it at its own resolution: scaling it to the frame
    // costs more than the model. Backends without one of their own give the frame-sized mask.
    virtual std::optional<PersonMask> personMaskUnscaled(const cv::Mat& frame) {
        return personSegmentation(frame);
    }

    // Bodies in the frame (at most one with the current model).
    virtual std::optional<std::vector<BodyObservation>> bodyPose(const cv::Mat& frame) = 0;

    // Up to two hands.
    virtual std::optional<std::vector<HandObservation>> handPose(const cv::Mat& frame) = 0;

    // handPose() for a stream whose frames come slowly (the study watch), asked after
    // bodyPose() on the same frame: new hands are looked for where the body holds its wrists,
    // and anywhere in the frame only now and then while no wrist is in view. The real requests
    // fall back to handPose() on a frame bodyPose() has not read.
    virtual std::optional<std::vector<HandObservation>> handPoseAtWrists(const cv::Mat& frame) {
        return handPose(frame);
    }

    // The time of the frame about to be read, in seconds on the caller's clock: the requests'
    // schedules by time (how often a detector looks again) run on it, and on a steady clock of
    // their own until it is given. A time earlier than the last counts as due.
    virtual void setTime(double seconds) { (void)seconds; }

    // Labels for the part of the frame inside `regionOfInterest` (normalised), in no set order.
    virtual std::optional<std::vector<Classification>> classify(const cv::Mat& frame,
                                                                const Rect& regionOfInterest) = 0;
};

}  // namespace sv::vision
