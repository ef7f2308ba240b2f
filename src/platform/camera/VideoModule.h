#pragma once
// OpenCV's video and image readers, in a module loaded only when one is needed: a recorded
// video (tests, --probe, a stand-in camera), an image format other than JPEG, or a camera that
// offers no format the own capture reads. Linking them would map FFmpeg, GStreamer and a
// geodata library into every process (~50 MB resident) for nothing in a normal session.
#include "platform/camera/FrameSource.h"

namespace sv::platform {

enum class ImageRead {
    read,
    unreadable,  // no reader takes it, or it is damaged
    tooLarge,    // declares more than OpenCV's limit, which is kMaxJpegPixels (see videoModule)
};

// Nothing the module's functions or sources do throws (OpenCV's exceptions stay inside).
struct VideoModule {
    int version;
    // nullptr when none could be made. The source says why it refuses the recording (once,
    // through `say`, the program's log) and in its description. `now` tells the steady time
    // its growth is judged by (steady_clock's when null).
    FrameSource* (*makeVideo)(const char* path, double fps, void (*say)(const char* line), FileSourceClock now);
    FrameSource* (*makeCamera)(const char* devicePath);
    // A still image as 8-bit BGR; `out` is left as it was unless it is read. OpenCV reads only
    // as much of the file as the picture takes.
    ImageRead (*readImage)(const char* path, cv::Mat* out);
    // The same from a picture's bytes in memory.
    ImageRead (*decodeImage)(const uint8_t* data, size_t size, cv::Mat* out);
};
inline constexpr int kVideoModuleVersion = 6;

// The loaded module (loaded on first call, kept loaded); nullptr when it is missing, logged.
// Before it is loaded, OpenCV's image reader is limited to kMaxJpegPixels (its limit is read
// once, as its library loads; a smaller limit already set in the environment is kept): the
// cap holds on the size each of its decoders reads, whatever our header reader made of it.
const VideoModule* videoModule();
// Sets that limit in the environment (unless a smaller one is set), and FFmpeg's messages to
// none (a damaged recording is said by the program, not by the library on standard error).
// Loading the module does it too, but changing the environment while other threads read it is
// unsafe: a program calls this before it starts any thread.
void prepareReaders();
// Whether the module has been loaded in this process.
bool videoModuleLoaded();

}  // namespace sv::platform

// The module's one entry point.
extern "C" const sv::platform::VideoModule* sv_video_module();
