/*
 * Turns a detector's raw numbers into merged boxes and keypoints. makeAnchors lists grid cell
 * centres, and decode pairs anchor i with logit i and box row i, so the anchors must follow the
 * order of the model's rows. Rows are filtered and converted first, then sorted by score and
 * averaged where they overlap. Nothing is kept between calls.
 */
#include "platform/vision/Detection.h"

#include <algorithm>
#include <cmath>

namespace sv::vision {

float sigmoid(float x) {
    // Keeps std::exp finite: e^80 is about 5.5e34, below the float maximum of about 3.4e38.
    x = std::clamp(x, -80.f, 80.f);
    return 1.f / (1.f + std::exp(-x));
}

std::vector<Anchor> makeAnchors(int inputSize, const std::vector<int>& strides, int perLayer) {
    std::vector<Anchor> anchors;
    for (size_t i = 0; i < strides.size();) {
        size_t j = i;
        while (j < strides.size() && strides[j] == strides[i]) ++j;
        // For inputSize 128, strides {8, 16, 16, 16} and perLayer 2, the first group gives 16 × 16
        // × 2 = 512 anchors and the second 8 × 8 × 6 = 384, 896 in all.
        const int per = int(j - i) * perLayer;
        const int grid = (inputSize + strides[i] - 1) / strides[i];
        for (int y = 0; y < grid; ++y)
            for (int x = 0; x < grid; ++x)
                for (int k = 0; k < per; ++k)
                    anchors.push_back({(x + 0.5f) / grid, (y + 0.5f) / grid});
        i = j;
    }
    return anchors;
}

namespace {

float iouOf(const cv::Rect2f& a, const cv::Rect2f& b) {
    const float inter = (a & b).area();
    const float uni = a.area() + b.area() - inter;
    return uni > 0 ? inter / uni : 0;
}

}  // namespace

std::vector<Detection> decode(const std::vector<Anchor>& anchors, const std::vector<float>& boxes,
                              const std::vector<float>& logits, int keypointCount, float inputSize,
                              float minScore, float iou) {
    const size_t n = anchors.size();
    const size_t stride = 4 + 2 * size_t(keypointCount);
    std::vector<Detection> found;
    if (boxes.size() < n * stride || logits.size() < n) return found;
    for (size_t i = 0; i < n; ++i) {
        const float score = sigmoid(logits[i]);
        // Negated so that a NaN score, which compares false, is dropped too.
        if (!(score >= minScore)) continue;
        const float* r = &boxes[i * stride];
        // Regressors are in input pixels, anchors in fractions: with inputSize 128, r[0] = 12.8
        // puts the centre 0.1 right of the anchor.
        const float cx = r[0] / inputSize + anchors[i].x, cy = r[1] / inputSize + anchors[i].y;
        const float w = r[2] / inputSize, h = r[3] / inputSize;
        if (!(w > 0 && h > 0 && std::isfinite(cx) && std::isfinite(cy))) continue;
        Detection d;
        d.score = score;
        d.box = {cx - w / 2, cy - h / 2, w, h};
        for (int k = 0; k < keypointCount; ++k)
            d.keypoints.push_back(
                {r[4 + 2 * k] / inputSize + anchors[i].x, r[5 + 2 * k] / inputSize + anchors[i].y});
        found.push_back(std::move(d));
    }
    std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.score > b.score; });
    std::vector<Detection> merged;
    std::vector<bool> used(found.size(), false);
    for (size_t i = 0; i < found.size(); ++i) {
        if (used[i]) continue;
        Detection sum = found[i];
        sum.box = {0, 0, 0, 0};
        for (auto& k : sum.keypoints) k = {0, 0};
        float total = 0;
        for (size_t j = i; j < found.size(); ++j) {
            // Overlap is measured against the best box, not the running average. j starts at i, so
            // that box joins its own group (IoU about 1) and total is above zero for iou below 1.
            if (used[j] || iouOf(found[i].box, found[j].box) <= iou) continue;
            used[j] = true;
            const float w = found[j].score;
            total += w;
            sum.box.x += found[j].box.x * w;
            sum.box.y += found[j].box.y * w;
            sum.box.width += found[j].box.width * w;
            sum.box.height += found[j].box.height * w;
            for (size_t k = 0; k < sum.keypoints.size(); ++k)
                sum.keypoints[k] += found[j].keypoints[k] * w;
        }
        sum.box.x /= total;
        sum.box.y /= total;
        sum.box.width /= total;
        sum.box.height /= total;
        for (auto& k : sum.keypoints) k /= total;
        merged.push_back(std::move(sum));
    }
    return merged;
}

}  // namespace sv::vision
