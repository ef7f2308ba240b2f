#pragma once
// The benchmarks' frames: a photo cut and scaled to what a camera of that size would see.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace sv::bench {

// Centre crop to the aspect, then scale.
inline cv::Mat fit(const cv::Mat& img, int w, int h) {
    const double a = double(w) / h;
    cv::Rect r(0, 0, img.cols, img.rows);
    if (double(img.cols) / img.rows > a)
        r.width = int(img.rows * a), r.x = (img.cols - r.width) / 2;
    else
        r.height = int(img.cols / a), r.y = (img.rows - r.height) / 2;
    cv::Mat out;
    cv::resize(img(r), out, cv::Size(w, h));
    return out;
}

}  // namespace sv::bench
