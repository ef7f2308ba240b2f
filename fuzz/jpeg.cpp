// A JPEG as a camera sends it or a still file holds it, decoded into a fresh picture, into one
// that already has a buffer (the first byte picks its size), and frame after frame into
// pictures that are reused, as the frame loop does (pictures of up to a megapixel). A frame
// that does not decode leaves the picture as it was. The scans counted for a decoder without a
// limit (OpenCV's) are those ours meets: a picture that decodes is within the limit, one stopped
// for its scans is not. A still read into memory to be counted is a prefix of the file.
#include "Support.h"
#include "platform/camera/Jpeg.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int64_t kRepeatedPixels = int64_t(1) << 20;

bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sv::fuzz::start();
    if (size == 0) return 0;
    const uint8_t* jpeg = data + 1;
    const size_t bytes = size - 1;
    cv::Mat fresh;
    const sv::platform::JpegRead read = sv::platform::readJpeg(jpeg, bytes, fresh);
    if (read == sv::platform::JpegRead::decoded && (fresh.empty() || fresh.type() != CV_8UC3))
        abort();
    const bool within = sv::platform::jpegScansWithinLimit(jpeg, bytes);
    if ((read == sv::platform::JpegRead::decoded && !within) ||
        (read == sv::platform::JpegRead::manyScans && within))
        abort();
    // A still's bytes as they are read to be counted and decoded from memory: the file's first
    // bytes, no further than its end marker.
    const sv::platform::JpegRead result = read;
    if (std::FILE* f = fmemopen(const_cast<uint8_t*>(jpeg), bytes, "rb")) {
        std::vector<uint8_t> read;
        bool ended = false;
        const bool whole = sv::platform::readJpegBytes(f, size_t(1) << 16, read, &ended);
        std::fclose(f);
        if (read.size() > bytes || !std::equal(read.begin(), read.end(), jpeg)) abort();
        if (!whole && read.size() < (size_t(1) << 16)) abort();
        // Read to its end marker: the bytes end with it.
        if (ended && (read.size() < 4 || read[read.size() - 2] != 0xFF || read.back() != 0xD9)) abort();
        // A picture libjpeg found cut short has no end marker where the reading found one.
        if (result == sv::platform::JpegRead::cutShort && ended && read.size() == bytes) abort();
        sv::platform::jpegScansWithinLimit(read.data(), read.size());
    }
    // The pictures taken over and over as the frame loop takes them: a small one tells as
    // much, and a large one decoded five times over would hold the fuzzer for seconds.
    const cv::Size declared = sv::platform::jpegSize(jpeg, bytes);
    if (int64_t(declared.width) * declared.height > kRepeatedPixels) return 0;
    const int side = 1 + data[0] % 64;
    cv::Mat reused(side, side, CV_8UC3, cv::Scalar::all(7));
    const cv::Mat before = reused.clone();
    if (!sv::platform::decodeJpeg(jpeg, bytes, reused) && !same(reused, before)) abort();

    // Frame after frame: by the third the spare picture has the frame's size, if it decodes.
    sv::platform::JpegFrames frames;
    cv::Mat picture(side, side, CV_8UC3, cv::Scalar::all(9));
    for (int i = 0; i < 3; ++i) {
        const cv::Mat last = picture.clone();
        if (frames.read(jpeg, bytes, picture) == sv::platform::JpegRead::decoded) {
            if (picture.empty() || picture.type() != CV_8UC3) abort();
        } else if (!same(picture, last)) {
            abort();
        }
    }
    return 0;
}
