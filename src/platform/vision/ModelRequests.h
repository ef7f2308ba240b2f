#pragma once
// The six requests backed by the converted models (see Requests.h for the conventions).

#include "platform/vision/Inference.h"
#include "platform/vision/Requests.h"

#include <memory>

namespace sv::vision {

class ModelRequests final : public Requests {
public:
    // Loads every model from `dir` (Runtime::modelDir() when empty) with `runtime`
    // (Runtime::shared() when null). Models load lazily on first use, so a mode loads only
    // what it runs, and go again after a while unused; a missing one makes its requests fail
    // and is logged once.
    explicit ModelRequests(const Runtime* runtime = nullptr, std::string dir = {});
    ~ModelRequests() override;

    // Loads every model now (to keep the first frame quick); false when any is missing.
    bool preload();

    std::optional<std::vector<FaceObservation>> faceRectangles(const cv::Mat& frame) override;
    std::optional<FaceLandmarks> faceLandmarks(const cv::Mat& frame,
                                               const FaceObservation& face) override;
    std::optional<FaceLandmarks> faceLandmarksWithoutPupils(const cv::Mat& frame,
                                                            const FaceObservation& face) override;
    void prepare(const cv::Mat& frame, bool body, bool objects) override;
    void rest() override;
    std::optional<PersonMask> personSegmentation(const cv::Mat& frame) override;
    std::optional<PersonMask> personMaskUnscaled(const cv::Mat& frame) override;
    std::optional<std::vector<BodyObservation>> bodyPose(const cv::Mat& frame) override;
    std::optional<std::vector<HandObservation>> handPose(const cv::Mat& frame) override;
    std::optional<std::vector<HandObservation>> handPoseAtWrists(const cv::Mat& frame) override;
    void setTime(double seconds) override;
    std::optional<std::vector<Classification>> classify(const cv::Mat& frame,
                                                        const Rect& regionOfInterest) override;

    // The model files the requests use, for setup checks and logs.
    static std::vector<ModelInfo> models();

    // How often each detector ran. Faces, the body and hands found in one frame are followed
    // into the next by their landmarks alone; the detectors run when one is lost.
    struct Runs {
        long faceDetector = 0;
        long poseDetector = 0;
        long palmDetector = 0;
    };
    Runs runs() const;
    // The model files in memory now.
    std::vector<std::string> loaded() const;
    // A model unused for this long (300 s unless set) is let go, and loads again when needed.
    void setUnloadAfter(double seconds);

private:
    std::optional<FaceLandmarks> landmarks(const cv::Mat& frame, const FaceObservation& face,
                                           bool withPupils);
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace sv::vision
