// The figure's pose model: blending, mirroring, looping eased sampling with cues, side words.
#include "ui/figure/Pose.h"

#include <gtest/gtest.h>

#include <QSet>
#include <cmath>
#include <unordered_set>

using namespace sv;

namespace {

// Names the right side first and the left side later, so a swap that handles one direction, or
// turns its own result back, gives a different sentence.
const QString kRight = QStringLiteral("오른쪽으로 천천히 기울여 왼쪽 옆구리를 늘려요");

// Three keys with distinct neck values so the blend parameter can be read back.
Motion threeKeys() {
    // Each key gives a pose, the seconds to move into it, the seconds to hold it and perhaps a
    // cue. The keys start at 0, 2 and 5, and the loop lasts 2 + 3 + 3 = 8 seconds. The middle key
    // has no cue, to show one being carried.
    return Motion{{
        Key{Pose{.neckSide = 10}, 1, 1, QStringLiteral("하나")},
        Key{Pose{.neckSide = 20}, 2, 1},
        Key{Pose{.neckSide = 30}, 1, 2, QStringLiteral("셋")},
    }};
}

}  // namespace

TEST(FigurePose, RestPosesAndDefaults) {
    EXPECT_EQ(Pose{}, Pose::front);
    EXPECT_EQ(Pose::front.armL, (Limb{14, -32, 0, false}));
    EXPECT_EQ(Pose::side.armR, (Limb{28, 56, 0, false}));
    EXPECT_EQ(Pose::side.spineFlex, 0);
    // Mirroring leaves a rest pose as it is because its arms match and its sideways angles are
    // zero. A zero that turns into -0.0 still compares equal.
    EXPECT_EQ(Pose::front.mirrored(), Pose::front);
    EXPECT_EQ(Pose::side.mirrored(), Pose::side);
}

TEST(FigurePose, LerpBlendsEveryNumberAndSwitchesBehindAtHalf) {
    const Pose a{.spineSide = 0, .retract = 1, .armL = {10, 0, 0, false}};
    const Pose b{.spineSide = 40, .retract = 3, .armL = {30, 20, 10, true}};
    const Pose mid = Pose::lerp(a, b, 0.25);
    // A quarter of the way from 0 to 40 is 10, from 1 to 3 is 1.5, from 10 to 30 is 15 and from 0
    // to 10 is 2.5. The parameter is not clamped, so 1.5 below gives 60.
    EXPECT_DOUBLE_EQ(mid.spineSide, 10);
    EXPECT_DOUBLE_EQ(mid.retract, 1.5);
    EXPECT_DOUBLE_EQ(mid.armL.upper, 15);
    EXPECT_DOUBLE_EQ(mid.armL.hand, 2.5);
    EXPECT_DOUBLE_EQ(Pose::lerp(a, b, 1.5).spineSide, 60);  // extrapolates
    // A flag cannot be blended, so it changes over in one step, and 0.5 itself already belongs to
    // the second pose.
    EXPECT_FALSE(Limb::lerp(a.armL, b.armL, 0.49).behind);
    EXPECT_TRUE(Limb::lerp(a.armL, b.armL, 0.5).behind);
}

TEST(FigurePose, MirrorSwapsSidesAndIsItsOwnInverse) {
    // Nearly every number here is different and none is zero, so a field that is mixed up, skipped
    // or given the wrong sign shows up in the checks.
    const Pose p{.spineSide = 5,
                 .spineFlex = 6,
                 .twist = 7,
                 .neckSide = 8,
                 .neckFlex = 9,
                 .headForward = 0.5,
                 .headTurn = 11,
                 .shrugL = 1,
                 .shrugR = 0.2,
                 .retract = 0.3,
                 .armL = {150, 170, 0, true},
                 .armR = {20, 30, 5, false}};
    const Pose m = p.mirrored();
    EXPECT_EQ(m.spineSide, -5);
    EXPECT_EQ(m.twist, -7);
    EXPECT_EQ(m.neckSide, -8);
    EXPECT_EQ(m.headTurn, -11);
    EXPECT_EQ(m.spineFlex, 6);
    EXPECT_EQ(m.neckFlex, 9);
    EXPECT_EQ(m.headForward, 0.5);
    EXPECT_EQ(m.retract, 0.3);
    EXPECT_EQ(m.shrugL, 0.2);
    EXPECT_EQ(m.shrugR, 1);
    // The arms change places whole, with their angles keeping their sign, since a limb's angle is
    // measured towards its own side of the body. Negating them as well would fold the arms across
    // the trunk.
    EXPECT_EQ(m.armL, p.armR);
    EXPECT_EQ(m.armR, p.armL);
    EXPECT_EQ(m.mirrored(), p);
}

TEST(FigurePose, SamplingEasesLoopsAndCarriesCues) {
    const Motion m = threeKeys();
    EXPECT_DOUBLE_EQ(m.duration(), 8);
    struct Case {
        double t;
        double neck;
        const char* cue;
    };
    // Easing: f = 0.25 gives 0.0625, f = 0.5 gives 0.5, f = 0.75 gives 0.9375.
    const Case cases[] = {
        {0, 30, "하나"},  // start: the last key's pose, blending toward the first
        {0.25, 30 - 20 * 0.0625, "하나"},
        {0.5, 20, "하나"},
        {1, 10, "하나"},  // at r == move the key is already held
        {1.5, 10, "하나"},
        {2.5, 10 + 10 * 0.0625, "하나"},  // key 2 has no cue: keeps the carried one
        {3, 15, "하나"},
        {4.5, 20, "하나"},
        {5.5, 25, "셋"},
        {5.75, 20 + 10 * 0.9375, "셋"},
        {7.9, 30, "셋"},
        {8, 30, "하나"},  // one loop later: the start again
        {8 + 1.5, 10, "하나"},
        {-0.5, 30, "셋"},    // backwards: the last key's hold
        {-6.5, 10, "하나"},  // = 1.5
        {-8 + 5.75, 20 + 10 * 0.9375, "셋"},
    };
    for (const Case& c : cases) {
        // Key 2 starts at 2 and moves for 2 seconds, so t = 2.5 is f = 0.25 and gives 10 + 10 *
        // 0.0625 = 10.625. Negative times wrap into the loop: -0.5 becomes 7.5, inside the last
        // hold.
        const auto s = m.pose(c.t);
        EXPECT_NEAR(s.pose.neckSide, c.neck, 1e-9) << "t = " << c.t;
        // Stops the test here when there is no cue, because the next line dereferences it.
        ASSERT_TRUE(s.cue.has_value()) << "t = " << c.t;
        EXPECT_EQ(*s.cue, QString::fromUtf8(c.cue)) << "t = " << c.t;
    }
}

TEST(FigurePose, LoopPeriodAndBackwardsSamplingAgree) {
    const Motion m = threeKeys();
    const double d = m.duration();
    // The times keep clear of the moments when the cue changes, 0 and 5 seconds into the loop.
    // Neck values are allowed a rounding error after wrapping, but cues are compared exactly and
    // would flip if rounding crossed such a moment.
    for (double t : {0.3, 1.7, 2.9, 4.2, 6.6}) {
        EXPECT_NEAR(m.pose(t).pose.neckSide, m.pose(t + d).pose.neckSide, 1e-9);
        EXPECT_NEAR(m.pose(t).pose.neckSide, m.pose(t - 3 * d).pose.neckSide, 1e-9);
        EXPECT_EQ(m.pose(t).cue, m.pose(t + 5 * d).cue);
        EXPECT_EQ(m.pose(-t).cue, m.pose(d - t).cue);
    }
}

TEST(FigurePose, CuesBeforeTheFirstCueComeFromTheLastKey) {
    const Motion noLastCue{{Key{Pose::front, 1, 1}, Key{Pose::front, 1, 1, QStringLiteral("가")},
                            Key{Pose::front, 1, 1}}};
    // The last key has no cue of its own, so the first key starts with none. The cue of the middle
    // key carries on to the end of the loop, as at 5.5, but not across the seam.
    EXPECT_FALSE(noLastCue.pose(0.5).cue.has_value());
    EXPECT_EQ(noLastCue.pose(2.5).cue, QStringLiteral("가"));
    EXPECT_EQ(noLastCue.pose(5.5).cue, QStringLiteral("가"));
}

TEST(FigurePose, DegenerateMotionsGiveStillPosesWithoutDividingByZero) {
    const Motion empty;
    EXPECT_EQ(empty.duration(), 0);
    // Both keys take no time at all, so the duration is 0 and no remainder by it can be formed.
    // NaN and the infinities in the list below have no place in a loop either, yet must give the
    // same still pose.
    const Motion zero{
        {Key{Pose{.neckSide = 5}, 0, 0, QStringLiteral("앞")}, Key{Pose{.neckSide = 9}, 0, 0}}};
    EXPECT_EQ(zero.duration(), 0);
    for (double t :
         {0.0, 3.0, -2.5, -0.004, 1e12, -1e12, double(NAN), double(INFINITY), -double(INFINITY)}) {
        const auto e = empty.pose(t);
        EXPECT_EQ(e.pose, Pose::front) << t;
        EXPECT_FALSE(e.cue.has_value()) << t;
        // Every zero-length key is passed: the last key's pose with the last cue seen.
        const auto z = zero.pose(t);
        EXPECT_EQ(z.pose.neckSide, 9) << t;
        EXPECT_EQ(z.cue, QStringLiteral("앞")) << t;
    }
    // A loop shorter than 0.01 s still samples inside its keys.
    const Motion tiny{{Key{Pose{.neckSide = 1}, 0, 0.004}, Key{Pose{.neckSide = 2}, 0, 0.001}}};
    // The loop lasts 0.005 seconds, so -0.002 wraps to 0.003, inside the first hold of 0.004, and
    // 0.0045 falls in the second.
    EXPECT_EQ(tiny.pose(-0.002).pose.neckSide, 1);
    EXPECT_EQ(tiny.pose(0.0045).pose.neckSide, 2);
}

TEST(FigurePose, MirroredMotionMirrorsPosesAndSwapsSideWords) {
    const Motion m{
        {Key{Pose{.spineSide = 20, .shrugL = 1}, 1.5, 2, kRight}, Key{Pose::front, 1, 0}}};
    const Motion r = m.mirrored();
    // The entries are indexed below, so a wrong count has to end the test first.
    ASSERT_EQ(r.keys.size(), 2u);
    EXPECT_EQ(r.keys[0].pose, m.keys[0].pose.mirrored());
    EXPECT_EQ(r.keys[0].move, 1.5);
    EXPECT_EQ(r.keys[0].hold, 2);
    EXPECT_EQ(r.keys[0].cue, QStringLiteral("왼쪽으로 천천히 기울여 오른쪽 옆구리를 늘려요"));
    // A key without a cue must stay without one; an empty string would count as a cue and replace
    // the one being carried.
    EXPECT_FALSE(r.keys[1].cue.has_value());
    EXPECT_EQ(r.duration(), m.duration());
}

TEST(FigurePose, SideWordSwap) {
    struct Case {
        QString in, out;
    };
    // Rows with both words, in either order and repeated, catch a swap that changes a word twice.
    // Text without a side word and the null string come back equal, and the last row pins that
    // U+0001 in the input comes out as 왼.
    const Case cases[] = {
        {QStringLiteral("오른손 왼손"), QStringLiteral("왼손 오른손")},
        {QStringLiteral("오른오른왼"), QStringLiteral("왼왼오른")},
        {QStringLiteral("어깨를 내려요"), QStringLiteral("어깨를 내려요")},
        {QString(), QString()},
        {QStringLiteral("a") + QChar(0x0001) + QStringLiteral("b"), QStringLiteral("a왼b")},
    };
    for (const Case& c : cases) EXPECT_EQ(Sidedness::swap(c.in), c.out) << c.in.toStdString();
}

TEST(FigurePose, FocusEqualityAndHashing) {
    EXPECT_EQ(Focus::neckSide(0), Focus::neckSide(-0.0));
    // 0 and -0.0 compare equal but differ in their bits. Equal values must hash alike, or a set
    // could keep both.
    EXPECT_EQ(Focus::neckSide(0).hash(), Focus::neckSide(-0.0).hash());
    EXPECT_NE(Focus::neckSide(1), Focus::side(1));
    EXPECT_NE(Focus::neckSide(1), Focus::neckSide(-1));
    EXPECT_NE(Focus::chest, Focus::upperBack);
    std::unordered_set<Focus> set{Focus::neckSide(1), Focus::neckSide(1), Focus::side(1),
                                  Focus::chest,       Focus::chest,       Focus::jaw};
    // The six entries hold four different values, neckSide(1), side(1), chest and jaw. The same
    // number under another kind counts as a separate focus.
    EXPECT_EQ(set.size(), 4u);
    QSet<Focus> qset{Focus::neckSide(-0.0), Focus::neckSide(0), Focus::eyes};
    EXPECT_EQ(qset.size(), 2);
}
