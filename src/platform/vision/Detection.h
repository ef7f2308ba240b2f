#pragma once
// Single-shot detector decoding: anchors, box and keypoint decoding, weighted suppression.

#include <opencv2/core.hpp>

#include <vector>

namespace sv::vision {

struct Anchor {
    float x, y;  // centre, 0…1 of the detector input
};

// Anchors of one fixed-size-anchor detector: consecutive equal strides share a grid, with
// `perLayer` anchors per cell for each of them.
std::vector<Anchor> makeAnchors(int inputSize, const std::vector<int>& strides, int perLayer = 2);

struct Detection {
    float score = 0;
    cv::Rect2f box;                      // 0…1 of the detector input, top-left origin
    std::vector<cv::Point2f> keypoints;  // 0…1 of the detector input
};

// Decodes raw regressors [n × stride] and logits [n] into detections above `minScore`,
// then merges overlapping ones (IoU above `iou`) into score-weighted averages, best first.
std::vector<Detection> decode(const std::vector<Anchor>& anchors, const std::vector<float>& boxes,
                              const std::vector<float>& logits, int keypointCount, float inputSize,
                              float minScore, float iou);

float sigmoid(float x);

}  // namespace sv::vision
