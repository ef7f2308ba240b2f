#include "platform/camera/VideoModule.h"

#include "platform/camera/Jpeg.h"

#include <QDebug>

#include <dlfcn.h>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace sv::platform {

namespace {

std::atomic<const VideoModule*> gModule{nullptr};

}  // namespace

void prepareReaders() {
    // OpenCV's image reader refuses a picture past OPENCV_IO_MAX_IMAGE_PIXELS (a gigapixel
    // unless set), read once as its library loads.
    constexpr const char* kLimit = "OPENCV_IO_MAX_IMAGE_PIXELS";
    const char* set = std::getenv(kLimit);
    int64_t v = 0;
    if (set) {
        const char* end = set + std::strlen(set);
        const auto [ptr, ec] = std::from_chars(set, end, v);
        if (ec != std::errc() || ptr != end) v = 0;
    }
    if (!(v > 0 && v <= kMaxJpegPixels)) ::setenv(kLimit, std::to_string(kMaxJpegPixels).c_str(), 1);
    // FFmpeg's messages, which OpenCV sets to its errors unless told: quiet (-8). A recording
    // it cannot read is the program's to say, in its own words.
    ::setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);
}

namespace {

const VideoModule* load() {
    prepareReaders();
    std::vector<std::string> places;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // bin/ and lib/sorvelimak/ under one prefix, installed or in the build tree: only ever
    // next to the running program, never in the checkout that built it.
    if (!ec)
        places.push_back(
            (exe.parent_path().parent_path() / "lib/sorvelimak" / SV_VIDEO_MODULE_NAME).string());
    std::string why;
    for (const std::string& path : places) {
        if (!fs::exists(path, ec)) continue;
        void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* e = dlerror();
            why = path + ": " + (e ? e : "cannot load");
            continue;
        }
        auto entry = reinterpret_cast<const VideoModule* (*)()>(dlsym(lib, "sv_video_module"));
        const VideoModule* m = entry ? entry() : nullptr;
        if (m && m->version == kVideoModuleVersion) return m;  // stays loaded: its objects live on
        why = path + ": not this build's module";
        dlclose(lib);
    }
    qWarning().noquote() << "video module unavailable:"
                         << QString::fromStdString(why.empty() ? "not found" : why);
    return nullptr;
}

}  // namespace

const VideoModule* videoModule() {
    static std::once_flag once;
    std::call_once(once, [] { gModule = load(); });
    return gModule.load();
}

bool videoModuleLoaded() { return gModule.load() != nullptr; }

}  // namespace sv::platform
