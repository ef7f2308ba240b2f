// Person-mask scans on small synthetic masks. Background bytes are 127 and person bytes 128
// (the threshold), and every row carries padding bytes of 255 so a scan that ignores the row
// stride reads person where there is none.
#include "vision/MaskScan.h"

#include <gtest/gtest.h>
#include <limits>
#include <vector>

using namespace sv;

namespace {

struct Mask {
    static constexpr int kPad = 3;
    Mask(int w, int h) : w(w), h(h), px(size_t((w + kPad) * h), 127) {
        for (int r = 0; r < h; ++r)
            for (int p = 0; p < kPad; ++p) px[size_t(r * (w + kPad) + w + p)] = 255;
    }
    // Columns c0…c1 and rows r0…r1, inclusive; row 0 at the top.
    Mask& fill(int c0, int r0, int c1, int r1, std::uint8_t v = 128) {
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c) px[size_t(r * (w + kPad) + c)] = v;
        return *this;
    }
    Mask& clear(int c0, int r0, int c1, int r1) { return fill(c0, r0, c1, r1, 127); }
    MaskView view() const { return {px.data(), w, h, w + kPad}; }
    int w, h;
    std::vector<std::uint8_t> px;
};

const QSizeF kFrame(640, 480);

double colX(int wm, double c) { return 640.0 * (c + 0.5) / wm; }
double rowY(int hm, double r) { return 480.0 * (1.0 - (r + 0.5) / hm); }

// Face over columns 40…59, rows 10…40 of a 100×100 mask (chin row 40), a neck down to row 49
// and shoulders from column 15 to 84 below.
Mask upperBody() {
    Mask m(100, 100);
    m.fill(40, 10, 59, 39).fill(45, 40, 54, 49).fill(15, 50, 84, 99);
    return m;
}
const QRectF kFace(0.4, 0.6, 0.2, 0.3);

}  // namespace

TEST(PoseReaderMask, ShouldersAndTorsoOfAnUpperBody) {
    const Mask m = upperBody();
    const auto s = scanShoulders(m.view(), kFace, kFrame);
    ASSERT_TRUE(s.top);
    // Probes at 50 ∓ 18, 22, 26, 30 columns all meet the shoulders on row 50.
    EXPECT_DOUBLE_EQ(s.top->right.x(), colX(100, 26.0));
    EXPECT_DOUBLE_EQ(s.top->left.x(), colX(100, 74.0));
    EXPECT_DOUBLE_EQ(s.top->right.y(), rowY(100, 50));
    EXPECT_DOUBLE_EQ(s.top->left.y(), rowY(100, 50));
    ASSERT_TRUE(s.width && s.widthY);
    EXPECT_DOUBLE_EQ(*s.width, 640.0 * 69 / 100);  // hi − lo, not hi − lo + 1
    EXPECT_DOUBLE_EQ(*s.widthY, rowY(100, 50));
}

TEST(PoseReaderMask, ShoulderProbesNeedTwoFactors) {
    struct Case {
        const char* name;
        int bodyLo, bodyHi;                             // shoulder columns
        std::vector<std::pair<int, int>> personAtChin;  // columns hit at the chin row
        bool top;
        double rightCol, leftCol;  // mean probe columns when found
    };
    const std::vector<Case> cases = {
        {"only the 0.9 factor meets the body", 30, 70, {}, false, 0, 0},
        {"two factors", 26, 74, {}, true, 30, 70},
        {"hair at a left probe skips that factor", 15, 84, {{32, 32}}, true, 24, 76},
        {"a failing right probe skips its left one too",
         15,
         84,
         {{32, 32}, {72, 72}},
         true,
         22,
         78},
    };
    for (const auto& c : cases) {
        Mask m(100, 100);
        m.fill(40, 10, 59, 39).fill(45, 40, 54, 49).fill(c.bodyLo, 50, c.bodyHi, 99);
        for (auto [a, b] : c.personAtChin) m.fill(a, 40, b, 40);
        const auto s = scanShoulders(m.view(), kFace, kFrame);
        ASSERT_EQ(bool(s.top), c.top) << c.name;
        if (c.top) {
            EXPECT_NEAR(s.top->right.x(), colX(100, c.rightCol), 1e-9) << c.name;
            EXPECT_NEAR(s.top->left.x(), colX(100, c.leftCol), 1e-9) << c.name;
        }
    }
}

TEST(PoseReaderMask, ChinRowNearTheBottomGivesNothing) {
    // Chin rows 96 (= Hm − 4) and below are too low; 95 is still read.
    for (int chin : {95, 96, 99}) {
        Mask m(100, 100);
        m.fill(40, 0, 59, chin - 1).fill(0, chin + 1 < 100 ? chin + 1 : 99, 99, 99);
        m.clear(0, chin, 99, chin);
        const QRectF face(0.4, (100.0 - chin - 0.5) / 100.0, 0.2, 0.3);
        const auto s = scanShoulders(m.view(), face, kFrame);
        EXPECT_EQ(bool(s.top), chin == 95) << chin;
        EXPECT_FALSE(s.width) << chin;
    }
}

TEST(PoseReaderMask, TorsoWidthAcceptance) {
    // 128×128 mask, face 16 columns wide centred on column 64, chin row 32, scan to row 89.
    // The centre column is person on `runs` rows from the chin; the first `wideAt` of them are
    // an 8-column neck, the rest the body from `lo` to `hi`.
    struct Case {
        int runs, wideAt, lo, hi;
        bool width;
    };
    const Case cases[] = {
        {24, 20, 44, 84, true},  // 24 runs: index 20 is the last allowed (24 − 24/8 = 21)
        {24, 21, 44, 84, false}, {40, 34, 44, 84, true},  // 40 runs: the limit is 40 − 5 = 35
        {40, 35, 44, 84, false}, {8, 2, 44, 84, false},   // 8 runs are too few
        {9, 2, 44, 84, true},    {20, 5, 0, 84, false},   // touches the left edge
        {20, 5, 44, 127, false},                          // touches the right edge
        {20, 5, 50, 78, false},  // 28 columns is not wider than 1.8 faces (28.8)
        {20, 5, 50, 79, true},
    };
    const QRectF face(0.4375, 0.75, 0.125, 0.25);
    for (const auto& c : cases) {
        Mask m(128, 128);
        m.fill(60, 32, 68, 32 + c.wideAt - 1).fill(c.lo, 32 + c.wideAt, c.hi, 32 + c.runs - 1);
        const auto s = scanShoulders(m.view(), face, kFrame);
        ASSERT_EQ(bool(s.width), c.width)
            << c.runs << "/" << c.wideAt << "/" << c.lo << "-" << c.hi;
        EXPECT_EQ(bool(s.widthY), c.width);
        if (c.width) {
            EXPECT_DOUBLE_EQ(*s.width, 640.0 * (c.hi - c.lo) / 128);
            EXPECT_DOUBLE_EQ(*s.widthY, rowY(128, 32 + c.wideAt));
        }
    }
}

TEST(PoseReaderMask, TorsoNeedsTenScanRows) {
    // A face so short that the scan reaches only 8 rows below the chin.
    Mask m = upperBody();
    const auto s = scanShoulders(m.view(), QRectF(0.4, 0.6, 0.2, 0.05), kFrame);
    EXPECT_FALSE(s.width);
    EXPECT_TRUE(s.top);
}

TEST(PoseReaderMask, RaisedHands) {
    // 128×128 mask, face columns 48…80 (g = 11.2 columns), chin row 64, face 32 rows high:
    // the right hand is searched in columns 0…35, the left in 91…127, rows above 48.
    const QRectF face(0.375, 0.5, 0.25, 0.25);
    struct Case {
        const char* name;
        int c0, r0, c1, r1;
        bool right, left;
        int s, row;  // expected run start and row
    };
    const Case cases[] = {
        {"hand high on the image left", 10, 47, 14, 60, true, false, 10, 47},
        {"exactly half a face above the chin", 10, 48, 14, 60, false, false, 0, 0},
        {"two pixels are not a run", 10, 20, 11, 60, false, false, 0, 0},
        {"hand high on the image right", 100, 30, 104, 40, false, true, 100, 30},
        {"beside the face, inside the margin", 36, 10, 47, 60, false, false, 0, 0},
        {"last columns of the right region", 33, 10, 40, 60, true, false, 33, 10},
    };
    for (const auto& c : cases) {
        Mask m(128, 128);
        m.fill(48, 32, 80, 63).fill(c.c0, c.r0, c.c1, c.r1);
        const auto h = scanRaisedHands(m.view(), face, kFrame);
        ASSERT_EQ(bool(h.right), c.right) << c.name;
        ASSERT_EQ(bool(h.left), c.left) << c.name;
        const auto& p = c.right ? h.right : h.left;
        if (p) {
            EXPECT_DOUBLE_EQ(p->x(), 640.0 * (c.s + 1.5) / 128) << c.name;
            EXPECT_DOUBLE_EQ(p->y(), rowY(128, c.row)) << c.name;
        }
    }
}

TEST(PoseReaderMask, RaisedHandRegionsAtTheImageEdges) {
    // Region edges: xe = int(minX·Wm − g) needs 4 columns; Wm − xs needs more than 3.
    struct Case {
        double x;  // face box left edge; width 0.25 (g = 11.2)
        bool right, left;
    };
    const Case cases[] = {
        {0.12265625, true, true},   // xe = 4, xs = 58
        {0.11484375, false, true},  // xe = 3
        {0.63515625, true, true},   // xs = 124
        {0.64296875, true, false},  // xs = 125
    };
    for (const auto& c : cases) {
        Mask m(128, 128);
        m.fill(0, 5, 2, 20).fill(124, 5, 127, 20);
        const auto h = scanRaisedHands(m.view(), QRectF(c.x, 0.5, 0.25, 0.25), kFrame);
        EXPECT_EQ(bool(h.right), c.right) << c.x;
        EXPECT_EQ(bool(h.left), c.left) << c.x;
    }
}

TEST(PoseReaderMask, RaisedHandsNeedAChinRowOfFiveOrMore) {
    Mask m(100, 100);
    m.fill(0, 0, 99, 99);
    for (auto [minY, found] : {std::pair{0.955, false}, {0.945, true}}) {
        // Chin rows 4 and 5; the face is one row high so any run above counts.
        const auto h = scanRaisedHands(m.view(), QRectF(0.4, minY, 0.2, 0.01), kFrame);
        EXPECT_EQ(bool(h.right), found) << minY;
        EXPECT_EQ(bool(h.left), found) << minY;
    }
}

TEST(PoseReaderMask, UnreadableMaskGivesNothing) {
    const MaskView none{nullptr, 100, 100, 100};
    EXPECT_FALSE(scanShoulders(none, kFace, kFrame).top);
    EXPECT_FALSE(scanShoulders(none, kFace, kFrame).width);
    EXPECT_FALSE(scanRaisedHands(none, kFace, kFrame).left);
    EXPECT_FALSE(scanSide(none, {100, 100}, kFrame).headWidth);
}

// Side view on a 100×80 mask shown in a 200×160 frame (2 pixels per mask cell): a head at
// columns 40…59, rows 10…29, a body from column 20 to 79 below.
namespace {
const QSizeF kSide(200, 160);
QPointF atCell(double c, double r) { return {2 * (c + 0.5), 160 - 2 * (r + 0.5)}; }
double sideY(int row) { return 160 - 2 * (row + 0.5); }
}  // namespace

TEST(PoseReaderMask, SideHeadTorsoAndBand) {
    Mask m(100, 80);
    m.fill(40, 10, 59, 29).fill(20, 30, 79, 79);
    m.fill(15, 40, 85, 40).fill(15, 45, 85, 45);  // arms out on rows 40 and 45
    const auto s = scanSide(m.view(), atCell(50, 20), kSide);
    ASSERT_TRUE(s.headWidth);
    EXPECT_DOUBLE_EQ(*s.headWidth, 40);
    // Torso row 20 + 1.6·40/2 = 52.
    ASSERT_TRUE(s.torso);
    EXPECT_DOUBLE_EQ(s.torso->lo, 40);
    EXPECT_DOUBLE_EQ(s.torso->hi, 160);
    EXPECT_DOUBLE_EQ(s.torso->y, sideY(52));
    EXPECT_FALSE(s.torso->clipped);
    // Band rows 34…50; row 45 is as wide as row 40, so row 40 stays.
    ASSERT_TRUE(s.band);
    EXPECT_DOUBLE_EQ(s.band->lo, 30);
    EXPECT_DOUBLE_EQ(s.band->loY, sideY(40));
    EXPECT_DOUBLE_EQ(s.band->hi, 172);
    EXPECT_DOUBLE_EQ(s.band->hiY, sideY(40));
}

TEST(PoseReaderMask, SideTorsoEdges) {
    struct Case {
        const char* name;
        int rows;              // mask height
        int torsoLo, torsoHi;  // body columns
        bool torso;
        bool clipped;
        int torsoRow;
    };
    const Case cases[] = {
        // Head row 20, torso 32 rows down: pulled up to the second-to-last row only when
        // 1.2 head widths (24 rows) still fit.
        {"pulled up", 46, 20, 79, true, false, 44},
        {"too short to pull up", 45, 20, 79, false, false, 0},
        {"touching column 0", 80, 0, 79, true, true, 52},
        {"touching the last column", 80, 20, 99, true, true, 52},
    };
    for (const auto& c : cases) {
        Mask m(100, c.rows);
        m.fill(40, 10, 59, 29).fill(c.torsoLo, 30, c.torsoHi, c.rows - 1);
        const QSizeF frame(200, 2 * c.rows);
        const QPointF head(101, 2 * c.rows - 41);
        const auto s = scanSide(m.view(), head, frame);
        ASSERT_TRUE(s.headWidth) << c.name;
        ASSERT_EQ(bool(s.torso), c.torso) << c.name;
        if (c.torso) {
            EXPECT_EQ(s.torso->clipped, c.clipped) << c.name;
            EXPECT_DOUBLE_EQ(s.torso->y, 2 * c.rows - 2 * (c.torsoRow + 0.5)) << c.name;
        }
    }
}

TEST(PoseReaderMask, SideSearchReachesAFifthOfTheWidth) {
    // The head row holds one run 19 or 20 columns right of the head point; mw / 5 − 1 = 19.
    for (auto [offset, found] : {std::pair{19, true}, {20, false}}) {
        Mask m(100, 80);
        m.fill(50 + offset, 20, 50 + offset + 9, 20);
        const auto s = scanSide(m.view(), atCell(50, 20), kSide);
        EXPECT_EQ(bool(s.headWidth), found) << offset;
    }
    // Left is looked at before right: equal distances pick the run on the left.
    Mask m(100, 80);
    m.fill(40, 10, 47, 29).fill(53, 10, 70, 29);
    const auto s = scanSide(m.view(), atCell(50, 20), kSide);
    ASSERT_TRUE(s.headWidth);
    EXPECT_DOUBLE_EQ(*s.headWidth, 16);
}

TEST(PoseReaderMask, SideNarrowHeadOrEmptyBand) {
    // Two mask cells (4 pixels) of head leave everything to the estimate.
    Mask narrow(100, 80);
    narrow.fill(49, 10, 50, 29).fill(20, 30, 79, 79);
    const auto n = scanSide(narrow.view(), atCell(50, 20), kSide);
    EXPECT_FALSE(n.headWidth);
    EXPECT_FALSE(n.torso);
    EXPECT_FALSE(n.band);

    // Nothing within reach on the band rows (34…50), a body at the torso row.
    Mask gap(100, 80);
    gap.fill(40, 10, 59, 29).fill(20, 52, 79, 79);
    const auto g = scanSide(gap.view(), atCell(50, 20), kSide);
    EXPECT_TRUE(g.torso);
    EXPECT_FALSE(g.band);

    // Masks under 5 columns are not read.
    Mask thin(4, 80);
    thin.fill(0, 0, 3, 79);
    EXPECT_FALSE(scanSide(thin.view(), {4, 80}, QSizeF(8, 160)).headWidth);
}

TEST(PoseReaderMask, SideHeadOutsideTheFrameIsLimitedToTheMask) {
    Mask m(100, 80);
    m.fill(0, 70, 9, 79);
    const auto s = scanSide(m.view(), {-500, -900}, kSide);
    ASSERT_TRUE(s.headWidth);
    EXPECT_DOUBLE_EQ(*s.headWidth, 20);
}

TEST(PoseReaderMask, FaceBoxesOutsideAnyIntegerGiveNothing) {
    // Far outside what a detector reports: no crash, no reading.
    Mask m(100, 100);
    m.fill(0, 0, 99, 99);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const QRectF& face : {QRectF(1e12, -1e12, 1e12, 1e12), QRectF(-1e12, 0.5, 1e13, 1e13),
                               QRectF(0.4, 0.5, nan, 0.2), QRectF(nan, nan, 0.2, 0.2)}) {
        const auto s = scanShoulders(m.view(), face, kFrame);
        EXPECT_FALSE(s.top || s.width);
        const auto h = scanRaisedHands(m.view(), face, kFrame);
        EXPECT_FALSE(h.left || h.right);
    }
    EXPECT_FALSE(scanSide(m.view(), {nan, 10}, kFrame).headWidth);
}
