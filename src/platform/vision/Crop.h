#pragma once
// Image crops for the models: a rotated square/rectangle of the frame resampled to the model's
// input, and the way back from model pixels to frame pixels.

#include <opencv2/core.hpp>

#include <vector>

namespace sv::vision {

// A region of the frame in pixels, TOP-left origin (OpenCV's), rotated by `angle` radians
// (clockwise on screen, since y points down).
struct Region {
    double cx = 0, cy = 0;  // centre
    double width = 0, height = 0;
    double angle = 0;
    bool flip = false;  // mirror the crop horizontally

    // Frame pixel of a point given in crop units (0…1 across the crop).
    cv::Point2d toFrame(double a, double b) const;
};

// Rotation that makes the crop's upward direction point from `from` to `to`.
double uprightAngle(cv::Point2d from, cv::Point2d to);
// Rotation that makes the crop's x axis point from `from` to `to`.
double levelAngle(cv::Point2d from, cv::Point2d to);

// The whole frame centred in a square (letterbox), for the detectors.
Region letterbox(const cv::Mat& frame);

// Samples `region` into an outW × outH RGB tensor (NCHW), pixel values mapped from 0…255 to
// lo…hi. Pixels outside the frame are black.
void cropTensor(const cv::Mat& bgr, const Region& region, int outW, int outH, float lo, float hi,
                std::vector<float>& out);

}  // namespace sv::vision
