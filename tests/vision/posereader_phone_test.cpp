// Phone score: the labels that count and the square around the hands that is classified.
#include "vision/PhoneScore.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using namespace sv;

TEST(PoseReaderPhone, ScoreFromLabels) {
    struct Case {
        std::vector<vision::Classification> labels;
        float score;
    };
    const Case cases[] = {
        {{{"consumer_electronics", 0.6}, {"laptop", 0.5}, {"pen", 0.4}}, 0.0f},  // −0.1 → 0
        {{{"consumer_electronics", 0.7}, {"dog", 0.9}}, 0.7f},
        {{{"consumer_electronics", 0.9}, {"computer_monitor", 0.3}, {"computer_keyboard", 0.5}},
         0.4f},
        {{{"computer", 0.2}, {"consumer_electronics", 0.8}, {"pen", 0.2}}, 0.5f},
        {{{"consumer_electronics", 0.2}, {"consumer_electronics", 0.9}}, 0.2f},  // first one
        {{{"Consumer_Electronics", 0.9}}, 0.0f},                                 // exact match
        {{}, 0.0f},
        {{{"consumer_electronics", std::numeric_limits<double>::quiet_NaN()}}, 0.0f},
    };
    for (const auto& c : cases) EXPECT_NEAR(phoneScore(c.labels), c.score, 1e-6) << c.labels.size();
}

namespace {

const QSizeF kSize(640, 480);  // aspect 4/3: a square 0.28 high is 0.21 wide

vision::HandObservation hand(std::initializer_list<std::tuple<double, double, double>> joints) {
    vision::HandObservation h;
    size_t i = 0;
    for (auto [x, y, c] : joints) h.joints[i++] = {{x, y}, c};
    return h;
}

vision::BodyObservation wrists(double lx, double lc, double rx, double rc) {
    vision::BodyObservation b;
    b[vision::BodyJoint::leftWrist] = {{lx, 0.5}, lc};
    b[vision::BodyJoint::rightWrist] = {{rx, 0.5}, rc};
    return b;
}

void expectRect(const std::optional<vision::Rect>& r, double x, double y, double w, double h) {
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->x, x, 1e-9);
    EXPECT_NEAR(r->y, y, 1e-9);
    EXPECT_NEAR(r->width, w, 1e-9);
    EXPECT_NEAR(r->height, h, 1e-9);
}

}  // namespace

TEST(PoseReaderPhone, RegionAroundTheHands) {
    // One kept joint: the minimum square, 0.28 image heights.
    expectRect(phoneRegion({hand({{0.5, 0.5, 0.31}, {0.9, 0.9, 0.3}})}, {}, kSize), 0.395, 0.36,
               0.21, 0.28);
    // Joints spread 0.3 wide (0.4 in heights): 2.2 times that.
    expectRect(phoneRegion({hand({{0.3, 0.5, 0.9}}), hand({{0.6, 0.5, 0.9}})}, {}, kSize), 0.12,
               0.06, 0.66, 0.88);
}

TEST(PoseReaderPhone, BodyWristsStandInForHands) {
    // No hand joint above 0.3: the first body's wrists above 0.2.
    const auto lowHand = hand({{0.9, 0.9, 0.3}});
    expectRect(
        phoneRegion({lowHand}, {wrists(0.5, 0.21, 0.9, 0.2), wrists(0.1, 0.9, 0.1, 0.9)}, kSize),
        0.395, 0.36, 0.21, 0.28);
    EXPECT_FALSE(phoneRegion({lowHand}, {wrists(0.5, 0.2, 0.5, 0.2)}, kSize));
    EXPECT_FALSE(phoneRegion({}, {}, kSize));
}

TEST(PoseReaderPhone, RegionCutByTheImage) {
    // At a corner the square is cut to a quarter; 0.05 or less left in a direction is nothing.
    expectRect(phoneRegion({hand({{0.0, 0.0, 0.9}})}, {}, kSize), 0, 0, 0.105, 0.14);
    expectRect(phoneRegion({hand({{-0.05, 0.5, 0.9}})}, {}, kSize), 0, 0.36, 0.055, 0.28);
    EXPECT_FALSE(phoneRegion({hand({{-0.06, 0.5, 0.9}})}, {}, kSize));
    EXPECT_FALSE(phoneRegion({hand({{0.5, 1.1, 0.9}})}, {}, kSize));
}
