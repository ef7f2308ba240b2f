/*
 * Pins the desk geometry, and the advice drawn from it, to worked numbers. A test builds a
 * DeskSetup, turns it into a DeskGeometry for positions or a DeskReport for checks, tips and a
 * target setup, and compares the result in centimetres or degrees. ArmBandEdge also puts the
 * target back through DeskGeometry, to show that following the advice closes the gap. The Korean
 * texts are compared whole or in part, so a change of wording fails here too.
 */
#include "desk/DeskGeometry.h"
#include "desk/DeskReport.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

// The reference points into r.checks, so the report has to outlive it. For an unknown id
// ADD_FAILURE marks the test as failed but lets it run on, and the static record gives the caller
// something valid to read.
const DeskCheck& check(const DeskReport& r, const QString& id) {
    for (const auto& c : r.checks)
        if (c.id == id) return c;
    static DeskCheck none;
    ADD_FAILURE() << "no check " << id.toStdString();
    return none;
}

std::vector<QString> ids(const DeskReport& r) {
    std::vector<QString> out;
    for (const auto& c : r.checks) out.push_back(c.id);
    return out;
}

// x grows from the sitter towards the desk and y upward from the floor: the hip is at -24, the
// laptop hinge at 34, the feet at height 0.
TEST(DeskGeometry, DefaultRecord) {
    const DeskGeometry g{DeskSetup()};
    EXPECT_NEAR(g.seatTop, 45, 0.01);
    EXPECT_NEAR(g.hip.x, -24, 0.01);
    EXPECT_NEAR(g.hip.y, 54, 0.01);
    EXPECT_NEAR(g.footY, 0, 0.01);
    EXPECT_NEAR(g.legReach, 45, 0.01);
    EXPECT_NEAR(g.feetDangle, 0, 0.01);
    EXPECT_NEAR(g.knee.y, 48, 0.01);
    EXPECT_EQ(g.hunch, 0);
    // The keys lie nearer the sitter than the hinge: 34 - 0.55 * 21.844 is about 21.99.
    EXPECT_NEAR(g.keyboard.x, 34 - 0.55 * 21.844, 0.01);
    EXPECT_NEAR(g.keyboard.y, 75.4, 0.01);
    ASSERT_TRUE(g.laptopHinge);
    EXPECT_NEAR(g.laptopHinge->x, 34, 0.01);
    EXPECT_NEAR(g.laptopHinge->y, 73.6, 0.01);
    EXPECT_EQ(g.camera, *g.laptopTop);
    EXPECT_FALSE(g.monitorTop);
}

// For the default height of 170, natural is 0.252 * 170 + 2.5 = 45.34. The reach is held between
// 42.34 and 61.34, so a seat of 80 leaves a positive feetDangle and a seat of 30 a negative one.
TEST(DeskGeometry, LegReachClampsAndFeet) {
    const double natural = 0.252 * 170 + 2.5;
    DeskSetup high;
    high.seat = 80;
    EXPECT_NEAR(DeskGeometry(high).legReach, natural + 16, 1e-9);
    EXPECT_GT(DeskGeometry(high).feetDangle, 0);
    DeskSetup low;
    low.seat = 30;
    EXPECT_NEAR(DeskGeometry(low).legReach, natural - 3, 1e-9);
    EXPECT_LT(DeskGeometry(low).feetDangle, 0);
    // Dangling feet hang exactly 3 cm inside the band, more above it, less below.
    DeskSetup d;
    // The three seats are 43.34, 55.34 and 30.34. The second is under the 61.34 cap of the default
    // feet and still gives more than 3, so the band for dangling feet ends lower.
    d.feet = Feet::dangle;
    d.seat = natural - 2;
    EXPECT_NEAR(DeskGeometry(d).feetDangle, 3, 1e-9);
    d.seat = natural + 10;
    EXPECT_GT(DeskGeometry(d).feetDangle, 3);
    d.seat = natural - 15;
    EXPECT_LT(DeskGeometry(d).feetDangle, 3);
}

// No slump, a tiny one and a negative one give exactly 0. A slump of 5 brings the eye down by 5,
// and one of 200 stops at a hunch of 1.4.
TEST(DeskGeometry, HunchFromSlump) {
    DeskSetup s;
    for (std::optional<double> slump :
         {std::optional<double>(), std::optional<double>(0.05), std::optional<double>(-3)}) {
        s.slump = slump;
        EXPECT_EQ(DeskGeometry(s).hunch, 0);
    }
    s.slump = 5;
    const DeskGeometry g(s);
    EXPECT_GT(g.hunch, 0);
    EXPECT_NEAR(DeskGeometry(DeskSetup()).eye.y - g.eye.y, 5, 0.01);
    s.slump = 200;
    EXPECT_NEAR(DeskGeometry(s).hunch, 1.4, 1e-5);
}

TEST(DeskGeometry, ArmTurnAndLaptopMonitor) {
    DeskSetup far;
    far.kind = DeskKind::laptop;
    far.depth = 75;
    far.gap = 45;
    const DeskGeometry g(far);
    EXPECT_LT(g.hand.x, g.keyboard.x);  // the straight arm stops short of the keys
    // Every kind gets the same sideways offset of 30, but turn() may react to it only where
    // desk::lateral says so.
    for (DeskKind k : desk::allKinds()) {
        DeskSetup s = DeskSetup().switched(k);
        s.offset = 30;
        EXPECT_EQ(DeskGeometry(s).turn() > 0, desk::lateral(k));
    }
    DeskSetup lm = DeskSetup().switched(DeskKind::laptopMonitor);
    lm.depth = 40;
    // Between depths 40 and 70 the hinge moves by 16, from 30 to 46, so it does not keep a fixed
    // distance from the depth.
    EXPECT_EQ(DeskGeometry(lm).laptopHinge->x, 30);
    lm.depth = 70;
    EXPECT_EQ(DeskGeometry(lm).laptopHinge->x, 46);
    DeskSetup st = DeskSetup().switched(DeskKind::standing);
    const DeskGeometry sg(st);
    // Standing has no seat, so seat and leg reach are 0, and the knee height comes from the body
    // alone: 0.285 * 170 = 48.45.
    EXPECT_EQ(sg.seatTop, 0);
    EXPECT_EQ(sg.legReach, 0);
    EXPECT_NEAR(sg.knee.y, 0.285 * 170, 1e-9);
}

TEST(DeskReport, DefaultRecord) {
    const DeskReport r{DeskSetup()};
    ASSERT_EQ(r.checks.size(), 7u);
    const auto& h = check(r, "height");
    EXPECT_EQ(h.status, DeskCheck::Status::bad);
    EXPECT_EQ(h.value, QStringLiteral("위끝이 눈보다 29센티 아래"));
    EXPECT_EQ(check(r, "gaze").status, DeskCheck::Status::bad);
    EXPECT_EQ(check(r, "gaze").value, QStringLiteral("아래로 35도"));
    EXPECT_EQ(check(r, "distance").status, DeskCheck::Status::good);
    EXPECT_EQ(check(r, "distance").value, QStringLiteral("65센티"));
    EXPECT_EQ(check(r, "tilt").status, DeskCheck::Status::good);
    EXPECT_EQ(check(r, "tilt").value, QStringLiteral("덮개 110도 · 추천 110도"));
    EXPECT_EQ(check(r, "arm").status, DeskCheck::Status::warn);
    EXPECT_EQ(check(r, "arm").value, QStringLiteral("키보드가 팔꿈치보다 7센티 위"));
    EXPECT_EQ(check(r, "feet").value, QStringLiteral("발이 바닥에 닿아요"));
    EXPECT_EQ(check(r, "back").value, QStringLiteral("곧게 앉음"));
    ASSERT_EQ(r.tips.size(), 3u);
    // The keys are 7 above the elbow and the aim is about 1 below it, hence 8 up: the seat goes
    // from 45 to 53. That lifts the feet by the same 8, which the footrest makes up.
    EXPECT_EQ(r.tips[0], QStringLiteral("의자를 8센티 올려요"));
    EXPECT_EQ(r.tips[1], QStringLiteral("발 아래에 8센티 발받침을 놓아요"));
    EXPECT_EQ(r.tips[2], QStringLiteral("노트북만으로는 팔과 눈높이를 같이 맞출 수 없어요. "
                                        "거치대로 34센티 올리고 키보드를 따로 써요"));
    EXPECT_EQ(r.target.seat, 53);
    EXPECT_EQ(r.target.footrest, 8);
    EXPECT_EQ(r.target.feet, Feet::footrest);
    EXPECT_EQ(r.suggest, DeskKind::laptopStand);
    // A laptop alone has no turn check, and status() then gives an empty result rather than a good
    // one.
    EXPECT_FALSE(r.status("turn"));
}

TEST(DeskReport, SofaAndStanding) {
    const DeskReport sofa{DeskSetup().switched(DeskKind::sofa)};
    EXPECT_EQ(sofa.checks.size(), 6u);
    EXPECT_EQ(check(sofa, "back").status, DeskCheck::Status::warn);
    EXPECT_EQ(check(sofa, "back").value, QStringLiteral("뒤로 18도"));
    ASSERT_GE(sofa.tips.size(), 2u);
    EXPECT_EQ(sofa.tips.front(), QStringLiteral("등을 너무 기대지 말고 허리 뒤에 쿠션을 받쳐요"));
    EXPECT_NE(
        std::find(
            sofa.tips.begin(), sofa.tips.end(),
            QStringLiteral(
                "소파에서는 화면을 눈높이로 올릴 수 없어요. 오래 쓸 때는 책상에서 거치대를 써요")),
        sofa.tips.end());
    EXPECT_EQ(sofa.target.recline, 8);
    EXPECT_EQ(sofa.suggest, DeskKind::laptopStand);

    const std::vector<QString> expected = {"height", "gaze", "distance", "tilt", "arm"};
    // The advice changes with the desk height, so three are tried. None may speak of a chair, a
    // footrest or a cushion, which standing has no use for.
    for (double desk : {70.0, 100.0, 130.0}) {
        DeskSetup st = DeskSetup().switched(DeskKind::standing);
        st.desk = desk;
        const DeskReport r(st);
        EXPECT_EQ(ids(r), expected);
        for (const QString& tip : r.tips) {
            EXPECT_FALSE(tip.startsWith(QStringLiteral("의자"))) << tip.toStdString();
            EXPECT_FALSE(tip.contains(QStringLiteral("발받침"))) << tip.toStdString();
            EXPECT_FALSE(tip.contains(QStringLiteral("방석"))) << tip.toStdString();
        }
    }
}

TEST(DeskReport, CheckCountsPerKind) {
    // Standing has the five checks listed in the test above. The default laptop adds feet and back
    // to make seven, and dualMonitor counts turn among its eight.
    const std::pair<DeskKind, size_t> counts[] = {
        {DeskKind::laptop, 7},      {DeskKind::laptopStand, 7},   {DeskKind::monitor, 8},
        {DeskKind::dualMonitor, 8}, {DeskKind::laptopMonitor, 8}, {DeskKind::standing, 5},
        {DeskKind::cafe, 7},        {DeskKind::sofa, 6}};
    for (auto [k, n] : counts)
        EXPECT_EQ(DeskReport(DeskSetup().switched(k)).checks.size(), n)
            << desk::title(k).toStdString();
}

// A slump of 6 lowers the eye, yet tips and values must equal those of the upright record, and the
// target carries no slump.
TEST(DeskReport, SlumpIsNotJudged) {
    DeskSetup s = DeskSetup().switched(DeskKind::monitor);
    const DeskReport plain(s);
    s.slump = 6;
    const DeskReport slumped(s);
    EXPECT_EQ(plain.tips, slumped.tips);
    for (size_t i = 0; i < plain.checks.size(); ++i)
        EXPECT_EQ(plain.checks[i].value, slumped.checks[i].value);
    EXPECT_FALSE(slumped.target.slump);
}

TEST(DeskReport, SeatAtTopGetsDeskTip) {
    DeskSetup s = DeskSetup().switched(DeskKind::monitor);
    // The seat is already at its highest, and the keys on a desk of 95 are still too high. With no
    // room to raise the chair, the advice turns to the desk.
    s.seat = 65;
    s.desk = 95;
    const DeskReport r(s);
    EXPECT_EQ(r.target.seat, 65);
    for (const QString& tip : r.tips) EXPECT_FALSE(tip.startsWith(QStringLiteral("의자를")));
    EXPECT_NE(std::find(r.tips.begin(), r.tips.end(),
                        QStringLiteral("책상이 높아요. 키보드 받침을 달거나 낮은 책상을 권해요")),
              r.tips.end());
}

TEST(DeskReport, ArmBandEdge) {
    DeskSetup s = DeskSetup().switched(DeskKind::monitor);
    const double gap = DeskGeometry(s).elbowGap();
    // Moving the desk by this difference sets the gap to 3 less 1e-9, a hair inside the band, so
    // that rounding cannot tip it over.
    s.desk += 3 - 1e-9 - gap;  // keys 3 cm above the relaxed elbow
    const DeskReport at(s);
    EXPECT_EQ(check(at, "arm").status, DeskCheck::Status::good);
    EXPECT_EQ(at.target.seat, s.seat);
    s.desk += 0.02;
    // At a gap of 3.02 the target aims for about -1, not for the edge of the band, which takes
    // some 4 cm of seat. The tolerance of 0.6 leaves room for a rounded seat.
    const DeskReport above(s);
    EXPECT_EQ(check(above, "arm").status, DeskCheck::Status::warn);
    EXPECT_GT(above.target.seat, s.seat + 2);
    EXPECT_TRUE(above.tips[0].startsWith(QStringLiteral("의자를 ")));
    EXPECT_NEAR(DeskGeometry(above.target).elbowGap(), -1, 0.6);
}

TEST(DeskReport, GapAtItsBoundStaysWithoutTip) {
    DeskSetup s;
    // A gap of 4 cannot get smaller, so the target keeps it. The tip to sit closer is held back
    // although the distance is not good.
    s.gap = 4;
    s.depth = 75;
    const DeskReport r(s);
    EXPECT_NE(check(r, "distance").status, DeskCheck::Status::good);
    EXPECT_EQ(r.target.gap, 4);
    for (const QString& t : r.tips) EXPECT_FALSE(t.contains(QStringLiteral("당겨 앉아요")));
}

TEST(DeskReport, DualMonitorTurn) {
    DeskSetup s = DeskSetup().switched(DeskKind::dualMonitor);
    // With the screen at index 1 as the main one, the head turns about 19 degrees. The target
    // offset of -28 brings that screen in front of the body, as the last tip says.
    s.primary = 1;
    const DeskReport r(s);
    EXPECT_EQ(check(r, "turn").status, DeskCheck::Status::warn);
    EXPECT_NEAR(DeskGeometry(s).turn(), 19, 1);
    EXPECT_EQ(r.target.offset, -28);
    EXPECT_EQ(r.tips.back(), QStringLiteral("주로 보는 모니터를 몸 정면으로 옮겨요"));
}

TEST(DeskReport, ScoreAndStatus) {
    DeskReport r{DeskSetup()};
    r.checks.clear();
    // Without checks the score is 0 instead of a division by zero, while allGood() holds because
    // nothing speaks against it.
    EXPECT_EQ(r.score(), 0);
    EXPECT_TRUE(r.allGood());
    for (int i = 0; i < 5; ++i) r.checks.push_back({"g", "", "", "", "", DeskCheck::Status::good});
    for (int i = 0; i < 3; ++i) r.checks.push_back({"w", "", "", "", "", DeskCheck::Status::warn});
    // A good check counts 1 and a warning one half: (5 + 3 * 0.5) / 8 = 0.8125.
    EXPECT_DOUBLE_EQ(r.score(), 0.8125);
    EXPECT_FALSE(r.allGood());
    EXPECT_EQ(r.status("w"), DeskCheck::Status::warn);
}

TEST(DeskReport, ExtremeRecordsWriteNoNan) {
    std::vector<DeskSetup> extremes;
    for (DeskKind k : desk::allKinds()) {
        // Values near zero, huge and negative go into lengths and angles together, to provoke
        // divisions by almost nothing and results out of range.
        for (double v : {1e-9, 1e9, -1e9}) {
            DeskSetup s = DeskSetup().switched(k);
            s.seat = s.desk = s.depth = s.stand = s.gap = v;
            s.lid = s.tilt = s.recline = v;
            extremes.push_back(s);
        }
        DeskSetup tiny = DeskSetup().switched(k);
        tiny.height = 0.001;
        tiny.monitorSize = 0.001;
        tiny.laptopSize = 0.001;
        extremes.push_back(tiny);
    }
    for (const DeskSetup& s : extremes) {
        const DeskReport r(s);
        for (const auto& c : r.checks) {
            // A NaN or an infinity that gets as far as a text shows up under its printed name, so
            // searching the strings covers the numbers behind them.
            EXPECT_FALSE(c.value.contains("nan", Qt::CaseInsensitive)) << c.value.toStdString();
            EXPECT_FALSE(c.value.contains("inf", Qt::CaseInsensitive)) << c.value.toStdString();
        }
        for (const QString& t : r.tips) EXPECT_FALSE(t.contains("nan", Qt::CaseInsensitive));
    }
}

}  // namespace
}  // namespace sv
