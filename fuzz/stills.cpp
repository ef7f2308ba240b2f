// A still's first bytes as the header reader sees them before any decoder does, in every
// format it knows, also with their second half read apart as a TIFF's directory is, and as a
// recording's header. Whatever they hold, nothing is read past them (the sanitizers watch), and
// what comes out is a size it can state: both sides or neither, none for an unknown format,
// each below 2^31 so that their product cannot overflow, and what the decoder holds, never
// negative; the cap decided on those. A still is never taken for a recording. Read as an MP4
// being written, where it is read on from lies within it; read as a recording whose container
// may say it is finished, any sizes it holds are walked within it (the sanitizers watch).
#include "Support.h"
#include "platform/camera/Jpeg.h"
#include "platform/camera/StillHeader.h"

#include <algorithm>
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
    const auto check = [](const sv::platform::StillHeader& h) {
        constexpr int64_t kSide = int64_t(1) << 31;
        if (h.width < 0 || h.height < 0 || h.width > kSide || h.height > kSide) abort();
        if ((h.width == 0) != (h.height == 0)) abort();
        if (h.heldBytes < 0 || h.channels < 0 || h.sampleBits < 0) abort();
        // At least the picture's bytes, saturating far past any cap.
        if (h.decodeBytes() < std::min(h.width * h.height, int64_t(1) << 62)) abort();
        if (h.tooLarge() != (h.width * h.height > sv::platform::kMaxJpegPixels ||
                             h.decodeBytes() > sv::platform::kMaxDecodeBytes))
            abort();
        if (h.unsized() && h.width != 0) abort();
    };
    check(h);
    if (h.format == StillFormat::unknown && h.width != 0) abort();
    const bool recording = sv::platform::isRecording(bytes.get(), size);
    if (recording && h.format != StillFormat::unknown) abort();

    // The second half read apart, placed past the first by as much as the first byte says.
    const size_t half = size / 2;
    const auto first = std::make_unique<uint8_t[]>(half);
    const auto second = std::make_unique<uint8_t[]>(size - half);
    if (half) std::memcpy(first.get(), bytes.get(), half);
    if (size - half) std::memcpy(second.get(), bytes.get() + half, size - half);
    const uint64_t at = half + (size ? data[0] : 0);
    check(sv::platform::readStillHeader(first.get(), half, at + size, second.get(), size - half, at));
    if (sv::platform::tiffDirectoryPast(bytes.get(), size) > 0 &&
        sv::platform::tiffDirectoryPast(bytes.get(), size) < size)
        abort();

    const sv::platform::StillHeader frame = sv::platform::readRecordingFrame(bytes.get(), size);
    check(frame);
    if (frame.format != StillFormat::unknown) abort();

    // As an MP4 being written, read on from as far back as its last byte says: nothing is read
    // outside it, and a fragment found starts where the head ends or later, and no later than
    // asked.
    const int64_t end = int64_t(size), before = end - (size ? int64_t(data[size - 1]) * 64 : 0);
    const auto readAt = [&](int64_t from, uint8_t* into, size_t n) {
        if (from < 0 || from >= end) return size_t(0);
        n = std::min(n, size - size_t(from));
        std::memcpy(into, bytes.get() + from, n);
        return n;
    };
    const sv::platform::Mp4ReadOn on = sv::platform::mp4ReadOn(readAt, end, before, int64_t(1) << 20);
    if (on.headEnd > end || (on.fragment >= 0 && (on.fragment < on.headEnd || on.fragment > before))) abort();

    // As an FLV read on from there: a tag's head found lies within what was read.
    const int64_t from = std::max<int64_t>(0, before), tag = sv::platform::flvTagAfter(readAt, from, end);
    if (tag >= 0 && (tag < from || tag + 15 > end)) abort();

    // As a plain MP4 being written, and as a recording whose container may say it is finished:
    // box, element and chunk sizes of any value are walked within the file, none added past it.
    (void)sv::platform::mp4IndexAtItsEnd(readAt, end);
    (void)sv::platform::recordingEnd(readAt, end);
    return 0;
}
