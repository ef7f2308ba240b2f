#include "platform/vision/Crop.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace sv::vision {

cv::Point2d Region::toFrame(double a, double b) const {
    double u = (a - 0.5) * width;
    if (flip) u = -u;
    const double v = (b - 0.5) * height;
    const double c = std::cos(angle), s = std::sin(angle);
    return {cx + c * u - s * v, cy + s * u + c * v};
}

double uprightAngle(cv::Point2d from, cv::Point2d to) {
    return std::atan2(to.x - from.x, -(to.y - from.y));
}

double levelAngle(cv::Point2d from, cv::Point2d to) {
    return std::atan2(to.y - from.y, to.x - from.x);
}

Region letterbox(const cv::Mat& frame) {
    const double side = std::max(frame.cols, frame.rows);
    return {frame.cols / 2.0, frame.rows / 2.0, side, side, 0, false};
}

void cropTensor(const cv::Mat& bgr, const Region& r, int outW, int outH, float lo, float hi,
                std::vector<float>& out) {
    // Affine map from crop pixel (u, v) to frame pixel.
    const cv::Point2d o = r.toFrame(0, 0);
    const cv::Point2d ex = r.toFrame(1.0 / outW, 0) - o;
    const cv::Point2d ey = r.toFrame(0, 1.0 / outH) - o;
    cv::Matx23d m(ex.x, ey.x, o.x, ex.y, ey.y, o.y);
    // The 8-bit crop is kept between calls on each thread: the models ask for the same few
    // sizes frame after frame.
    thread_local cv::Mat crop;
    cv::warpAffine(bgr, crop, m, cv::Size(outW, outH), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0));
    out.resize(size_t(outW) * outH * 3);
    const float scale = (hi - lo) / 255.f;
    // Planes R, G, B, each written straight into the tensor.
    const size_t plane = size_t(outW) * outH;
    float* red = out.data();
    float* green = red + plane;
    float* blue = green + plane;
    for (int y = 0; y < outH; ++y) {
        const uint8_t* p = crop.ptr<uint8_t>(y);
        const size_t row = size_t(y) * outW;
        for (int x = 0; x < outW; ++x, p += 3) {
            blue[row + x] = float(p[0]) * scale + lo;
            green[row + x] = float(p[1]) * scale + lo;
            red[row + x] = float(p[2]) * scale + lo;
        }
    }
}

}  // namespace sv::vision
