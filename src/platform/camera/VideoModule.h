#pragma once
// OpenCV's video and image readers, in a module loaded only when one is needed: a recorded
// video (tests, --probe, a stand-in camera), an image format other than JPEG, or a camera that
// offers no format the own capture reads. Linking them would map FFmpeg, GStreamer and a
// geodata library into every process (~50 MB resident) for nothing in a normal session.
#include "platform/camera/FrameSource.h"

namespace sv::platform {

// Nothing the module's functions or sources do throws (OpenCV's exceptions stay inside).
struct VideoModule {
    int version;
    // nullptr when none could be made.
    FrameSource* (*makeVideo)(const char* path, double fps);
    FrameSource* (*makeCamera)(const char* devicePath);
    // A still image as 8-bit BGR; false (and `out` as it was) when it cannot be read. The
    // caller sizes the picture from its header first: OpenCV's own limit is far larger.
    bool (*readImage)(const char* path, cv::Mat* out);
};
inline constexpr int kVideoModuleVersion = 1;

// The loaded module (loaded on first call, kept loaded); nullptr when it is missing, logged.
const VideoModule* videoModule();
// Whether the module has been loaded in this process.
bool videoModuleLoaded();

}  // namespace sv::platform

// The module's one entry point.
extern "C" const sv::platform::VideoModule* sv_video_module();
