#include "platform/vision/ModelRequests.h"

#include "platform/vision/Crop.h"
#include "platform/vision/Detection.h"

#include <opencv2/imgproc.hpp>

#include <QtCore/QDebug>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

namespace sv::vision {

const char* name(BodyJoint joint) {
    static const char* const names[kBodyJointCount] = {
        "nose",         "leftEye",       "rightEye",  "leftEar",    "rightEar",
        "leftShoulder", "rightShoulder", "leftElbow", "rightElbow", "leftWrist",
        "rightWrist",   "leftHip",       "rightHip",  "leftKnee",   "rightKnee",
        "leftAnkle",    "rightAnkle",    "neck",      "root"};
    const int i = int(joint);
    return i >= 0 && i < kBodyJointCount ? names[i] : "";
}

namespace {

enum ModelId {
    FaceDet,
    FaceDetFull,
    FaceMesh,
    Iris,
    Mask,
    MaskWide,
    PoseDet,
    PoseMarks,
    PalmDet,
    HandMarks,
    Objects,
    ModelCount
};

const std::vector<ModelInfo>& modelInfos() {
    static const std::vector<ModelInfo> s = {
        {"face_detector.onnx", {1, 3, 128, 128}, {{1, 896, 16}, {1, 896, 1}}},
        {"face_detector_full.onnx", {1, 3, 192, 192}, {{1, 2304, 16}, {1, 2304, 1}}},
        {"face_mesh.onnx", {1, 3, 192, 192}, {{1, 1, 1, 1404}, {1, 1, 1, 1}}},
        {"iris.onnx", {2, 3, 64, 64}, {{2, 1, 1, 15}}},
        {"person_mask.onnx", {1, 3, 256, 256}, {{1, 256, 256, 1}}},
        {"person_mask_landscape.onnx", {1, 3, 144, 256}, {{1, 144, 256, 1}}},
        {"pose_detector.onnx", {1, 3, 224, 224}, {{1, 2254, 12}, {1, 2254, 1}}},
        {"pose_landmarks.onnx", {1, 3, 256, 256}, {{1, 195}, {1, 1}}},
        {"palm_detector.onnx", {1, 3, 192, 192}, {{1, 2016, 18}, {1, 2016, 1}}},
        {"hand_landmarks.onnx", {1, 3, 224, 224}, {{1, 63}, {1, 1}, {1, 1}, {1, 63}}},
        {"objects.onnx", {1, 3, 416, 416}, {{1, 2704, 80}, {1, 676, 80}, {1, 169, 80}}},
    };
    return s;
}

// Face mesh indices.
constexpr int kRightEye[] = {33,  7,   163, 144, 145, 153, 154, 155,
                             133, 246, 161, 160, 159, 158, 157, 173};
constexpr int kLeftEye[] = {263, 249, 390, 373, 374, 380, 381, 382,
                            362, 466, 388, 387, 386, 385, 384, 398};
constexpr int kNose[] = {1, 4, 5, 2, 98, 327, 64, 294};
constexpr int kContour[] = {234, 93,  132, 58,  172, 136, 150, 149, 176, 148, 152,
                            377, 400, 378, 379, 365, 397, 288, 361, 323, 454};
constexpr int kFaceOval[] = {10,  338, 297, 332, 284, 251, 389, 356, 454, 323, 361, 288,
                             397, 365, 379, 378, 400, 377, 152, 148, 176, 149, 150, 136,
                             172, 58,  132, 93,  234, 127, 162, 21,  54,  103, 67,  109};
constexpr int kChin = 152, kForehead = 10, kCheekR = 234, kCheekL = 454;

bool usable(const cv::Mat& frame) {
    return !frame.empty() && frame.type() == CV_8UC3 && frame.cols >= 8 && frame.rows >= 8;
}

// A cheap fingerprint of a frame's pixels, so a cached result is never used for another image.
uint64_t fingerprint(const cv::Mat& f) {
    uint64_t h = 1469598103934665603ull ^ uint64_t(f.cols) << 32 ^ uint64_t(f.rows);
    for (int i = 0; i < 97; ++i) {
        const int y = (i * 7919) % f.rows, x = (i * 104729) % f.cols;
        const uint8_t* p = f.ptr<uint8_t>(y) + 3 * x;
        h = (h ^ (p[0] | p[1] << 8 | p[2] << 16)) * 1099511628211ull;
    }
    return h;
}

// Frame pixel (top-left origin) to image pixels (lower-left origin).
Point image(cv::Point2d p, int H) { return {p.x, H - p.y}; }
// Frame pixel to normalised (lower-left origin).
Point normalised(cv::Point2d p, int W, int H) { return {p.x / W, 1.0 - p.y / H}; }

struct Mesh {
    std::vector<cv::Point2d> points;  // frame pixels, top-left origin
    std::vector<cv::Point3f> local;   // crop pixels with depth
    double presence = 0;
};

// A 16×16 grey thumbnail of an NCHW crop tensor, to tell whether two crops show the same.
// Sizes are multiples of 16.
std::vector<float> thumbnail(const std::vector<float>& tensor, int w, int h) {
    constexpr int n = 16;
    std::vector<float> t(n * n, 0.f);
    const size_t plane = size_t(w) * h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            t[size_t(y * n / h) * n + size_t(x * n / w)] +=
                tensor[i] + tensor[plane + i] + tensor[2 * plane + i];
        }
    const float cell = 3.f * float(w / n) * float(h / n);
    for (auto& v : t) v /= cell;
    return t;
}

// Mean difference of two thumbnails, 0…1 for crops of values 0…1; 1 when either is missing.
double difference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.empty() || a.size() != b.size()) return 1;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
    return sum / double(a.size());
}

// Whether what was found in region `a` sits well inside it (`b` is the region it asks for):
// a followed body must not have left its region between two frames.
bool similar(const Region& a, const Region& b) {
    const double shift = std::hypot(b.cx - a.cx, b.cy - a.cy);
    const double ratio = b.width / a.width;
    return shift < 0.2 * a.width && ratio > 0.7 && ratio < 1.4;
}

// A region a detector found, followed into later frames by two of the landmarks found in it.
// The region for the next frame is the detector's region moved, turned and scaled as those
// two points moved since: always measured from the detector's region, so small errors of the
// landmarks do not add up frame after frame, and a still picture gives the same crop again.
struct Track {
    Region base;
    cv::Point2d a0, b0;       // the two points as found in `base`
    cv::Point2d a, b;         // the same points in the latest frame
    double score = 0;         // the detector's score
    std::vector<float> look;  // what the object looked like where it was last found

    Track() = default;
    Track(const Region& r, cv::Point2d pa, cv::Point2d pb, double s)
        : base(r), a0(pa), b0(pb), a(pa), b(pb), score(s) {}

    Region next() const { return moved(a, b); }
    Region moved(cv::Point2d pa, cv::Point2d pb) const {
        if (pa == a0 && pb == b0) return base;
        const cv::Point2d d0 = b0 - a0, d = pb - pa;
        const double n0 = cv::norm(d0);
        if (!(n0 > 1e-6) || !(cv::norm(d) > 1e-6)) return base;
        const double scale = cv::norm(d) / n0;
        const double turn = std::atan2(d.y, d.x) - std::atan2(d0.y, d0.x);
        const double c = std::cos(turn) * scale, sn = std::sin(turn) * scale;
        const cv::Point2d rel(base.cx - a0.x, base.cy - a0.y);
        Region r = base;
        r.cx = pa.x + c * rel.x - sn * rel.y;
        r.cy = pa.y + sn * rel.x + c * rel.y;
        r.width *= scale;
        r.height *= scale;
        r.angle += turn;
        return r;
    }
};

// Tracks of one kind of object in one frame stream. The detector runs again when a track is
// lost, when the frame size changes and, so a newcomer is not missed for long, at least every
// `redetectEvery` calls or, for a kind whose detector is dear and whose frames may come slowly,
// `redetectAfter` seconds after it last ran.
struct Tracks {
    std::vector<Track> items;
    cv::Size size;
    int followed = 0;
    int redetectEvery = 0;
    double redetectAfter = 0;
    double detectedAt = 0;

    explicit Tracks(int every = 10) : redetectEvery(every) {}
    static Tracks byTime(double seconds) {
        Tracks t(0);
        t.redetectAfter = seconds;
        return t;
    }

    bool follow(const cv::Mat& frame, double now) {
        const bool due = redetectEvery > 0
                             ? ++followed >= redetectEvery
                             : !(now - detectedAt < redetectAfter && now >= detectedAt);
        if (items.empty() || size != frame.size() || due) {
            followed = 0;
            return false;
        }
        return true;
    }
    void reset(const cv::Mat& frame, double now) {
        items.clear();
        size = frame.size();
        followed = 0;
        detectedAt = now;
    }
};

// How much a followed face's crop may change from one frame to the next (mean of 0…1 values).
constexpr double kFaceLookChange = 0.05;

// Hands are mostly out of view (on the keyboard, below the frame): with none in view the palm
// detector looks on every third call only. A hand coming into view is found a few frames
// later; a followed hand that is lost is looked for at once.
constexpr int kHandSearchEvery = 3;

// The body detector costs as much again as its landmarks and a body is followed well without
// it: it looks for a better body this long after it last ran.
constexpr double kBodyRedetectAfter = 10;

// Hands at the body's wrists (handPoseAtWrists): a wrist where no hand was found is looked at
// again once it has moved by half its crop, else after this long; with no wrist in view the
// palm detector looks at most this often.
constexpr double kWristLookAgain = 10;
constexpr double kPalmSearchEvery = 2;
// A wrist the pose model is at least this sure of, inside the frame, is known.
constexpr double kWristKnown = 0.5;

// The square a hand landmark model reads a hand in, from its wrist and middle knuckle: centred
// on the knuckle, upright along the hand, `span` times the wrist-to-knuckle length wide (the
// palm detector's crops measure about 2.7).
Region handAround(cv::Point2d wrist, cv::Point2d knuckle, double span) {
    Region r;
    r.cx = knuckle.x;
    r.cy = knuckle.y;
    r.width = r.height = span * cv::norm(knuckle - wrist);
    r.angle = uprightAngle(wrist, knuckle);
    return r;
}

}  // namespace

struct ModelRequests::Impl {
    const Runtime* runtime = nullptr;
    std::string dir;
    std::unique_ptr<Net> nets[ModelCount];
    bool tried[ModelCount] = {};
    std::vector<float> input;
    // Each model's outputs in buffers of their own, kept from run to run; out(i) reads the
    // last run's.
    std::vector<std::vector<float>> outs[ModelCount];
    ModelId last = ModelCount;
    const std::vector<float>& out(size_t i) const { return outs[last][i]; }
    const std::vector<Anchor> faceAnchors = makeAnchors(128, {8, 16, 16, 16});
    const std::vector<Anchor> faceFullAnchors = makeAnchors(192, {4}, 1);
    const std::vector<Anchor> poseAnchors = makeAnchors(224, {8, 16, 32, 32, 32});
    const std::vector<Anchor> palmAnchors = makeAnchors(192, {8, 16, 16, 16});

    // Where the last faces, body and hands were, to follow them without the detectors.
    // Faces every 20th call: a far face needs the full-range detector, which costs half a
    // frame's work (a face coming into view is found within ~1.5 s live).
    Tracks faceTracks{20}, bodyTracks = Tracks::byTime(kBodyRedetectAfter), handTracks;
    // Whether the faces followed were found by the full-range detector.
    bool facesFar = false;
    // Calls since the palm detector last looked and found no hand.
    int handlessCalls = 0;
    Runs runs;

    // The caller's time for the time-based schedules (setTime), else the steady clock.
    std::optional<double> given;
    double now() const {
        if (given) return *given;
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // The hands of the body bodyPose() read last, for handPoseAtWrists() on the same frame:
    // each known wrist with the middle knuckle the pose model's index and little finger
    // knuckles point to (frame pixels), by side (left, right).
    struct PoseHand {
        cv::Point2d wrist, knuckle;
    };
    uint64_t poseFrame = 0;
    bool poseRead = false;
    std::optional<PoseHand> poseHands[2];
    // Where a known wrist last showed no hand, how far it may move before it is looked at
    // again, and when.
    struct EmptyLook {
        cv::Point2d wrist;
        double reach = 0;
        double at = 0;
    };
    std::optional<EmptyLook> emptyLooks[2];
    std::optional<double> palmSearched;

    // The meshes of the last faceRectangles() call, for faceLandmarks() on the same frame.
    uint64_t meshFrame = 0;
    std::vector<std::pair<Rect, Mesh>> meshes;

    bool logged = false;  // one log line per reader, however many models are missing

    // Models a mode stopped using are let go after a while (body mode's, once the live pages
    // close), so checks between them run with the face models alone in memory.
    double unloadAfter = 300;
    std::chrono::steady_clock::time_point lastUse[ModelCount] = {};

    void dropIdle(std::chrono::steady_clock::time_point now) {
        bool dropped = false;
        for (int i = 0; i < ModelCount; ++i)
            if (nets[i] && std::chrono::duration<double>(now - lastUse[i]).count() > unloadAfter) {
                nets[i].reset();
                outs[i] = {};
                tried[i] = false;
                dropped = true;
            }
        if (dropped) trimMemory();
    }

    Net* net(ModelId id, std::vector<std::string>* missing = nullptr) {
        const auto now = std::chrono::steady_clock::now();
        lastUse[id] = now;
        dropIdle(now);
        if (!tried[id]) {
            tried[id] = true;
            std::string problem;
            if (!runtime) runtime = &Runtime::shared();
            nets[id] = runtime->load(modelInfos()[id], dir, &problem);
            if (!nets[id]) {
                if (missing)
                    missing->push_back(problem);
                else if (!logged)
                    qWarning().noquote() << "vision:" << QString::fromStdString(problem);
                logged = true;
            }
        }
        return nets[id].get();
    }

    // A coarse grey picture of a region of the frame (see thumbnail()).
    std::vector<float> lookAt(const cv::Mat& frame, const Region& r) {
        std::vector<float> crop;
        cropTensor(frame, r, 48, 48, 0.f, 1.f, crop);
        return thumbnail(crop, 48, 48);
    }

    // Hand landmarks in `roi`: false when the model failed. The presence, and the wrist and the
    // middle knuckle in frame pixels, that follow the hand into the next frame.
    struct HandLook {
        double presence = 0;
        cv::Point2d wrist, knuckle;
    };
    bool handAt(const cv::Mat& frame, const Region& roi, HandLook& look) {
        cropTensor(frame, roi, 224, 224, 0.f, 1.f, input);
        if (!run(HandMarks)) return false;
        look.presence = out(1)[0];
        const float* w0 = &out(0)[0];
        const float* k0 = &out(0)[size_t(HandJoint::middleMCP) * 3];
        look.wrist = roi.toFrame(w0[0] / 224.0, w0[1] / 224.0);
        look.knuckle = roi.toFrame(k0[0] / 224.0, k0[1] / 224.0);
        return true;
    }
    // The hand of the last handAt() in `roi`.
    HandObservation handSeen(const Region& roi, double presence, int W, int H) const {
        HandObservation hand;
        hand.confidence = presence;
        for (int j = 0; j < kHandJointCount; ++j) {
            const float* r = &out(0)[size_t(j) * 3];
            const cv::Point2d q = roi.toFrame(r[0] / 224.0, r[1] / 224.0);
            const bool inside = q.x >= 0 && q.y >= 0 && q.x < W && q.y < H;
            hand.joints[size_t(j)] = {normalised(q, W, H), inside ? presence : 0.0};
        }
        return hand;
    }
    // Palms anywhere in the frame, each read by the hand landmarks, into `hands` and `kept`
    // (two at most, none whose wrist lies within a palm's width of a kept one). False when a
    // model failed.
    bool searchPalms(const cv::Mat& frame, std::vector<HandObservation>& hands,
                     std::vector<Track>& kept) {
        auto palms = detect(frame, PalmDet, 192, palmAnchors, 7, 0.f, 1.f);
        if (!palms) return false;
        for (const auto& palm : *palms) {
            if (hands.size() == 2) break;
            Region roi;
            roi.angle = uprightAngle(palm.keypoints[0], palm.keypoints[2]);
            const double w = palm.box.width, h = palm.box.height;
            // Shift half a palm toward the fingers, then take a square 2.6 palms wide.
            const cv::Point2d c(palm.box.x + w / 2, palm.box.y + h / 2);
            roi.cx = c.x + 0.5 * h * std::sin(roi.angle);
            roi.cy = c.y - 0.5 * h * std::cos(roi.angle);
            roi.width = roi.height = 2.6 * std::max(w, h);
            if (!(roi.width >= 8)) continue;
            HandLook look;
            if (!handAt(frame, roi, look)) return false;
            if (!(look.presence >= 0.5)) continue;
            // Two palms of one hand (back and front, say) give one hand: skip a second reading
            // whose wrist lies within a palm's width of a kept one.
            const double palmWidth = std::max(w, h);
            bool same = false;
            for (const auto& k : kept) same = same || cv::norm(k.a - look.wrist) < palmWidth;
            if (same) continue;
            hands.push_back(handSeen(roi, look.presence, frame.cols, frame.rows));
            kept.emplace_back(roi, look.wrist, look.knuckle, palm.score);
        }
        return true;
    }

    bool run(ModelId id) {
        Net* n = net(id);
        last = id;
        return n && n->run(input.data(), outs[id]);
    }

    std::optional<std::vector<Detection>> detect(const cv::Mat& frame, ModelId id, int size,
                                                 const std::vector<Anchor>& anchors, int keypoints,
                                                 float lo, float hi) {
        const Region box = letterbox(frame);
        cropTensor(frame, box, size, size, lo, hi, input);
        ++(id == PoseDet   ? runs.poseDetector
           : id == PalmDet ? runs.palmDetector
                           : runs.faceDetector);
        if (!run(id)) return std::nullopt;
        auto found = decode(anchors, out(0), out(1), keypoints, float(size), 0.5f, 0.3f);
        // Back to frame pixels (stored in the same fields, now in pixels).
        for (auto& d : found) {
            const cv::Point2d tl = box.toFrame(d.box.x, d.box.y);
            const cv::Point2d br = box.toFrame(d.box.br().x, d.box.br().y);
            d.box = cv::Rect2f(cv::Point2f(tl), cv::Point2f(br));
            for (auto& k : d.keypoints) k = cv::Point2f(box.toFrame(k.x, k.y));
        }
        return found;
    }

    std::optional<Mesh> mesh(const cv::Mat& frame, const Region& roi) {
        cropTensor(frame, roi, 192, 192, 0.f, 1.f, input);
        if (!run(FaceMesh)) return std::nullopt;
        Mesh m;
        m.local.reserve(468);
        m.points.reserve(468);
        m.presence = sigmoid(out(1)[0]);
        for (int i = 0; i < 468; ++i) {
            const float* p = &out(0)[size_t(i) * 3];
            m.local.emplace_back(p[0], p[1], p[2]);
            m.points.push_back(roi.toFrame(p[0] / 192.0, p[1] / 192.0));
        }
        return m;
    }

    // Pupil and iris points of both eyes (centre first), each eye given by its inner and outer
    // corners in frame pixels. The model knows right eyes; the left one is shown mirrored.
    std::optional<std::array<std::vector<cv::Point2d>, 2>> irises(
        const cv::Mat& frame, const cv::Point2d (&corners)[2][2]) {
        Region regions[2];
        std::vector<float> both;
        for (int e = 0; e < 2; ++e) {
            const cv::Point2d inner = corners[e][0], outer = corners[e][1];
            Region& r = regions[e];
            r.cx = (inner.x + outer.x) / 2;
            r.cy = (inner.y + outer.y) / 2;
            r.width = r.height = 2.3 * cv::norm(outer - inner);
            if (!(r.width > 2)) return std::nullopt;
            // Level with the eye line; outer corner on the crop's left for both eyes.
            r.flip = e == 1;
            r.angle = e == 1 ? levelAngle(inner, outer) : levelAngle(outer, inner);
            cropTensor(frame, r, 64, 64, 0.f, 1.f, input);
            both.insert(both.end(), input.begin(), input.end());
        }
        input.swap(both);
        if (!run(Iris)) return std::nullopt;
        std::array<std::vector<cv::Point2d>, 2> pts;
        for (int e = 0; e < 2; ++e)
            for (int i = 0; i < 5; ++i) {
                const float* p = &out(0)[size_t(e) * 15 + size_t(i) * 3];
                pts[size_t(e)].push_back(regions[e].toFrame(p[0] / 64.0, p[1] / 64.0));
            }
        return pts;
    }
};

ModelRequests::ModelRequests(const Runtime* runtime, std::string dir)
    : d(std::make_unique<Impl>()) {
    // The shared runtime loads with the first model; only its switches are set now.
    Runtime::prepare();
    d->runtime = runtime;
    d->dir = std::move(dir);
    // Frames are read one at a time on one thread: OpenCV's own worker pool only adds threads
    // and wake-ups to the small crops and resizes done here.
    cv::setNumThreads(1);
}

ModelRequests::~ModelRequests() = default;

ModelRequests::Runs ModelRequests::runs() const { return d->runs; }

void ModelRequests::setTime(double seconds) {
    if (std::isfinite(seconds)) d->given = seconds;
}

void ModelRequests::setUnloadAfter(double seconds) { d->unloadAfter = seconds; }

std::vector<std::string> ModelRequests::loaded() const {
    std::vector<std::string> files;
    for (int i = 0; i < ModelCount; ++i)
        if (d->nets[i]) files.push_back(modelInfos()[size_t(i)].file);
    return files;
}

std::vector<ModelInfo> ModelRequests::models() { return modelInfos(); }

bool ModelRequests::preload() {
    std::vector<std::string> problems;
    for (int i = 0; i < ModelCount; ++i) d->net(ModelId(i), &problems);
    if (!problems.empty())
        qWarning().noquote() << "vision:" << problems.size() << "of" << int(ModelCount)
                             << "models unusable, first:"
                             << QString::fromStdString(problems.front());
    return problems.empty();
}

std::optional<std::vector<FaceObservation>> ModelRequests::faceRectangles(const cv::Mat& frame) {
    if (!usable(frame)) return std::nullopt;
    const int W = frame.cols, H = frame.rows;
    struct Found {
        Mesh mesh;
        Track track;
    };
    std::vector<Found> found;
    // The eye centres follow a face from frame to frame.
    auto eyes = [](const Mesh& m) {
        const auto& p = m.points;
        return std::pair{(p[33] + p[133]) / 2, (p[362] + p[263]) / 2};
    };
    // Last frame's faces first, each confirmed by the mesh where it is expected. After a jump
    // the mesh loses the face or finds it off-centre, and the detector runs again.
    bool followed = d->faceTracks.follow(frame, d->now());
    for (size_t i = 0; followed && i < d->faceTracks.items.size(); ++i) {
        const Track& t = d->faceTracks.items[i];
        const Region roi = t.next();
        auto m = d->mesh(frame, roi);
        if (!m) return std::nullopt;
        const auto [a, b] = eyes(*m);
        // A face still followed looks much as it did where the mesh puts it now. After a jump
        // the mesh may still fit a face into the old crop, but what lies there looks different.
        const Region now = t.moved(a, b);
        followed = m->presence >= 0.5 && similar(roi, now);
        std::vector<float> look;
        if (followed) {
            look = d->lookAt(frame, now);
            followed = difference(look, t.look) < kFaceLookChange;
        }
        if (followed) {
            Track moved = t;
            moved.a = a;
            moved.b = b;
            moved.look = std::move(look);
            found.push_back({std::move(*m), moved});
        }
    }
    if (!followed) {
        found.clear();
        if (d->faceTracks.size != frame.size()) d->facesFar = false;  // another stream
        d->faceTracks.reset(frame, d->now());
        // Small, far faces only show up for the full-range model, which costs about three
        // times the short-range one. Faces it found last time are looked for with it first.
        auto near = [&] { return d->detect(frame, FaceDet, 128, d->faceAnchors, 6, -1.f, 1.f); };
        auto far = [&] {
            return d->detect(frame, FaceDetFull, 192, d->faceFullAnchors, 6, -1.f, 1.f);
        };
        bool fromFar = d->facesFar;
        auto dets = fromFar ? far() : near();
        if (!dets) return std::nullopt;
        if (dets->empty()) {
            fromFar = !fromFar;
            auto other = fromFar ? far() : near();
            if (other) dets = std::move(other);
        }
        d->facesFar = fromFar && !dets->empty();
        for (const auto& det : *dets) {
            Region roi;
            roi.cx = det.box.x + det.box.width / 2;
            roi.cy = det.box.y + det.box.height / 2;
            roi.width = roi.height = 1.5 * std::max(det.box.width, det.box.height);
            roi.angle = levelAngle(det.keypoints[0], det.keypoints[1]);
            auto m = d->mesh(frame, roi);
            if (!m) return std::nullopt;
            if (m->presence >= 0.5) {
                const auto [a, b] = eyes(*m);
                Track t(roi, a, b, det.score);
                t.look = d->lookAt(frame, roi);
                found.push_back({std::move(*m), std::move(t)});
            }
        }
    }
    d->faceTracks.items.clear();
    for (const auto& f : found) d->faceTracks.items.push_back(f.track);
    d->meshes.clear();
    d->meshFrame = fingerprint(frame);
    std::vector<FaceObservation> faces;
    for (auto& [m, track] : found) {
        const auto& p = m.points;
        FaceObservation f;
        f.confidence = track.score;
        double minX = 1e9, maxX = -1e9;
        for (int i : kFaceOval) {
            minX = std::min(minX, p[i].x);
            maxX = std::max(maxX, p[i].x);
        }
        const double chin = p[kChin].y, side = maxX - minX;
        f.boundingBox = {minX / W, 1.0 - chin / H, side / W, side / H};
        const auto& L = m.local[kCheekL];
        const auto& R = m.local[kCheekR];
        f.yaw = std::atan2(double(L.z - R.z), double(L.x - R.x));
        const auto& c = m.local[kChin];
        const auto& t = m.local[kForehead];
        f.pitchDegrees =
            std::atan2(double(c.z - t.z), double(c.y - t.y)) * 180.0 / std::numbers::pi;
        // The detector's six points, taken from the mesh: eyes, nose tip, mouth, ears.
        for (cv::Point2d k :
             {(p[33] + p[133]) / 2, (p[362] + p[263]) / 2, p[1], p[13], p[kCheekR], p[kCheekL]})
            f.keypoints.push_back(normalised(k, W, H));
        d->meshes.emplace_back(f.boundingBox, std::move(m));
        faces.push_back(std::move(f));
    }
    return faces;
}

std::optional<FaceLandmarks> ModelRequests::faceLandmarks(const cv::Mat& frame,
                                                          const FaceObservation& face) {
    return landmarks(frame, face, true);
}

std::optional<FaceLandmarks> ModelRequests::faceLandmarksWithoutPupils(
    const cv::Mat& frame, const FaceObservation& face) {
    return landmarks(frame, face, false);
}

void ModelRequests::prepare(const cv::Mat& frame, bool body, bool objects) {
    if (!usable(frame)) return;
    // The full-range face detector stays out: it only looks when the near one found nothing.
    std::vector<ModelId> ids = {FaceDet, FaceMesh, Iris, frame.cols > frame.rows ? MaskWide : Mask};
    if (body) ids.insert(ids.end(), {PoseDet, PoseMarks, PalmDet, HandMarks});
    if (objects) ids.push_back(Objects);
    for (ModelId id : ids)
        if (!d->tried[id]) d->net(id);
}

void ModelRequests::rest() {
    bool dropped = false;
    for (ModelId id : {PoseDet, PoseMarks, PalmDet, HandMarks, Objects}) {
        dropped = dropped || d->nets[id];
        d->nets[id].reset();
        d->outs[id] = {};
        d->tried[id] = false;
    }
    d->bodyTracks.items.clear();
    d->handTracks.items.clear();
    d->poseRead = false;
    for (auto& e : d->emptyLooks) e.reset();
    d->palmSearched.reset();
    if (dropped) trimMemory();
}

std::optional<FaceLandmarks> ModelRequests::landmarks(const cv::Mat& frame,
                                                      const FaceObservation& face,
                                                      bool withPupils) {
    if (!usable(frame)) return std::nullopt;
    const int W = frame.cols, H = frame.rows;
    const Mesh* mesh = nullptr;
    Mesh fresh;
    if (d->meshFrame == fingerprint(frame))
        for (const auto& [box, m] : d->meshes)
            if (box == face.boundingBox) mesh = &m;
    if (!mesh) {
        // A box from elsewhere: crop around it, levelled by the detector's eyes when known.
        const Rect& b = face.boundingBox;
        Region roi;
        roi.cx = b.midX() * W;
        roi.cy = (1.0 - b.midY()) * H;
        roi.width = roi.height = 1.5 * std::max(b.width * W, b.height * H);
        if (face.keypoints.size() >= 2)
            roi.angle = levelAngle({face.keypoints[0].x * W, (1 - face.keypoints[0].y) * H},
                                   {face.keypoints[1].x * W, (1 - face.keypoints[1].y) * H});
        if (!(roi.width >= 8)) return std::nullopt;
        auto m = d->mesh(frame, roi);
        if (!m || m->presence < 0.5) return std::nullopt;
        fresh = std::move(*m);
        mesh = &fresh;
    }
    const auto& p = mesh->points;
    FaceLandmarks lm;
    auto region = [&](auto& indices, std::vector<Point>& into) {
        for (int i : indices) into.push_back(image(p[i], H));
    };
    region(kRightEye, lm.rightEye);
    region(kLeftEye, lm.leftEye);
    region(kNose, lm.nose);
    region(kContour, lm.faceContour);
    const cv::Point2d corners[2][2] = {{p[133], p[33]}, {p[362], p[263]}};
    if (!withPupils) return lm;
    if (auto pupils = d->irises(frame, corners)) {
        for (auto& q : (*pupils)[0]) lm.rightPupil.push_back(image(q, H));
        for (auto& q : (*pupils)[1]) lm.leftPupil.push_back(image(q, H));
    }
    return lm;
}

std::optional<PersonMask> ModelRequests::personSegmentation(const cv::Mat& frame) {
    auto small = personMaskUnscaled(frame);
    if (!small) return std::nullopt;
    PersonMask mask;
    mask.width = frame.cols;
    mask.height = frame.rows;
    mask.bytesPerRow = frame.cols;
    mask.data.resize(size_t(frame.cols) * size_t(frame.rows));
    const cv::Mat from(small->height, small->width, CV_8U, small->data.data());
    cv::Mat bytes(frame.rows, frame.cols, CV_8U, mask.data.data());  // scaled straight into place
    cv::resize(from, bytes, frame.size(), 0, 0, cv::INTER_LINEAR);
    return mask;
}

std::optional<PersonMask> ModelRequests::personMaskUnscaled(const cv::Mat& frame) {
    if (!usable(frame)) return std::nullopt;
    const bool wide = frame.cols > frame.rows;
    const int w = 256, h = wide ? 144 : 256;
    Region all{
        frame.cols / 2.0, frame.rows / 2.0, double(frame.cols), double(frame.rows), 0, false};
    cropTensor(frame, all, w, h, 0.f, 1.f, d->input);
    if (!d->run(wide ? MaskWide : Mask)) return std::nullopt;
    const cv::Mat prob(h, w, CV_32F, const_cast<float*>(d->out(0).data()));
    PersonMask mask;
    mask.width = w;
    mask.height = h;
    mask.bytesPerRow = w;
    mask.data.resize(size_t(w) * size_t(h));
    cv::Mat bytes(h, w, CV_8U, mask.data.data());
    prob.convertTo(bytes, CV_8U, 255.0);  // saturates, so a stray logit cannot wrap
    return mask;
}

std::optional<std::vector<BodyObservation>> ModelRequests::bodyPose(const cv::Mat& frame) {
    if (!usable(frame)) return std::nullopt;
    const int W = frame.cols, H = frame.rows;
    // Whatever comes of this frame, the wrists of an earlier one no longer hold.
    d->poseRead = true;
    d->poseFrame = fingerprint(frame);
    d->poseHands[0].reset();
    d->poseHands[1].reset();
    // The region around a body from its centre and scale points, upright along them.
    auto around = [](cv::Point2d centre, cv::Point2d scale) {
        Region r;
        r.cx = centre.x;
        r.cy = centre.y;
        r.width = r.height = 2.5 * cv::norm(scale - centre);
        r.angle = uprightAngle(centre, scale);
        return r;
    };
    // Landmarks in `roi`; false when the model failed, presence 0 when no body is there.
    double presence = 0;
    auto landmarks = [&](const Region& roi) {
        presence = 0;
        if (!(roi.width >= 8)) return true;
        cropTensor(frame, roi, 256, 256, 0.f, 1.f, d->input);
        if (!d->run(PoseMarks)) return false;
        presence = d->out(1)[0];
        return true;
    };
    Region roi;
    // Points 33 and 34 are the body's centre and scale points, as the detector gives them.
    auto at = [&](int i) {
        const float* r = &d->out(0)[size_t(i) * 5];
        return roi.toFrame(r[0] / 256.0, r[1] / 256.0);
    };
    // Follow the last body first: the detector costs as much again as the landmarks.
    Tracks& tracks = d->bodyTracks;
    bool found = false;
    if (tracks.follow(frame, d->now())) {
        Track& t = tracks.items.front();
        roi = t.next();
        if (!landmarks(roi)) return std::nullopt;
        found = presence >= 0.5 && similar(roi, t.moved(at(33), at(34)));
        if (found) {
            t.a = at(33);
            t.b = at(34);
        }
    }
    if (!found) {
        tracks.reset(frame, d->now());
        auto dets = d->detect(frame, PoseDet, 224, d->poseAnchors, 4, -1.f, 1.f);
        if (!dets) return std::nullopt;
        if (dets->empty()) return std::vector<BodyObservation>{};
        const auto& det = dets->front();  // the landmark model follows one person
        roi = around(det.keypoints[0], det.keypoints[1]);
        if (!landmarks(roi)) return std::nullopt;
        if (!(presence >= 0.5)) return std::vector<BodyObservation>{};
        tracks.items.emplace_back(roi, at(33), at(34), det.score);
    }

    // Model joints, in the order of BodyJoint up to the ankles.
    static constexpr int from[] = {0, 2, 5, 7, 8, 11, 12, 13, 14, 15, 16, 23, 24, 25, 26, 27, 28};
    BodyObservation body;
    body.confidence = presence;
    for (int j = 0; j < 17; ++j) {
        const float* r = &d->out(0)[size_t(from[j]) * 5];
        const cv::Point2d q = at(from[j]);
        const bool inside = q.x >= 0 && q.y >= 0 && q.x < W && q.y < H;
        const double conf = std::min(sigmoid(r[3]), sigmoid(r[4]));
        body.joints[size_t(j)] = {normalised(q, W, H), inside ? conf : 0.0};
    }
    auto mid = [&](BodyJoint a, BodyJoint b) {
        const auto& pa = body[a];
        const auto& pb = body[b];
        return RecognizedPoint{
            {(pa.location.x + pb.location.x) / 2, (pa.location.y + pb.location.y) / 2},
            std::min(pa.confidence, pb.confidence)};
    };
    body[BodyJoint::neck] = mid(BodyJoint::leftShoulder, BodyJoint::rightShoulder);
    body[BodyJoint::root] = mid(BodyJoint::leftHip, BodyJoint::rightHip);

    // The wrists, and the middle knuckles a third of the way from the index finger's knuckle
    // to the little finger's, for handPoseAtWrists().
    static constexpr int hand[2][3] = {{15, 19, 17}, {16, 20, 18}};  // wrist, index, little
    for (int side = 0; side < 2; ++side) {
        const float* r = &d->out(0)[size_t(hand[side][0]) * 5];
        const cv::Point2d wrist = at(hand[side][0]);
        const bool inside = wrist.x >= 0 && wrist.y >= 0 && wrist.x < W && wrist.y < H;
        if (inside && std::min(sigmoid(r[3]), sigmoid(r[4])) >= kWristKnown)
            d->poseHands[side] =
                Impl::PoseHand{wrist, (2 * at(hand[side][1]) + at(hand[side][2])) / 3};
    }
    return std::vector<BodyObservation>{body};
}

std::optional<std::vector<HandObservation>> ModelRequests::handPose(const cv::Mat& frame) {
    if (!usable(frame)) return std::nullopt;
    const int W = frame.cols, H = frame.rows;
    std::vector<HandObservation> hands;
    std::vector<Track> kept;
    // Last frame's hands first: the palm detector runs only when one of them is lost.
    Tracks& tracks = d->handTracks;
    bool followed = tracks.follow(frame, d->now());
    for (size_t i = 0; followed && i < tracks.items.size(); ++i) {
        const Track& t = tracks.items[i];
        const Region roi = t.next();
        followed = roi.width >= 8;
        if (!followed) break;
        Impl::HandLook look;
        if (!d->handAt(frame, roi, look)) return std::nullopt;
        followed = look.presence >= 0.5 && similar(roi, t.moved(look.wrist, look.knuckle));
        if (followed) {
            hands.push_back(d->handSeen(roi, look.presence, W, H));
            kept.push_back(t);
            kept.back().a = look.wrist;
            kept.back().b = look.knuckle;
        }
    }
    if (!followed) {
        hands.clear();
        kept.clear();
        const bool lost = !tracks.items.empty() || tracks.size != frame.size();
        if (!lost && ++d->handlessCalls < kHandSearchEvery) return hands;
        d->handlessCalls = 0;
        tracks.reset(frame, d->now());
        if (!d->searchPalms(frame, hands, kept)) return std::nullopt;
    }
    tracks.items = std::move(kept);
    return hands;
}

std::optional<std::vector<HandObservation>> ModelRequests::handPoseAtWrists(const cv::Mat& frame) {
    if (!usable(frame)) return std::nullopt;
    // Without the body of this very frame there are no wrists to look at.
    if (!d->poseRead || d->poseFrame != fingerprint(frame)) return handPose(frame);
    const int W = frame.cols, H = frame.rows;
    const double now = d->now();
    std::vector<HandObservation> hands;
    std::vector<Track> kept;

    // The hands followed from the last frame.
    Tracks& tracks = d->handTracks;
    if (tracks.size != frame.size()) tracks.reset(frame, now);
    bool lost = false;
    for (const Track& t : tracks.items) {
        const Region roi = t.next();
        Impl::HandLook look;
        if (roi.width >= 8 && !d->handAt(frame, roi, look)) return std::nullopt;
        if (roi.width >= 8 && look.presence >= 0.5 &&
            similar(roi, t.moved(look.wrist, look.knuckle))) {
            hands.push_back(d->handSeen(roi, look.presence, W, H));
            kept.push_back(t);
            kept.back().a = look.wrist;
            kept.back().b = look.knuckle;
        } else {
            lost = true;
        }
    }

    // A known wrist with no followed hand at it: a crop there, unless it showed no hand a
    // moment ago and has hardly moved since. A hand just lost is looked for at once.
    bool known = false;
    for (int side = 0; side < 2; ++side) {
        const auto& pose = d->poseHands[side];
        auto& empty = d->emptyLooks[side];
        if (!pose) {
            empty.reset();
            continue;
        }
        known = true;
        const Region roi = handAround(pose->wrist, pose->knuckle, 2.9);
        if (!(roi.width >= 8) || kept.size() == 2) continue;
        bool held = false;
        for (const auto& k : kept) held = held || cv::norm(k.a - pose->wrist) < roi.width / 2;
        if (held) {
            empty.reset();
            continue;
        }
        if (empty && !lost && cv::norm(pose->wrist - empty->wrist) < empty->reach &&
            now - empty->at < kWristLookAgain && now >= empty->at)
            continue;
        Impl::HandLook look;
        if (!d->handAt(frame, roi, look)) return std::nullopt;
        bool same = false;
        for (const auto& k : kept) same = same || cv::norm(k.a - look.wrist) < roi.width / 3;
        if (!(look.presence >= 0.5) || same) {
            empty = Impl::EmptyLook{pose->wrist, roi.width / 2, now};
            continue;
        }
        empty.reset();
        hands.push_back(d->handSeen(roi, look.presence, W, H));
        // Followed from a crop made the same way around what the landmarks found.
        const Region base = handAround(look.wrist, look.knuckle, 2.7);
        kept.emplace_back(base, look.wrist, look.knuckle, look.presence);
    }

    // No wrist in view: the palm detector, now and then (at once for a hand just lost).
    if (!known && kept.size() < 2 &&
        (lost || !d->palmSearched || !(now - *d->palmSearched < kPalmSearchEvery) ||
         now < *d->palmSearched)) {
        d->palmSearched = now;
        if (!d->searchPalms(frame, hands, kept)) return std::nullopt;
    }
    tracks.items = std::move(kept);
    return hands;
}

std::optional<std::vector<Classification>> ModelRequests::classify(const cv::Mat& frame,
                                                                   const Rect& roiN) {
    if (!usable(frame)) return std::nullopt;
    const int W = frame.cols, H = frame.rows;
    const double x0 = std::clamp(roiN.minX(), 0.0, 1.0) * W,
                 x1 = std::clamp(roiN.maxX(), 0.0, 1.0) * W;
    const double y0 = (1 - std::clamp(roiN.maxY(), 0.0, 1.0)) * H,
                 y1 = (1 - std::clamp(roiN.minY(), 0.0, 1.0)) * H;
    if (!(x1 - x0 >= 4 && y1 - y0 >= 4)) return std::nullopt;
    const double side = std::max(x1 - x0, y1 - y0);
    Region r{(x0 + x1) / 2, (y0 + y1) / 2, side, side, 0, false};
    // The object model wants BGR planes with its training set's mean and spread taken out:
    // with plain RGB/255 it takes a cat for a sink.
    cropTensor(frame, r, 416, 416, 0.f, 255.f, d->input);
    {
        static constexpr float mean[3] = {103.53f, 116.28f, 123.675f},
                               spread[3] = {57.375f, 57.12f, 58.395f};
        const size_t plane = 416 * 416;
        float* p = d->input.data();
        std::swap_ranges(p, p + plane, p + 2 * plane);  // RGB → BGR
        for (size_t c = 0; c < 3; ++c)
            for (size_t i = 0; i < plane; ++i)
                p[c * plane + i] = (p[c * plane + i] - mean[c]) / spread[c];
    }
    if (!d->run(Objects)) return std::nullopt;
    // Best score of each class over every cell of the three strides.
    float best[80] = {};
    for (int s = 0; s < 3; ++s) {
        const auto& scores = d->out(size_t(s));
        for (size_t i = 0; i + 80 <= scores.size(); i += 80)
            for (int c = 0; c < 80; ++c) best[c] = std::max(best[c], scores[i + size_t(c)]);
    }
    enum { tv = 62, laptop = 63, remote = 65, keyboard = 66, phone = 67 };
    return std::vector<Classification>{
        {"consumer_electronics", std::max(best[phone], best[remote])},
        {"computer_keyboard", best[keyboard]},
        {"computer_monitor", best[tv]},
        {"laptop", best[laptop]},
    };
}

}  // namespace sv::vision
