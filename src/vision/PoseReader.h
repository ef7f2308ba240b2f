#pragma once
// Turns one camera frame into a front-view Measurement and, in body mode, a side-view
// SideBody. The only place the vision requests run. Not thread-safe: one caller thread (the
// camera's frame thread) at a time. The frame is only looked at during read(): nothing of the
// image is kept, copied or written; a few numbers carry over to the next frame.
#include "platform/vision/Requests.h"
#include "vision/ArmReading.h"
#include "vision/MaskScan.h"
#include "vision/Records.h"

#include <QRectF>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace cv {
class Mat;
}

namespace sv {

struct PoseReading {
    std::optional<Measurement> measurement;
    std::optional<SideBody> side;
};

class PoseReader {
public:
    // On the converted models (loaded on first use).
    PoseReader();
    // On any request backend (tests use a scripted one).
    explicit PoseReader(std::unique_ptr<vision::Requests> requests);

    // `frame`: the camera frame as delivered (BGR, unmirrored). `arms` switches on body mode
    // (body and hand poses, arms, the body-eyes fallback, the side body); `light` makes the
    // person mask every third call only; `phone` fills the phone score on every second call
    // (it needs body mode). Never throws: a failed request leaves out what it would have
    // given.
    PoseReading read(const cv::Mat& frame, bool arms, bool light, bool phone);

    // The camera session's reader callback: one reader on the converted models, owned by the
    // returned function and its copies.
    using Function = std::function<std::pair<std::optional<Measurement>, std::optional<SideBody>>(
        const cv::Mat& frame, bool arms, bool light, bool phone)>;
    static Function function();

private:
    std::unique_ptr<vision::Requests> requests_;
    long long frameCount_ = 0;
    // The shoulder reading of the last face-measured frame that had a mask, with the face box
    // (normalised) it belongs to. Reused while the face stays within 0.02 of that box.
    struct Shoulders {
        vision::Rect face;
        std::optional<ShoulderScan::Tops> top;
        std::optional<double> width;
        std::optional<double> widthY;
    };
    std::optional<Shoulders> lastShoulders_;
    ArmReader armReader_;
};

}  // namespace sv
