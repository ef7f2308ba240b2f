// A still's first bytes as the header reader sees them before any decoder does, in every
// format it knows. Whatever they hold, nothing is read past them (the sanitizers watch), and
// what comes out is a size it can state: both sides or neither, none for an unknown format,
// each below 2^31 so that their product cannot overflow, the cap decided on that product. A
// still is never taken for a recording.
#include "Support.h"
#include "platform/camera/Jpeg.h"
#include "platform/camera/StillHeader.h"

#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sv::fuzz::start();
    using sv::platform::StillFormat;
    // A buffer of exactly the input's length, so a read past its end is caught.
    const auto bytes = std::make_unique<uint8_t[]>(size);
    if (size) std::memcpy(bytes.get(), data, size);
    const sv::platform::StillHeader h = sv::platform::readStillHeader(bytes.get(), size);
    constexpr int64_t kSide = int64_t(1) << 31;
    if (h.width < 0 || h.height < 0 || h.width > kSide || h.height > kSide) abort();
    if ((h.width == 0) != (h.height == 0)) abort();
    if (h.format == StillFormat::unknown && h.width != 0) abort();
    if (h.tooLarge() != (h.width * h.height > sv::platform::kMaxJpegPixels)) abort();
    const bool recording = sv::platform::isRecording(bytes.get(), size);
    if (recording && h.format != StillFormat::unknown) abort();
    return 0;
}
