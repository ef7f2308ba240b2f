// A JPEG as a camera sends it or a still file holds it, decoded into a fresh picture and into
// one that already has a buffer (the first byte picks its size), as the frame loop reuses one.
#include "Support.h"
#include "platform/camera/Jpeg.h"

#include <opencv2/core.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sv::fuzz::start();
    if (size == 0) return 0;
    cv::Mat fresh;
    if (sv::platform::decodeJpeg(data + 1, size - 1, fresh) &&
        (fresh.empty() || fresh.type() != CV_8UC3))
        abort();
    const int side = 1 + data[0] % 64;
    cv::Mat reused(side, side, CV_8UC3, cv::Scalar::all(7));
    const cv::Mat before = reused.clone();
    if (!sv::platform::decodeJpeg(data + 1, size - 1, reused)) {
        // A frame that did not decode leaves the picture as it was.
        if (reused.size() != before.size() || cv::norm(reused, before, cv::NORM_INF) != 0) abort();
    }
    return 0;
}
