/*
 * Tests the path from camera frames to posture advice. Metrics::measure compares a Measurement in
 * pixels with a learned Baseline, Metrics::combine merges several frames, and Reading decides
 * whether a set of frames shows someone looking away, too far back or in a bad posture. An issue's
 * score is a metric divided by its threshold, which the sensitivity scales. Hand-made Metrics
 * cover the later steps first; after them, synthetic faces are measured against a baseline learned
 * from such a face.
 */
#include "posture/Metrics.h"
#include "vision/Geometry.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace sv {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(IssueKindTest, NamesAndRawValues) {
    // The rows follow kIssueKinds, and the running index in the loop checks that order along with
    // the texts.
    struct Case {
        IssueKind kind;
        const char *raw, *title, *fix, *symbol;
    } cases[] = {
        {IssueKind::forwardHead, "forwardHead", "거북목", "턱을 당겨 머리를 뒤로", "tortoise.fill"},
        {IssueKind::leaning, "leaning", "상체 숙임", "등을 등받이에 붙여요", "arrow.down.forward"},
        {IssueKind::slouch, "slouch", "구부정", "허리를 세우고 가슴을 펴요", "arrow.down.to.line"},
        {IssueKind::lookingDown, "lookingDown", "고개 숙임", "고개를 들어 화면을 봐요",
         "arrow.down.circle.fill"},
        {IssueKind::shoulderTilt, "shoulderTilt", "어깨 기울어짐", "두 어깨 높이를 맞춰요",
         "line.diagonal"},
        {IssueKind::headTilt, "headTilt", "고개 기울어짐", "고개를 곧게 세워요", "face.smiling"},
        {IssueKind::lean, "lean", "몸 쏠림", "몸을 가운데로 옮겨요", "arrow.left.arrow.right"},
        {IssueKind::tooClose, "tooClose", "화면과 너무 가까움", "화면에서 조금 물러나요",
         "eye.fill"},
    };
    size_t i = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(kIssueKinds[i++], c.kind);
        // PostureLog saves these raw strings and rejects a record that holds an unknown one, so
        // renaming a string would make saved records unreadable.
        EXPECT_EQ(rawValue(c.kind), c.raw);
        EXPECT_EQ(issueKindFromRaw(c.raw), c.kind);
        EXPECT_EQ(title(c.kind), QString::fromUtf8(c.title));
        EXPECT_EQ(fix(c.kind), QString::fromUtf8(c.fix));
        EXPECT_EQ(symbol(c.kind), c.symbol);
    }
    // The lookup is case-sensitive: a name that differs in one capital gives no value.
    EXPECT_FALSE(issueKindFromRaw("ForwardHead"));
    EXPECT_FALSE(issueKindFromRaw(""));
    EXPECT_EQ((Issue{IssueKind::lean, 1, ""}.title()), "몸 쏠림");

    // The factor multiplies a threshold, so a smaller one reports sooner: 4 cm of neck drop
    // becomes 3 for strict and 5.4 for relaxed.
    EXPECT_EQ(factor(Sensitivity::strict), 0.75);
    EXPECT_EQ(factor(Sensitivity::normal), 1.0);
    EXPECT_EQ(factor(Sensitivity::relaxed), 1.35);
    EXPECT_EQ(title(Sensitivity::strict), "예민하게");
    EXPECT_EQ(title(Sensitivity::normal), "보통");
    EXPECT_EQ(title(Sensitivity::relaxed), "여유 있게");
}

// Metrics at rest with the chosen fields set.
Metrics at(std::function<void(Metrics&)> set = {}) {
    Metrics m;
    m.viewDistance = 60;
    // Calling an empty std::function throws, so the default argument has to be skipped.
    if (set) set(m);
    return m;
}

TEST(MetricsIssuesTest, EveryThresholdAtEverySensitivity) {
    // leaning has no row because it takes the place of forwardHead when the torso is forward as
    // well, which the detail texts cover. Shoulder tilt is set negative to show that its size
    // counts and not its sign.
    struct Threshold {
        IssueKind kind;
        std::function<void(Metrics&, double)> set;
        double strict, normal, relaxed;
    } thresholds[] = {
        {IssueKind::forwardHead, [](Metrics& m, double v) { m.headForward = v; }, 3, 4, 5.4},
        {IssueKind::slouch, [](Metrics& m, double v) { m.neckDrop = v; }, 3, 4, 5.4},
        {IssueKind::lookingDown, [](Metrics& m, double v) { m.flexion = v; }, 11.25, 15, 20.25},
        {IssueKind::shoulderTilt, [](Metrics& m, double v) { m.shoulderTilt = -v; }, 3.75, 5, 6.75},
        {IssueKind::headTilt, [](Metrics& m, double v) { m.headTilt = v; }, 6, 8, 10.8},
        {IssueKind::lean, [](Metrics& m, double v) { m.lean = v; }, 3.75, 5, 6.75},
        {IssueKind::tooClose, [](Metrics& m, double v) { m.closer = v; }, 9, 12, 16.2},
    };
    for (const Threshold& t : thresholds)
        for (Sensitivity s : kSensitivities) {
            const double table = s == Sensitivity::strict   ? t.strict
                                 : s == Sensitivity::normal ? t.normal
                                                            : t.relaxed;
            const double base = t.normal;
            // A value equal to the threshold already counts, so the edge is computed and not taken
            // from the table: a typed 16.2 and 12 * 1.35 may differ in the last digit, and a hair
            // too little would give no issue.
            const double edge = base * factor(s);
            ASSERT_NEAR(edge, table, 1e-9);
            Metrics on = at(), below = at();
            t.set(on, edge);
            t.set(below, edge * 0.999);
            const auto found = on.issues(s);
            // The other fields are at rest, so one issue and no more may appear. Its score is the
            // edge divided by itself, 1.0, and a value 0.1% lower gives none.
            ASSERT_EQ(found.size(), 1u) << rawValue(t.kind).toStdString() << " " << int(s);
            EXPECT_EQ(found[0].kind, t.kind);
            EXPECT_NEAR(found[0].score, 1.0, 1e-12);
            EXPECT_NEAR(on.severity(s), 1.0, 1e-12);
            EXPECT_TRUE(below.issues(s).empty()) << rawValue(t.kind).toStdString() << " " << int(s);
        }
}

TEST(MetricsIssuesTest, DetailTexts) {
    // Numbers in the texts round halves away from zero: 4.5 reads 5, 6.5 reads 7 and 22.5 reads
    // 23, where rounding to even would give 4, 6 and 22.
    struct Case {
        std::function<void(Metrics&)> set;
        IssueKind kind;
        const char* detail;
    } cases[] = {
        {[](Metrics& m) { m.headForward = 4.5; }, IssueKind::forwardHead,
         "머리가 어깨보다 5센티 앞으로 나왔어요"},
        {[](Metrics& m) {
             m.headForward = 5;
             // With the head 5 cm forward, a torso 6 cm forward turns the issue into leaning,
             // while at 5.9 it stays forwardHead. One replaces the other, so a single issue is
             // expected in both cases.
             m.torsoForward = 6;
         },
         IssueKind::leaning, "상체가 화면 쪽으로 숙여져 머리가 5센티 앞으로 나왔어요"},
        {[](Metrics& m) {
             m.headForward = 5;
             m.torsoForward = 5.9;
         },
         IssueKind::forwardHead, "머리가 어깨보다 5센티 앞으로 나왔어요"},
        {[](Metrics& m) { m.neckDrop = 6.5; }, IssueKind::slouch,
         "등이 굽어 머리가 7센티 내려왔어요"},
        {[](Metrics& m) { m.flexion = 22.5; }, IssueKind::lookingDown, "고개를 23도 숙이고 있어요"},
        {[](Metrics& m) { m.shoulderTilt = 7; }, IssueKind::shoulderTilt,
         "오른쪽 어깨가 7도 처졌어요"},
        {[](Metrics& m) { m.shoulderTilt = -5.5; }, IssueKind::shoulderTilt,
         "왼쪽 어깨가 6도 처졌어요"},
        {[](Metrics& m) { m.headTilt = 9; }, IssueKind::headTilt,
         "고개가 오른쪽으로 9도 기울었어요"},
        {[](Metrics& m) { m.headTilt = -10.5; }, IssueKind::headTilt,
         "고개가 왼쪽으로 11도 기울었어요"},
        {[](Metrics& m) { m.lean = -6; }, IssueKind::lean, "몸이 오른쪽으로 6센티 쏠렸어요"},
        {[](Metrics& m) { m.lean = 5.5; }, IssueKind::lean, "몸이 왼쪽으로 6센티 쏠렸어요"},
        {[](Metrics& m) { m.closer = 14.5; }, IssueKind::tooClose, "화면에 15센티 다가갔어요"},
    };
    for (const Case& c : cases) {
        // The sign picks the side, but not the same way for each metric: positive shoulder and
        // head tilt read as right, positive lean as left. The text then shows the size without the
        // sign.
        const auto found = at(c.set).issues(Sensitivity::normal);
        ASSERT_EQ(found.size(), 1u) << c.detail;
        EXPECT_EQ(found[0].kind, c.kind);
        EXPECT_EQ(found[0].detail, QString::fromUtf8(c.detail));
    }
}

TEST(MetricsIssuesTest, SortedByScoreWithTableOrderOnTies) {
    Metrics m = at([](Metrics& m) {
        m.neckDrop = 4;     // 1.0
        m.closer = 24;      // 2.0
        m.headForward = 4;  // 1.0, first in the table
        m.headTilt = -12;   // 1.5
    });
    std::vector<IssueKind> kinds;
    for (const Issue& i : m.issues(Sensitivity::normal)) kinds.push_back(i.kind);
    // The neck drop is assigned before the forward head, yet slouch comes last: equal scores keep
    // the order of the table, not the order in which fields were set.
    EXPECT_EQ(kinds, (std::vector{IssueKind::tooClose, IssueKind::headTilt, IssueKind::forwardHead,
                                  IssueKind::slouch}));
    // Severity is the highest single score, here 24 / 12 for closeness, and not a sum.
    EXPECT_DOUBLE_EQ(m.severity(Sensitivity::normal), 2.0);
}

TEST(MetricsIssuesTest, SeverityIgnoresWhatCannotHurt) {
    // Sitting farther back makes closer negative, which scores nothing.
    EXPECT_EQ(at([](Metrics& m) { m.closer = -10; }).severity(Sensitivity::normal), 0);
    EXPECT_EQ(at([](Metrics& m) {
                  m.headForward = -8;
                  m.neckDrop = -8;
                  m.flexion = -30;
                  // Even a large torso value counts for nothing by itself, since leaning needs the
                  // head to be forward too.
                  m.torsoForward = 50;
              }).severity(Sensitivity::normal),
              0);
    // Lean counts in both directions: 7.5 / 5 is 1.5.
    EXPECT_DOUBLE_EQ(at([](Metrics& m) { m.lean = -7.5; }).severity(Sensitivity::normal), 1.5);
    // Values that are not finite count as absent: no issue, no text, no severity.
    const Metrics broken = at([](Metrics& m) {
        m.headForward = INFINITY;
        m.neckDrop = kNaN;
        m.lean = -INFINITY;
    });
    EXPECT_TRUE(broken.issues(Sensitivity::strict).empty());
    EXPECT_EQ(broken.severity(Sensitivity::strict), 0);
}

TEST(MetricsSummaryTest, Parts) {
    // Head tilt is written without its sign and is a plain number, not an optional, so it appears
    // even at 0.0. Forward head, neck drop and flexion carry a sign; shoulder tilt and lean do
    // not.
    EXPECT_EQ(at([](Metrics& m) { m.headTilt = -2.34; }).summary(), "고개 2.3도");
    // The sign is always written; a point whatever the locale.
    EXPECT_EQ(at([](Metrics& m) {
                  m.flexion = -0.04;
                  // 0.25 is exact in binary and so a true tie, which goes to the even digit, 0.2.
                  // The whole numbers in the issue texts round halves away from zero instead.
                  m.headTilt = 0.25;
              }).summary(),
              "숙임 -0.0도 · 고개 0.2도");
    EXPECT_EQ(at([](Metrics& m) { m.neckDrop = 0; }).summary(),
              "머리 내려옴 +0.0센티 · 고개 0.0도");
    EXPECT_EQ(at([](Metrics& m) {
                  m.headForward = 1.26;
                  m.neckDrop = -0.5;
                  m.flexion = 3;
                  m.shoulderTilt = -1.06;
                  m.headTilt = 0;
                  m.lean = -2;
              }).summary(),
              "거북목 +1.3센티 · 머리 내려옴 -0.5센티 · 숙임 +3.0도 · 어깨 1.1도 · 고개 0.0도 · "
              "쏠림 2.0센티");
}

TEST(MetricsCombineTest, MediansFirstHeadXAndMajorityAway) {
    Metrics a = at([](Metrics& m) {
        m.headForward = 2;
        m.headTilt = 1;
        m.closer = 4;
        m.headX = 7;
        m.lookingAway = true;
    });
    Metrics b = at([](Metrics& m) {
        m.headForward = 4;
        m.lean = 3;
        m.headTilt = 3;
        m.closer = 8;
        m.headX = -5;
    });
    // The median of two values is their mean, so 2 and 4 give 3. An optional field takes the
    // median of the frames that have it, and one missing from both stays missing. headX is not
    // averaged but comes from the first frame.
    Metrics two = Metrics::combine({a, b});
    EXPECT_EQ(two.headForward, 3.0);
    EXPECT_EQ(two.lean, 3.0);  // only b has it
    EXPECT_FALSE(two.neckDrop);
    EXPECT_EQ(two.headTilt, 2);
    EXPECT_EQ(two.closer, 6);
    EXPECT_EQ(two.headX, 7);
    EXPECT_FALSE(two.lookingAway);  // one of two is not more than half
    b.lookingAway = true;
    EXPECT_TRUE(Metrics::combine({a, b}).lookingAway);
}

// Builds a frame whose top issue is the one asked for. Each value is above its normal threshold: 6
// / 4 = 1.5 for slouch, 7 / 5 = 1.4 for lean and 12 / 8 = 1.5 for head tilt. Another kind would be
// ignored and leave the frame at rest.
Metrics frame(double closer, std::optional<IssueKind> top = {}, bool away = false) {
    Metrics m = at();
    m.closer = closer;
    m.lookingAway = away;
    if (top == IssueKind::slouch) m.neckDrop = 6;
    if (top == IssueKind::lean) m.lean = 7;
    if (top == IssueKind::headTilt) m.headTilt = 12;
    return m;
}

TEST(ReadingTest, ShareOfLookingAwayFrames) {
    // The two counts sit on either side of the limit: 6 of 10 frames looking away is still
    // present, 7 of 10 is away. With 6, the four attentive frames all show a slouch, so the
    // reading is bad; with 7, no issue is reported.
    for (int awayCount : {6, 7}) {
        std::vector<Metrics> frames;
        for (int i = 0; i < 10; ++i) frames.push_back(frame(0, IssueKind::slouch, i < awayCount));
        const Reading r(frames, Sensitivity::normal);
        EXPECT_EQ(r.away, awayCount == 7) << awayCount;
        EXPECT_FALSE(r.tooFar);
        // Present: the issues come from the attentive frames' combination.
        EXPECT_EQ(r.bad(), awayCount == 6) << awayCount;
    }
}

TEST(ReadingTest, TooFarRules) {
    const Sensitivity s = Sensitivity::normal;
    // From 30 cm back a reading is too far whatever the frames show. At 20 cm it depends on the
    // top issues: three frames naming three different ones are ambiguous, but two of three
    // agreeing, or just two frames with an issue, are not. At 11.9 cm even full disagreement is
    // accepted.
    struct Case {
        const char* name;
        std::vector<Metrics> frames;
        bool tooFar;
    } cases[] = {
        {"31 cm back",
         {frame(-31, IssueKind::slouch), frame(-31, IssueKind::slouch), frame(-31)},
         true},
        {"30 cm back", {frame(-30), frame(-30), frame(-30)}, true},
        {"11.9 cm back, disagreeing",
         {frame(-11.9, IssueKind::slouch), frame(-11.9, IssueKind::lean),
          frame(-11.9, IssueKind::headTilt)},
         false},
        {"20 cm back, two thirds agree",
         {frame(-20, IssueKind::slouch), frame(-20, IssueKind::slouch),
          frame(-20, IssueKind::lean)},
         false},
        {"20 cm back, all disagree",
         {frame(-20, IssueKind::slouch), frame(-20, IssueKind::lean),
          frame(-20, IssueKind::headTilt)},
         true},
        {"20 cm back, only two with issues",
         {frame(-20, IssueKind::slouch), frame(-20, IssueKind::lean), frame(-20)},
         false},
        {"no frames", {}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(Reading::ambiguous(c.frames, s), c.tooFar) << c.name;

    // Both frames agree on slouch, but at 31 cm back agreement does not help: the reading is too
    // far and its issues are dropped.
    const Reading far({frame(-31, IssueKind::slouch), frame(-31, IssueKind::slouch)}, s);
    EXPECT_TRUE(far.tooFar);
    EXPECT_TRUE(far.issues.empty());
    const Reading near(
        {frame(-20, IssueKind::slouch), frame(-20, IssueKind::slouch), frame(-20, IssueKind::lean)},
        s);
    EXPECT_FALSE(near.tooFar);
    // From the combined metrics: the one lean frame's 7 cm is the median of the frames with one.
    ASSERT_EQ(near.issues.size(), 2u);
    // Slouch leads with 6 / 4 = 1.5 against 7 / 5 = 1.4 for lean.
    EXPECT_EQ(near.issues[0].kind, IssueKind::slouch);
    EXPECT_EQ(near.issues[1].kind, IssueKind::lean);
}

// ---- measuring frames ---------------------------------------------------------------------

// A 1280×720 frame: eyes 100 px apart at the centre (63.3 cm), shoulders 200 px below.
Measurement face(bool shoulders = true) {
    Measurement m;
    m.size = {1280, 720};
    m.eyeL = {690, 360};
    m.eyeR = {590, 360};
    if (shoulders) {
        // The y axis points up here: shoulders at 160 lie below eyes at 360. The person's left
        // side has the larger x, so swapping the two sides would turn the face around.
        m.shoulderL = QPointF(840, 160);
        m.shoulderR = QPointF(440, 160);
        m.torsoWidth = 400;
        m.torsoY = 160;
    }
    m.faceRatio = 0.35;
    m.nose = QPointF(640, 320);
    m.aperture = 0.3;
    m.pupil = QPointF(0.5, 0.5);
    return m;
}

Baseline learnedFrom(const Measurement& m, std::optional<double> lid = {}) {
    // Eight identical frames leave no spread, so the baseline holds this frame's own values, and
    // measuring the same frame against it should give zeros.
    std::vector<Measurement> frames(8, m);
    auto b = Baseline::learn(frames, lid);
    EXPECT_TRUE(b);
    return *b;
}

TEST(MetricsMeasureTest, TheLearnedFrameIsAtRest) {
    const Measurement m = face();
    const Baseline base = learnedFrom(m);
    ASSERT_TRUE(base.hasShoulders());
    const auto r = Metrics::measure(m, base, std::nullopt);
    ASSERT_TRUE(r);
    // The optional fields are read directly, so each has to be present. That needs the shoulders
    // and the aperture set by face; later tests drop them to see the fields disappear.
    EXPECT_NEAR(*r->headForward, 0, 1e-9);
    EXPECT_NEAR(*r->torsoForward, 0, 1e-9);
    EXPECT_NEAR(*r->neckDrop, 0, 1e-9);
    EXPECT_NEAR(*r->flexion, 0, 1e-6);
    EXPECT_NEAR(*r->shoulderTilt, 0, 1e-9);
    EXPECT_NEAR(*r->lean, 0, 1e-9);
    EXPECT_NEAR(r->closer, 0, 1e-9);
    EXPECT_NEAR(r->viewDistance, 63.3, 0.05);
    EXPECT_NEAR(*r->gazeDown, 0, 1e-6);
    EXPECT_NEAR(*r->gazeSide, 0, 1e-9);
    EXPECT_FALSE(r->lookingAway);
    EXPECT_TRUE(r->issues(Sensitivity::strict).empty());
}

TEST(MetricsMeasureTest, WithoutShouldersTheNeckDropComesFromEyeHeight) {
    const Baseline base = learnedFrom(face(false), 100);
    EXPECT_FALSE(base.hasShoulders());
    // Eyes 60 px lower and 20% nearer than learned.
    Measurement m = face(false);
    // The eyes are now 120 px apart around the same centre x of 640, against 100 when learned, so
    // the face reads as nearer.
    m.eyeL = {700, 300};
    m.eyeR = {580, 300};
    const auto r = Metrics::measure(m, base, 100.0);
    ASSERT_TRUE(r);
    // The expected body is built with a pitch of 10 for a lid at 100 degrees, that is, the lid
    // angle less 90. The lid at 110 below uses 20 in the same way.
    const Body3D body(m, std::nullopt, 10);
    EXPECT_NEAR(*r->neckDrop, base.eyeHeight - body.eye.y, 1e-9);
    EXPECT_GT(*r->neckDrop, 1.5);
    EXPECT_GT(r->closer, 0);
    // Without shoulders there is no torso to compare the head with, so the approach to the screen
    // stands in for the forward head.
    EXPECT_EQ(r->headForward, r->closer);
    EXPECT_FALSE(r->torsoForward);
    EXPECT_FALSE(r->lean);
    EXPECT_FALSE(r->shoulderTilt);

    // Moving back instead: no forward head.
    m.eyeL = {680, 300};
    // Eyes 80 px apart mean a face farther away. The forward head is then absent, not negative.
    m.eyeR = {600, 300};
    const auto back = Metrics::measure(m, base, 100.0);
    EXPECT_LT(back->closer, 0);
    EXPECT_FALSE(back->headForward);

    // A lid moved by 10 degrees shifts the camera along the lid's circle.
    const auto lid = Metrics::measure(face(false), base, 110.0);
    // L is the radius of the circle the camera moves on. From 100 to 110 degrees the sine falls by
    // about 0.045 and the cosine by about 0.168, so the eye height and distance are corrected by
    // those shares of L. Without this, opening the lid would look like a change of posture.
    const double L = LidGeometry::length();
    const Body3D tilted(face(false), std::nullopt, 20);
    EXPECT_NEAR(*lid->neckDrop,
                base.eyeHeight - (tilted.eye.y + (std::sin(rad(110)) - std::sin(rad(100))) * L),
                1e-9);
    EXPECT_NEAR(
        lid->closer,
        base.eyeDistance - (tilted.eyeDistance + (std::cos(rad(110)) - std::cos(rad(100))) * L),
        1e-9);
}

TEST(MetricsMeasureTest, PitchFollowsTheShouldersBeyondThreeDegrees) {
    const Baseline base = learnedFrom(face(false));  // no lid: pitch 0
    // A copy is changed because the original, which has no shoulder ray, is still needed for the
    // last check.
    Baseline withRay = base;
    withRay.shoulderRay = 0;  // learned shoulders on the axis
    const double f = Optics::focal({1280, 720});
    struct Case {
        double rayDeg, pitch;
    } cases[] = {{-2.5, 0}, {2.5, 0}, {-5, 2}, {5, -2}};
    // Shoulder rays within 3 degrees of the learned one leave the pitch at 0. Beyond that just the
    // excess counts, with the opposite sign: -5 gives 2 and 5 gives -2.
    for (const Case& c : cases) {
        Measurement m = face(false);
        // The tangent of the angle times the focal length in pixels gives the offset from the
        // image centre at 360, so both shoulders land on the wanted ray.
        const double y = 360 + std::tan(rad(c.rayDeg)) * f;
        m.shoulderL = QPointF(840, y);
        m.shoulderR = QPointF(440, y);
        const auto r = Metrics::measure(m, withRay, std::nullopt);
        ASSERT_TRUE(r);
        const Body3D expected(m, std::nullopt, c.pitch);
        // The baseline holds no shoulders, so the neck drop is simply the fall in eye height, here
        // against an eye placed at the pitch from the table.
        EXPECT_NEAR(*r->neckDrop, base.eyeHeight - expected.eye.y, 1e-9) << c.rayDeg;
    }
    // A lid angle without one in the baseline leaves the learned pitch and no lid shift.
    const auto lid = Metrics::measure(face(false), base, 120.0);
    EXPECT_NEAR(*lid->neckDrop, 0, 1e-9);
    EXPECT_NEAR(lid->closer, 0, 1e-9);
}

TEST(MetricsMeasureTest, GazeRules) {
    const Measurement rest = face();
    const Baseline base = learnedFrom(rest);
    ASSERT_TRUE(base.gaze);
    // The learned aperture is 0.3, so 0.09 is exactly 30% and the eyes give no gaze at all, while
    // 0.093 is 31% and still counts; lids that narrow then read as looking away.
    struct Case {
        const char* name;
        std::function<void(Measurement&)> change;
        bool hasDown, hasSide, away;
    } cases[] = {
        {"at rest", [](Measurement&) {}, true, true, false},
        {"eyes at 30% of learned", [](Measurement& m) { m.aperture = 0.09; }, false, false, false},
        {"eyes at 31%", [](Measurement& m) { m.aperture = 0.093; }, true, true, true},
        {"no aperture, turned 30°",
         [](Measurement& m) {
             // Without an aperture the downward gaze is missing, but the nose moved 14.5 px off
             // the centre between the eyes still gives a sideways one, and that is enough for
             // looking away.
             m.aperture.reset();
             m.nose = QPointF(640 - 0.145 * 100, 320);
         },
         false, true, true},
        {"pupils far right", [](Measurement& m) { m.pupil = QPointF(0.7, 0.5); }, true, true, true},
        {"from body joints", [](Measurement& m) { m.fromBody = true; }, false, false, false},
    };
    for (const Case& c : cases) {
        Measurement m = rest;
        // The change is made on a copy of the resting face, so no case carries over into the next.
        c.change(m);
        const auto r = Metrics::measure(m, base, std::nullopt);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->gazeDown.has_value(), c.hasDown) << c.name;
        EXPECT_EQ(r->gazeSide.has_value(), c.hasSide) << c.name;
        EXPECT_EQ(r->lookingAway, c.away) << c.name;
    }
}

TEST(MetricsMeasureTest, ValuesThatAreNotFiniteCountAsAbsent) {
    Baseline base = learnedFrom(face());
    // Each broken baseline value takes out the metric that depends on it: the neck drop goes with
    // neck and the forward head with depthGap. Torso and lean don't use them and stay.
    base.neck = INFINITY;
    base.depthGap = kNaN;
    const auto r = Metrics::measure(face(), base, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->neckDrop);
    EXPECT_FALSE(r->headForward);
    EXPECT_TRUE(r->torsoForward);
    EXPECT_TRUE(r->lean);
    for (const Issue& i : r->issues(Sensitivity::strict)) EXPECT_FALSE(i.detail.contains("—"));
    // A required value that is not finite leaves no metrics at all.
    base.eyeAngle = kNaN;
    EXPECT_FALSE(Metrics::measure(face(), base, std::nullopt));
}

TEST(MetricsMeasureTest, UnreadableFramesGiveNoMetrics) {
    const Baseline base = learnedFrom(face());
    // Eyes 4 px apart are too close together to measure from. Like the NaN coordinate and the
    // empty image size, this returns no value, so callers must check the result before reading it.
    Measurement close = face();
    close.eyeL = {642, 360};
    close.eyeR = {638, 360};
    Measurement nan = face();
    nan.eyeL = {kNaN, 360};
    Measurement empty = face();
    empty.size = {0, 0};
    for (const Measurement& m : {close, nan, empty}) EXPECT_FALSE(Metrics::measure(m, base, 100.0));
    // A lid reading that is not a number counts as no sensor.
    const auto r = Metrics::measure(face(), learnedFrom(face(), 100), kNaN);
    ASSERT_TRUE(r);
    // A NaN lid angle used in the sine and cosine shift would spread into closer, so a finite
    // result shows that the reading was left out.
    EXPECT_TRUE(std::isfinite(r->closer));
}

}  // namespace
}  // namespace sv
