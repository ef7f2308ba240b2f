#include "platform/vision/ModelRequests.h"

#include "platform/vision/Crop.h"
#include "platform/vision/Detection.h"

#include <opencv2/imgproc.hpp>

#include <QtCore/QDebug>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sv::vision {

const char* name(BodyJoint joint)
{
    static const char* const names[kBodyJointCount] = {
        "nose", "leftEye", "rightEye", "leftEar", "rightEar", "leftShoulder", "rightShoulder",
        "leftElbow", "rightElbow", "leftWrist", "rightWrist", "leftHip", "rightHip", "leftKnee",
        "rightKnee", "leftAnkle", "rightAnkle", "neck", "root"};
    const int i = int(joint);
    return i >= 0 && i < kBodyJointCount ? names[i] : "";
}

namespace {

enum ModelId { FaceDet, FaceDetFull, FaceMesh, Iris, Mask, MaskWide, PoseDet, PoseMarks, PalmDet,
               HandMarks, Objects, ModelCount };

const std::vector<ModelInfo>& modelInfos()
{
    static const std::vector<ModelInfo> s = {
        {"face_detector.onnx", {1, 3, 128, 128}, {{1, 896, 16}, {1, 896, 1}}},
        {"face_detector_full.onnx", {1, 3, 192, 192}, {{1, 2304, 16}, {1, 2304, 1}}},
        {"face_mesh.onnx", {1, 3, 192, 192}, {{1, 1, 1, 1404}, {1, 1, 1, 1}}},
        {"iris.onnx", {2, 3, 64, 64}, {{2, 1, 1, 228}}},
        {"person_mask.onnx", {1, 3, 256, 256}, {{1, 256, 256, 1}}},
        {"person_mask_landscape.onnx", {1, 3, 144, 256}, {{1, 144, 256, 1}}},
        {"pose_detector.onnx", {1, 3, 224, 224}, {{1, 2254, 12}, {1, 2254, 1}}},
        {"pose_landmarks.onnx", {1, 3, 256, 256},
         {{1, 195}, {1, 1}, {1, 256, 256, 1}, {1, 64, 64, 39}, {1, 117}}},
        {"palm_detector.onnx", {1, 3, 192, 192}, {{1, 2016, 18}, {1, 2016, 1}}},
        {"hand_landmarks.onnx", {1, 3, 224, 224}, {{1, 63}, {1, 1}, {1, 1}, {1, 63}}},
        {"objects.onnx", {1, 3, 416, 416},
         {{1, 2704, 80}, {1, 676, 80}, {1, 169, 80}}},
    };
    return s;
}

// Face mesh indices.
constexpr int kRightEye[] = {33, 7, 163, 144, 145, 153, 154, 155, 133, 246, 161, 160, 159, 158, 157, 173};
constexpr int kLeftEye[] = {263, 249, 390, 373, 374, 380, 381, 382, 362, 466, 388, 387, 386, 385, 384, 398};
constexpr int kNose[] = {1, 4, 5, 2, 98, 327, 64, 294};
constexpr int kContour[] = {234, 93, 132, 58, 172, 136, 150, 149, 176, 148, 152,
                            377, 400, 378, 379, 365, 397, 288, 361, 323, 454};
constexpr int kFaceOval[] = {10, 338, 297, 332, 284, 251, 389, 356, 454, 323, 361, 288, 397, 365,
                             379, 378, 400, 377, 152, 148, 176, 149, 150, 136, 172, 58, 132, 93,
                             234, 127, 162, 21, 54, 103, 67, 109};
constexpr int kChin = 152, kForehead = 10, kCheekR = 234, kCheekL = 454;

bool usable(const cv::Mat& frame)
{
    return !frame.empty() && frame.type() == CV_8UC3 && frame.cols >= 8 && frame.rows >= 8;
}

// A cheap fingerprint of a frame's pixels, so a cached result is never used for another image.
uint64_t fingerprint(const cv::Mat& f)
{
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
    std::vector<cv::Point2d> points;   // frame pixels, top-left origin
    std::vector<cv::Point3f> local;    // crop pixels with depth
    double presence = 0;
};

// Whether what was found in region `a` sits well inside it (`b` is the region it asks for):
// a followed body must not have left its region between two frames.
bool similar(const Region& a, const Region& b)
{
    const double shift = std::hypot(b.cx - a.cx, b.cy - a.cy);
    const double ratio = b.width / a.width;
    return shift < 0.2 * a.width && ratio > 0.7 && ratio < 1.4;
}

} // namespace

struct ModelRequests::Impl {
    const Runtime* runtime;
    std::string dir;
    std::unique_ptr<Net> nets[ModelCount];
    bool tried[ModelCount] = {};
    std::vector<float> input;
    std::vector<std::vector<float>> out;
    const std::vector<Anchor> faceAnchors = makeAnchors(128, {8, 16, 16, 16});
    const std::vector<Anchor> faceFullAnchors = makeAnchors(192, {4}, 1);
    const std::vector<Anchor> poseAnchors = makeAnchors(224, {8, 16, 32, 32, 32});
    const std::vector<Anchor> palmAnchors = makeAnchors(192, {8, 16, 16, 16});

    // Where the last body was, to follow it into the next frame without the detector.
    std::optional<Region> bodyTrack;
    cv::Size bodyTrackSize;
    int bodyFollowed = 0;   // calls since the detector last ran
    static constexpr int kBodyRedetectEvery = 10;

    // The meshes of the last faceRectangles() call, for faceLandmarks() on the same frame.
    uint64_t meshFrame = 0;
    std::vector<std::pair<Rect, Mesh>> meshes;

    bool logged = false;   // one log line per reader, however many models are missing

    Net* net(ModelId id, std::vector<std::string>* missing = nullptr)
    {
        if (!tried[id]) {
            tried[id] = true;
            std::string problem;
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

    bool run(ModelId id)
    {
        Net* n = net(id);
        return n && n->run(input.data(), out);
    }

    std::optional<std::vector<Detection>> detect(const cv::Mat& frame, ModelId id, int size,
                                                 const std::vector<Anchor>& anchors, int keypoints,
                                                 float lo, float hi)
    {
        const Region box = letterbox(frame);
        cropTensor(frame, box, size, size, lo, hi, input);
        if (!run(id))
            return std::nullopt;
        auto found = decode(anchors, out[0], out[1], keypoints, float(size), 0.5f, 0.3f);
        // Back to frame pixels (stored in the same fields, now in pixels).
        for (auto& d : found) {
            const cv::Point2d tl = box.toFrame(d.box.x, d.box.y);
            const cv::Point2d br = box.toFrame(d.box.br().x, d.box.br().y);
            d.box = cv::Rect2f(cv::Point2f(tl), cv::Point2f(br));
            for (auto& k : d.keypoints)
                k = cv::Point2f(box.toFrame(k.x, k.y));
        }
        return found;
    }

    std::optional<Mesh> mesh(const cv::Mat& frame, const Region& roi)
    {
        cropTensor(frame, roi, 192, 192, 0.f, 1.f, input);
        if (!run(FaceMesh))
            return std::nullopt;
        Mesh m;
        m.presence = sigmoid(out[1][0]);
        for (int i = 0; i < 468; ++i) {
            const float* p = &out[0][size_t(i) * 3];
            m.local.emplace_back(p[0], p[1], p[2]);
            m.points.push_back(roi.toFrame(p[0] / 192.0, p[1] / 192.0));
        }
        return m;
    }

    // Pupil and iris points of both eyes (centre first), each eye given by its inner and outer
    // corners in frame pixels. The model knows right eyes; the left one is shown mirrored.
    std::optional<std::array<std::vector<cv::Point2d>, 2>> irises(const cv::Mat& frame,
                                                                  const cv::Point2d (&corners)[2][2])
    {
        Region regions[2];
        std::vector<float> both;
        for (int e = 0; e < 2; ++e) {
            const cv::Point2d inner = corners[e][0], outer = corners[e][1];
            Region& r = regions[e];
            r.cx = (inner.x + outer.x) / 2;
            r.cy = (inner.y + outer.y) / 2;
            r.width = r.height = 2.3 * cv::norm(outer - inner);
            if (!(r.width > 2))
                return std::nullopt;
            // Level with the eye line; outer corner on the crop's left for both eyes.
            r.flip = e == 1;
            r.angle = e == 1 ? levelAngle(inner, outer) : levelAngle(outer, inner);
            cropTensor(frame, r, 64, 64, 0.f, 1.f, input);
            both.insert(both.end(), input.begin(), input.end());
        }
        input.swap(both);
        if (!run(Iris))
            return std::nullopt;
        std::array<std::vector<cv::Point2d>, 2> pts;
        for (int e = 0; e < 2; ++e)
            for (int i = 0; i < 5; ++i) {
                const float* p = &out[0][size_t(e) * 228 + 213 + size_t(i) * 3];
                pts[size_t(e)].push_back(regions[e].toFrame(p[0] / 64.0, p[1] / 64.0));
            }
        return pts;
    }
};

ModelRequests::ModelRequests(const Runtime* runtime, std::string dir) : d(std::make_unique<Impl>())
{
    d->runtime = runtime ? runtime : &Runtime::shared();
    d->dir = std::move(dir);
}

ModelRequests::~ModelRequests() = default;

std::vector<ModelInfo> ModelRequests::models() { return modelInfos(); }

bool ModelRequests::preload()
{
    std::vector<std::string> problems;
    for (int i = 0; i < ModelCount; ++i)
        d->net(ModelId(i), &problems);
    if (!problems.empty())
        qWarning().noquote() << "vision:" << problems.size() << "of" << int(ModelCount)
                             << "models unusable, first:" << QString::fromStdString(problems.front());
    return problems.empty();
}

std::optional<std::vector<FaceObservation>> ModelRequests::faceRectangles(const cv::Mat& frame)
{
    if (!usable(frame))
        return std::nullopt;
    const int W = frame.cols, H = frame.rows;
    struct Found {
        Mesh mesh;
        double score;
    };
    std::vector<Found> found;
    // Faces are detected afresh on every call: a mesh run in last frame's region would
    // draw a face there even after a jump, and the detector costs little.
    auto dets = d->detect(frame, FaceDet, 128, d->faceAnchors, 6, -1.f, 1.f);
    if (!dets)
        return std::nullopt;
    if (dets->empty()) {
        // Small, far faces only show up for the full-range model.
        auto far = d->detect(frame, FaceDetFull, 192, d->faceFullAnchors, 6, -1.f, 1.f);
        if (far)
            dets = std::move(far);
    }
    for (const auto& det : *dets) {
        Region roi;
        roi.cx = det.box.x + det.box.width / 2;
        roi.cy = det.box.y + det.box.height / 2;
        roi.width = roi.height = 1.5 * std::max(det.box.width, det.box.height);
        roi.angle = levelAngle(det.keypoints[0], det.keypoints[1]);
        auto m = d->mesh(frame, roi);
        if (!m)
            return std::nullopt;
        if (m->presence >= 0.5)
            found.push_back({std::move(*m), det.score});
    }
    d->meshes.clear();
    d->meshFrame = fingerprint(frame);
    std::vector<FaceObservation> faces;
    for (auto& [m, score] : found) {
        const auto& p = m.points;
        FaceObservation f;
        f.confidence = score;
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
        f.pitchDegrees = std::atan2(double(c.z - t.z), double(c.y - t.y)) * 180.0 / std::numbers::pi;
        // The detector's six points, taken from the mesh: eyes, nose tip, mouth, ears.
        for (cv::Point2d k : {(p[33] + p[133]) / 2, (p[362] + p[263]) / 2, p[1], p[13], p[kCheekR], p[kCheekL]})
            f.keypoints.push_back(normalised(k, W, H));
        d->meshes.emplace_back(f.boundingBox, std::move(m));
        faces.push_back(std::move(f));
    }
    return faces;
}

std::optional<FaceLandmarks> ModelRequests::faceLandmarks(const cv::Mat& frame, const FaceObservation& face)
{
    if (!usable(frame))
        return std::nullopt;
    const int W = frame.cols, H = frame.rows;
    const Mesh* mesh = nullptr;
    Mesh fresh;
    if (d->meshFrame == fingerprint(frame))
        for (const auto& [box, m] : d->meshes)
            if (box == face.boundingBox)
                mesh = &m;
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
        if (!(roi.width >= 8))
            return std::nullopt;
        auto m = d->mesh(frame, roi);
        if (!m || m->presence < 0.5)
            return std::nullopt;
        fresh = std::move(*m);
        mesh = &fresh;
    }
    const auto& p = mesh->points;
    FaceLandmarks lm;
    auto region = [&](auto& indices, std::vector<Point>& into) {
        for (int i : indices)
            into.push_back(image(p[i], H));
    };
    region(kRightEye, lm.rightEye);
    region(kLeftEye, lm.leftEye);
    region(kNose, lm.nose);
    region(kContour, lm.faceContour);
    const cv::Point2d corners[2][2] = {{p[133], p[33]}, {p[362], p[263]}};
    if (auto pupils = d->irises(frame, corners)) {
        for (auto& q : (*pupils)[0])
            lm.rightPupil.push_back(image(q, H));
        for (auto& q : (*pupils)[1])
            lm.leftPupil.push_back(image(q, H));
    }
    return lm;
}

std::optional<PersonMask> ModelRequests::personSegmentation(const cv::Mat& frame)
{
    if (!usable(frame))
        return std::nullopt;
    const bool wide = frame.cols > frame.rows;
    const int w = 256, h = wide ? 144 : 256;
    Region all{frame.cols / 2.0, frame.rows / 2.0, double(frame.cols), double(frame.rows), 0, false};
    cropTensor(frame, all, w, h, 0.f, 1.f, d->input);
    if (!d->run(wide ? MaskWide : Mask))
        return std::nullopt;
    cv::Mat prob(h, w, CV_32F, d->out[0].data());
    cv::Mat small, bytes;
    prob.convertTo(small, CV_8U, 255.0);   // saturates, so a stray logit cannot wrap
    cv::resize(small, bytes, frame.size(), 0, 0, cv::INTER_LINEAR);
    PersonMask mask;
    mask.width = frame.cols;
    mask.height = frame.rows;
    mask.bytesPerRow = frame.cols;
    mask.data.assign(bytes.datastart, bytes.dataend);
    return mask;
}

std::optional<std::vector<BodyObservation>> ModelRequests::bodyPose(const cv::Mat& frame)
{
    if (!usable(frame))
        return std::nullopt;
    const int W = frame.cols, H = frame.rows;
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
        if (!(roi.width >= 8))
            return true;
        cropTensor(frame, roi, 256, 256, 0.f, 1.f, d->input);
        if (!d->run(PoseMarks))
            return false;
        presence = d->out[1][0];
        return true;
    };
    Region roi;
    bool found = false;
    // Follow the last body first: the detector costs as much again as the landmarks.
    auto at = [&](int i) {
        const float* r = &d->out[0][size_t(i) * 5];
        return roi.toFrame(r[0] / 256.0, r[1] / 256.0);
    };
    if (d->bodyTrack && d->bodyTrackSize == frame.size() && ++d->bodyFollowed < Impl::kBodyRedetectEvery) {
        roi = *d->bodyTrack;
        if (!landmarks(roi))
            return std::nullopt;
        found = presence >= 0.5 && similar(roi, around(at(33), at(34)));
    }
    d->bodyTrack.reset();
    if (!found) {
        d->bodyFollowed = 0;
        auto dets = d->detect(frame, PoseDet, 224, d->poseAnchors, 4, -1.f, 1.f);
        if (!dets)
            return std::nullopt;
        if (dets->empty())
            return std::vector<BodyObservation>{};
        const auto& det = dets->front(); // the landmark model follows one person
        roi = around(det.keypoints[0], det.keypoints[1]);
        if (!landmarks(roi))
            return std::nullopt;
        if (!(presence >= 0.5))
            return std::vector<BodyObservation>{};
    }
    // Points 33 and 34 are the body's centre and scale points, as the detector gives them.
    d->bodyTrack = around(at(33), at(34));
    d->bodyTrackSize = frame.size();

    // Model joints, in the order of BodyJoint up to the ankles.
    static constexpr int from[] = {0, 2, 5, 7, 8, 11, 12, 13, 14, 15, 16, 23, 24, 25, 26, 27, 28};
    BodyObservation body;
    body.confidence = presence;
    for (int j = 0; j < 17; ++j) {
        const float* r = &d->out[0][size_t(from[j]) * 5];
        const cv::Point2d q = at(from[j]);
        const bool inside = q.x >= 0 && q.y >= 0 && q.x < W && q.y < H;
        const double conf = std::min(sigmoid(r[3]), sigmoid(r[4]));
        body.joints[size_t(j)] = {normalised(q, W, H), inside ? conf : 0.0};
    }
    auto mid = [&](BodyJoint a, BodyJoint b) {
        const auto& pa = body[a];
        const auto& pb = body[b];
        return RecognizedPoint{{(pa.location.x + pb.location.x) / 2, (pa.location.y + pb.location.y) / 2},
                               std::min(pa.confidence, pb.confidence)};
    };
    body[BodyJoint::neck] = mid(BodyJoint::leftShoulder, BodyJoint::rightShoulder);
    body[BodyJoint::root] = mid(BodyJoint::leftHip, BodyJoint::rightHip);
    return std::vector<BodyObservation>{body};
}

std::optional<std::vector<HandObservation>> ModelRequests::handPose(const cv::Mat& frame)
{
    if (!usable(frame))
        return std::nullopt;
    auto palms = d->detect(frame, PalmDet, 192, d->palmAnchors, 7, 0.f, 1.f);
    if (!palms)
        return std::nullopt;
    const int W = frame.cols, H = frame.rows;
    std::vector<HandObservation> hands;
    for (const auto& palm : *palms) {
        if (hands.size() == 2)
            break;
        Region roi;
        roi.angle = uprightAngle(palm.keypoints[0], palm.keypoints[2]);
        const double w = palm.box.width, h = palm.box.height;
        // Shift half a palm toward the fingers, then take a square 2.6 palms wide.
        const cv::Point2d c(palm.box.x + w / 2, palm.box.y + h / 2);
        roi.cx = c.x + 0.5 * h * std::sin(roi.angle);
        roi.cy = c.y - 0.5 * h * std::cos(roi.angle);
        roi.width = roi.height = 2.6 * std::max(w, h);
        if (!(roi.width >= 8))
            continue;
        cropTensor(frame, roi, 224, 224, 0.f, 1.f, d->input);
        if (!d->run(HandMarks))
            return std::nullopt;
        const double presence = d->out[1][0];
        if (!(presence >= 0.5))
            continue;
        // Two palms of one hand (back and front, say) give one hand: skip a second reading
        // whose wrist lies within a palm's width of a kept one.
        const float* w0 = &d->out[0][0];
        const cv::Point2d wrist = roi.toFrame(w0[0] / 224.0, w0[1] / 224.0);
        const double palmWidth = std::max(w, h);
        bool same = false;
        for (const auto& kept : hands) {
            const cv::Point2d k(kept.joints[0].location.x * W, (1 - kept.joints[0].location.y) * H);
            same = same || cv::norm(k - wrist) < palmWidth;
        }
        if (same)
            continue;
        HandObservation hand;
        hand.confidence = presence;
        for (int j = 0; j < kHandJointCount; ++j) {
            const float* r = &d->out[0][size_t(j) * 3];
            const cv::Point2d q = roi.toFrame(r[0] / 224.0, r[1] / 224.0);
            const bool inside = q.x >= 0 && q.y >= 0 && q.x < W && q.y < H;
            hand.joints[size_t(j)] = {normalised(q, W, H), inside ? presence : 0.0};
        }
        hands.push_back(hand);
    }
    return hands;
}

std::optional<std::vector<Classification>> ModelRequests::classify(const cv::Mat& frame, const Rect& roiN)
{
    if (!usable(frame))
        return std::nullopt;
    const int W = frame.cols, H = frame.rows;
    const double x0 = std::clamp(roiN.minX(), 0.0, 1.0) * W, x1 = std::clamp(roiN.maxX(), 0.0, 1.0) * W;
    const double y0 = (1 - std::clamp(roiN.maxY(), 0.0, 1.0)) * H, y1 = (1 - std::clamp(roiN.minY(), 0.0, 1.0)) * H;
    if (!(x1 - x0 >= 4 && y1 - y0 >= 4))
        return std::nullopt;
    const double side = std::max(x1 - x0, y1 - y0);
    Region r{(x0 + x1) / 2, (y0 + y1) / 2, side, side, 0, false};
    // The object model wants BGR planes with its training set's mean and spread taken out:
    // with plain RGB/255 it takes a cat for a sink.
    cropTensor(frame, r, 416, 416, 0.f, 255.f, d->input);
    {
        static constexpr float mean[3] = {103.53f, 116.28f, 123.675f}, spread[3] = {57.375f, 57.12f, 58.395f};
        const size_t plane = 416 * 416;
        float* p = d->input.data();
        std::swap_ranges(p, p + plane, p + 2 * plane); // RGB → BGR
        for (size_t c = 0; c < 3; ++c)
            for (size_t i = 0; i < plane; ++i)
                p[c * plane + i] = (p[c * plane + i] - mean[c]) / spread[c];
    }
    if (!d->run(Objects))
        return std::nullopt;
    // Best score of each class over every cell of the three strides.
    float best[80] = {};
    for (int s = 0; s < 3; ++s) {
        const auto& scores = d->out[size_t(s)];
        for (size_t i = 0; i + 80 <= scores.size(); i += 80)
            for (int c = 0; c < 80; ++c)
                best[c] = std::max(best[c], scores[i + size_t(c)]);
    }
    enum { tv = 62, laptop = 63, remote = 65, keyboard = 66, phone = 67 };
    return std::vector<Classification>{
        {"consumer_electronics", std::max(best[phone], best[remote])},
        {"computer_keyboard", best[keyboard]},
        {"computer_monitor", best[tv]},
        {"laptop", best[laptop]},
    };
}

} // namespace sv::vision
