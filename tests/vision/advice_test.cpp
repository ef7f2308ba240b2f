/*
 * Checks how SetupAdvice turns viewing geometry into a list of advice items for its two modes,
 * laptop and stand. The table tests hand ready-made quantities to build() and look items up by id,
 * so they pin the thresholds, the rounding and the Korean texts without a camera frame. Later
 * tests start one step earlier: frameFor() makes a synthetic Measurement, measure() derives the
 * quantities from it, and make() goes from the frame to advice in one call. An absent lid reading
 * or elbow gap is an empty optional, and the expected items show an unknown status, general advice
 * or a simpler value instead.
 */
#include "vision/Geometry.h"
#include "vision/SetupAdvice.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace sv {
namespace {

using Mode = SetupAdvice::Mode;
using Status = SetupAdvice::Status;
using Q = SetupAdvice::Quantities;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Returns a copy, so callers may pass a temporary SetupAdvice and bind the result to a const
// reference: the copy lives as long as the reference, while the advice is gone after the
// statement. A missing id records a failure and yields a default item, so the test goes on.
SetupAdvice::Item item(const SetupAdvice& a, const QString& id) {
    for (const auto& i : a.items)
        if (i.id == id) return i;
    SetupAdvice::Item none;
    ADD_FAILURE() << "no item " << id.toStdString();
    return none;
}

// Q is filled by position: distance, sight angle, lid angle, eye above the screen top, eye above
// the desk, elbow gap. The four empty values are those that need a lid.
Q lidless(double dist, double angle = 5) { return Q{dist, angle, {}, {}, {}, {}}; }
// Takes the lid first and the distance last, unlike Q's own order. The default distance of 60 is
// in the good range, and the fixed 80.0 is the eye height that the chair's value shows.
Q withLid(double lid, double angle, double E, std::optional<double> gap = {}, double dist = 60) {
    return Q{dist, angle, lid, E, 80.0, gap};
}

// The order of the items matters as well as their presence: stand mode puts the height before the
// angle. On a laptop the height is a note without a step number, and it appears only with a lid.
TEST(SetupAdviceTest, ItemsAndStepsPerMode) {
    struct Case {
        const char* name;
        Q q;
        Mode mode;
        std::vector<QString> ids;
        std::vector<std::optional<int>> steps;
    } cases[] = {
        {"laptop, no lid", lidless(60), Mode::laptop, {"chair", "angle", "distance"}, {1, 2, 3}},
        {"laptop, lid",
         withLid(110, 5, 3),
         Mode::laptop,
         {"chair", "angle", "distance", "height"},
         {1, 2, 3, std::nullopt}},
        {"stand, no lid",
         lidless(60),
         Mode::stand,
         {"chair", "height", "angle", "distance"},
         {1, 2, 3, 4}},
        {"stand, lid",
         withLid(110, 5, 3),
         Mode::stand,
         {"chair", "height", "angle", "distance"},
         {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        const SetupAdvice a = SetupAdvice::build(c.q, c.mode);
        std::vector<QString> ids;
        std::vector<std::optional<int>> steps;
        for (const auto& i : a.items) ids.push_back(i.id), steps.push_back(i.step);
        EXPECT_EQ(ids, c.ids) << c.name;
        EXPECT_EQ(steps, c.steps) << c.name;
    }
}

TEST(SetupAdviceTest, LaptopWithoutLidSensor) {
    // At 60 the advice is all good even though the chair is unknown and the angle is info, so
    // neither status counts against it. At 40 the distance falls below the good range and turns
    // the result.
    for (double dist : {60.0, 40.0}) {
        const SetupAdvice a = SetupAdvice::build(lidless(dist), Mode::laptop);
        const auto& chair = item(a, "chair");
        EXPECT_EQ(chair.status, Status::unknown);
        EXPECT_EQ(chair.value, "—");
        EXPECT_EQ(chair.instruction,
                  "덮개 각도 센서가 없어 잴 수 없어요 · 팔꿈치를 책상 높이에 맞춰요");
        const auto& angle = item(a, "angle");
        EXPECT_EQ(angle.status, Status::info);
        EXPECT_EQ(angle.value, "100~110도");
        EXPECT_EQ(angle.instruction,
                  "덮개를 수직에서 살짝만 젖혀요 · 너무 젖히면 고개를 숙이게 돼요");
        // Only the distance decides.
        EXPECT_EQ(a.allGood(), dist == 60.0);
    }
}

// The range is judged on the unrounded distance: 47.6 reads as 48 but still asks for a move. The
// moves lead inside the range and not just to its edge: 47.6 and 30 fit a goal of 55 (7.4 gives 7,
// 25 gives 25), and 78.5 fits 65 (13.5 gives 14).
TEST(SetupAdviceTest, DistanceEdges) {
    struct Case {
        double dist;
        QString value, instruction;
        Status status;
    } cases[] = {
        {48, "48센티", "팔을 뻗으면 닿을 만한 거리예요", Status::good},
        {78, "78센티", "팔을 뻗으면 닿을 만한 거리예요", Status::good},
        {47.6, "48센티", "약 7센티 뒤로 앉아요", Status::adjust},
        {78.5, "79센티", "약 14센티 가까이 앉아요", Status::adjust},
        {30, "30센티", "약 25센티 뒤로 앉아요", Status::adjust},
    };
    for (const Case& c : cases)
        for (Mode mode : SetupAdvice::allModes) {
            const auto& d = item(SetupAdvice::build(lidless(c.dist), mode), "distance");
            EXPECT_EQ(d.symbol, "arrow.left.and.right");
            EXPECT_EQ(d.title, "화면과의 거리");
            EXPECT_EQ(d.value, c.value) << c.dist;
            EXPECT_EQ(d.instruction, c.instruction) << c.dist;
            EXPECT_EQ(d.status, c.status) << c.dist;
        }
}

// The recommendations fit lid plus sight angle, held between 102 and 110: 115 + 10 gives 110, 100
// + 1 gives 102, 106 + 0 stays 106. Being 2 degrees off is still good, 5 is not. A positive gap
// raises the chair and a negative one lowers it; 4 is tolerated, 4.5 is not.
TEST(SetupAdviceTest, LaptopAngleAndChair) {
    struct Case {
        double lid, sight;
        std::optional<double> gap;
        QString angleValue, angleText;
        Status angleStatus;
        QString chairText;
        Status chairStatus;
    } cases[] = {
        // Tilt held at 20° from vertical: recommend 110 for a lid at 115.
        {115, 10, 0, "지금 115도 · 추천 110도",
         "화면을 5도 세워요 · 더 젖히면 화면 위끝이 내려가 고개를 숙이게 돼요", Status::adjust,
         "팔꿈치가 책상·키보드 높이와 맞아요", Status::good},
        {100, 1, 4, "지금 100도 · 추천 102도", "고개를 숙이지 않고 보기 좋은 각도예요",
         Status::good, "팔꿈치가 책상·키보드 높이와 맞아요", Status::good},
        {90, 0, 4.5, "지금 90도 · 추천 102도", "화면을 12도 더 젖혀요", Status::adjust,
         "의자를 약 5센티 올려 팔꿈치를 책상 높이에 맞춰요", Status::adjust},
        {106, 0, -6.5, "지금 106도 · 추천 106도", "고개를 숙이지 않고 보기 좋은 각도예요",
         Status::good, "의자를 약 7센티 내려 팔꿈치를 책상 높이에 맞춰요", Status::adjust},
        {110, 5, std::nullopt, "지금 110도 · 추천 110도", "고개를 숙이지 않고 보기 좋은 각도예요",
         Status::adjust /*unused*/, "어깨가 화면에 보이면 계산돼요", Status::unknown},
    };
    for (const Case& c : cases) {
        const SetupAdvice a = SetupAdvice::build(withLid(c.lid, c.sight, 3, c.gap), Mode::laptop);
        const auto& angle = item(a, "angle");
        EXPECT_EQ(angle.value, c.angleValue) << c.lid;
        // The row without a gap is there for the chair, so its angle text and status are not
        // compared.
        if (c.gap) {
            EXPECT_EQ(angle.instruction, c.angleText) << c.lid;
            EXPECT_EQ(angle.status, c.angleStatus) << c.lid;
        }
        const auto& chair = item(a, "chair");
        EXPECT_EQ(chair.instruction, c.chairText) << c.lid;
        EXPECT_EQ(chair.status, c.chairStatus) << c.lid;
        // The eye height is 80 in each row, yet it is shown only when the gap is known.
        EXPECT_EQ(chair.value, c.gap ? QString("책상 위 눈높이 80센티") : QString("—"));
    }
}

// A negative E swaps the sentence round and shows the size alone, so -2.5 reads as 3 with the
// screen top above the eye. The choice of text uses the unrounded value: 5.5 and 6.2 both read as
// 6, but only 6.2 brings the laptop's long note.
TEST(SetupAdviceTest, HeightTexts) {
    struct Case {
        double E;
        QString value, laptopNote, standText;
        Status standStatus;
    } cases[] = {
        {5, "눈이 화면 위끝보다 5센티 위", "화면 위끝이 눈높이 근처예요",
         "화면 위끝이 눈높이와 맞아요", Status::good},
        {5.5, "눈이 화면 위끝보다 6센티 위", "화면 위끝이 눈높이 근처예요",
         "거치대를 약 4센티 높여요", Status::adjust},
        {-1, "화면 위끝이 눈보다 1센티 위", "화면 위끝이 눈높이 근처예요",
         "화면 위끝이 눈높이와 맞아요", Status::good},
        {-2.5, "화면 위끝이 눈보다 3센티 위", "화면 위끝이 눈높이 근처예요",
         "거치대를 약 4센티 낮춰요", Status::adjust},
        {6.2, "눈이 화면 위끝보다 6센티 위",
         "노트북만 쓰면 팔 높이와 눈높이를 함께 맞출 수 없어요. 팔을 먼저 지키고, 목이 불편하면 "
         "거치대와 외장 키보드를 써 보세요",
         "거치대를 약 4센티 높여요", Status::adjust},
    };
    for (const Case& c : cases) {
        const auto& note = item(SetupAdvice::build(withLid(105, 0, c.E), Mode::laptop), "height");
        EXPECT_EQ(note.value, c.value) << c.E;
        EXPECT_EQ(note.instruction, c.laptopNote) << c.E;
        EXPECT_EQ(note.status, Status::info);
        EXPECT_EQ(note.symbol, "info.circle");
        const auto& h = item(SetupAdvice::build(withLid(105, 0, c.E), Mode::stand), "height");
        EXPECT_EQ(h.value, c.value) << c.E;
        EXPECT_EQ(h.instruction, c.standText) << c.E;
        EXPECT_EQ(h.status, c.standStatus) << c.E;
    }
    // Without a lid the eye's height over the screen top is empty, so the step stays in the list
    // with general advice.
    const auto& none = item(SetupAdvice::build(lidless(60), Mode::stand), "height");
    EXPECT_EQ(none.status, Status::unknown);
    EXPECT_EQ(none.instruction, "화면 위끝을 눈높이에 맞춰요");
}

// The goal is lid plus sight angle up to 120, but not below a lid already past that: 115 + 10
// gives 120, while 125 + 10 stays at 125. A difference of 5 is good here, and 6.5 asks for 7
// degrees. Without a lid the value is the size of the sight angle, and its sign picks the
// direction.
TEST(SetupAdviceTest, StandAngleCapsAt120) {
    struct Case {
        std::optional<double> lid;
        double sight;
        QString value, text;
        Status status;
    } cases[] = {
        {115, 10, "지금 115도 · 추천 120도", "화면이 시선과 직각이에요", Status::good},
        {125, 10, "지금 125도 · 추천 125도", "화면이 시선과 직각이에요", Status::good},
        {95, 8, "지금 95도 · 추천 103도", "화면을 8도 더 젖혀요", Status::adjust},
        {110, -6.5, "지금 110도 · 추천 104도", "화면을 7도 세워요", Status::adjust},
        {std::nullopt, -7, "7도 차이", "화면을 7도 세워요", Status::adjust},
        {std::nullopt, 5, "5도 차이", "화면이 시선과 직각이에요", Status::good},
    };
    for (const Case& c : cases) {
        const Q q = c.lid ? withLid(*c.lid, c.sight, 0) : lidless(60, c.sight);
        const auto& angle = item(SetupAdvice::build(q, Mode::stand), "angle");
        EXPECT_EQ(angle.value, c.value) << c.sight;
        EXPECT_EQ(angle.instruction, c.text) << c.sight;
        EXPECT_EQ(angle.status, c.status) << c.sight;
    }
}

// A frame whose eyes sit `Z` cm deep with the line of sight at `sightDeg` (display 19.6 cm).
Measurement frameFor(double Z, double sightDeg) {
    Measurement m;
    m.size = {1280, 720};
    // The focal length has to come from the same image size that the measurement carries, or the
    // eye span would not lead back to Z.
    const double f = Optics::focal(m.size);
    const double span = f * Optics::ipdCm / Z;
    const double C = Z * std::tan(rad(sightDeg));
    // C is the offset that gives the wanted angle at depth Z. Half the display and 0.4 cm come off
    // before scaling to pixels: for Z = 60 and 10 degrees, C is about 10.58, which leaves 0.38 cm
    // from the middle row, 360.
    const double y = 360 + (C - 19.6 / 2 - 0.4) * f / Z;
    m.eyeL = {640 + span / 2, y};
    m.eyeR = {640 - span / 2, y};
    return m;
}

TEST(SetupAdviceTest, MeasuredFromAFrame) {
    const Measurement m = frameFor(60, 10);
    const auto q = SetupAdvice::measure(m, 115.0, 19.6);
    ASSERT_TRUE(q);
    EXPECT_NEAR(q->sightAngle, 10, 1e-9);
    // The distance runs along the line of sight, so it is longer than the depth: 60 / cos 10° is
    // about 60.9.
    EXPECT_NEAR(q->distance, 60 / std::cos(rad(10)), 1e-9);
    EXPECT_NEAR(*q->eyeAboveTop, Body3D(m, std::nullopt, 25).eye.y, 1e-12);
    // The lid angle gives the height of the screen top over the desk: at 115 degrees, 1.2 + 21.6 ×
    // 0.906 is about 20.8 cm, added to the eye's height over that top.
    EXPECT_NEAR(*q->eyeAboveDesk, *q->eyeAboveTop + 1.2 + 21.6 * std::sin(rad(115)), 1e-12);
    EXPECT_FALSE(q->elbowGap);  // no shoulders in view

    const auto laptop = SetupAdvice::make(m, 115.0, Mode::laptop, 19.6);
    ASSERT_TRUE(laptop);
    EXPECT_EQ(item(*laptop, "angle").value, "지금 115도 · 추천 110도");
    const auto stand = SetupAdvice::make(m, 115.0, Mode::stand, 19.6);
    EXPECT_EQ(item(*stand, "angle").value, "지금 115도 · 추천 120도");
    EXPECT_EQ(item(*stand, "angle").status, Status::good);

    Measurement withShoulders = m;
    withShoulders.shoulderL = QPointF(800, 100);
    withShoulders.shoulderR = QPointF(480, 100);
    EXPECT_TRUE(SetupAdvice::measure(withShoulders, 100.0, 19.6)->elbowGap);
    // No lid: nothing lid-dependent.
    const auto noLid = SetupAdvice::measure(m, std::nullopt, 19.6);
    EXPECT_FALSE(noLid->lid);
    EXPECT_FALSE(noLid->eyeAboveTop);
}

// Each frame spoils one input of an otherwise usable one: the eye span, the image size or a
// coordinate. The same base frame is accepted further down, so the refusal comes from the spoiled
// value.
TEST(SetupAdviceTest, BadFramesGiveNoAdvice) {
    Measurement close = frameFor(60, 0);
    close.eyeL = close.eyeR + QPointF(3.9, 0);  // eyes ≤ 4 px apart: no usable depth
    Measurement zero = frameFor(60, 0);
    zero.size = {0, 0};
    Measurement nan = frameFor(60, 0);
    nan.eyeR = QPointF(kNaN, kNaN);
    for (const Measurement& m : {close, zero, nan})
        for (Mode mode : SetupAdvice::allModes)
            EXPECT_FALSE(SetupAdvice::make(m, 100.0, mode, 19.6));
    // A lid reading that is not a number counts as no sensor.
    const auto q = SetupAdvice::measure(frameFor(60, 0), kNaN, 19.6);
    ASSERT_TRUE(q);
    EXPECT_FALSE(q->lid);
    EXPECT_EQ(wholeText(kNaN), "—");
}

TEST(SetupAdviceTest, ModesAndRounding) {
    EXPECT_EQ(SetupAdvice::title(Mode::laptop), "노트북만");
    EXPECT_EQ(SetupAdvice::title(Mode::stand), "거치대·외장 키보드");
    EXPECT_EQ(SetupAdvice::modeFromRaw(0), Mode::laptop);
    EXPECT_EQ(SetupAdvice::modeFromRaw(1), Mode::stand);
    EXPECT_FALSE(SetupAdvice::modeFromRaw(2));
    EXPECT_FALSE(SetupAdvice::modeFromRaw(-1));
    struct Case {
        double v;
        const char* text;
    } cases[] = {{2.5, "3"}, {-2.5, "-3"}, {3.5, "4"}, {0.49, "0"}, {-0.4, "0"}, {47.6, "48"}};
    // Halves round away from zero on both sides, so 2.5 gives 3 and -2.5 gives -3. A small
    // negative such as -0.4 must read "0", without a minus sign.
    for (const Case& c : cases) EXPECT_EQ(wholeText(c.v), c.text) << c.v;
}

}  // namespace
}  // namespace sv
