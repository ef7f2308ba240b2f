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
#include <tuple>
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
    // person mask every third call only, and in body mode (the study watch) reads the pupils
    // only while both wrists are in view, the one reading there that looks at them, and looks
    // for hands at the body's wrists; `phone` fills the phone score at most once every
    // kPhoneLookEvery seconds, or kPhoneLookFloor while no phone can be in reach and the last
    // look saw none (it needs body mode); `pupils` false leaves the pupils out for a caller
    // that never looks at them (the iris model does not run; the eyes' aperture is still read).
    // The models a mode uses are readied on its first call. Never throws: a failed request
    // leaves out what it would have given.
    PoseReading read(const cv::Mat& frame, bool arms, bool light, bool phone, bool pupils = true);
    // The camera stopped: what body mode and the phone check keep goes (see Requests::rest),
    // and the next frame readies its mode again.
    void rest();

    // The object model costs as much as the rest of a body-mode frame; a phone held for a
    // few seconds is still seen twice within the watch's window of recent scores. With no
    // hand in view and no wrist up by the face it looks once a window only, until a look
    // sees a phone: the next one then follows at the usual pace.
    static constexpr double kPhoneLookEvery = 3.0;
    static constexpr double kPhoneLookFloor = 12.0;

    // The camera session's reader callback: one reader on the converted models, owned by the
    // returned function and its copies.
    using Function = std::function<std::pair<std::optional<Measurement>, std::optional<SideBody>>(
        const cv::Mat& frame, bool arms, bool light, bool phone)>;
    static Function function();

private:
    std::unique_ptr<vision::Requests> requests_;
    long long frameCount_ = 0;
    // The mode the models were last readied for (arms, phone, landscape), none before.
    std::optional<std::tuple<bool, bool, bool>> prepared_;
    std::optional<double> lastPhoneLook_;
    bool phoneSeen_ = false;  // the last look saw a phone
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
