/*
 * Feeds synthetic face measurements through the life of a posture baseline: learning it, wording
 * its concerns, moving it to a new distance, and encoding and storing it. The measurements come
 * from one builder whose eye span sets the viewing distance, so expected distances follow from the
 * same optics formula. Most rules are probed with values on either side of their limit. Tests that
 * learn a whole baseline create a VirtualTime first, because the learned time is part of the
 * result. The last test passes a learned baseline on to the check for a changed camera setup.
 */
#include "posture/Baseline.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "system/Clock.h"
#include "system/Store.h"
#include "vision/Geometry.h"
#include "vision/SetupShift.h"

#include <gtest/gtest.h>
#include <QJsonDocument>
#include <cmath>
#include <limits>

namespace sv {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Eyes `span` px apart at the picture's centre of a 1280×720 frame.
Measurement face(double span = 100, bool shoulders = true, bool torso = true) {
    // The eyes' midpoint stays at (640, 360) whatever the span. Nose and shoulders have smaller y
    // than the eyes, so y grows upwards here.
    Measurement m;
    m.size = {1280, 720};
    m.eyeL = {640 + span / 2, 360};
    m.eyeR = {640 - span / 2, 360};
    m.faceRatio = 0.35;
    m.aperture = 0.3;
    m.pupil = QPointF(0.5, 0.4);
    m.nose = QPointF(640, 320);
    if (shoulders) {
        // Shoulders scale with the span, so the body keeps its proportions at every distance. With
        // span 100 they lie at x 840 and 440 and y 160, and their gap of 400 px equals the torso
        // width set below.
        m.shoulderL = QPointF(640 + 2 * span, 360 - 2 * span);
        m.shoulderR = QPointF(640 - 2 * span, 360 - 2 * span);
        if (torso) {
            m.torsoWidth = 4 * span;
            m.torsoY = 360 - 2 * span;
        }
    }
    return m;
}

// Pinhole relation: focal length in pixels times the eye distance in centimetres, over the span in
// pixels. Half the span means twice the distance. The focal length is that of a 1280×720 frame, so
// the result fits only measurements of that size.
double depthOf(double span) { return Optics::focal({1280, 720}) * Optics::ipdCm / span; }

TEST(BaselineLearnTest, SevenFramesAreTooFewEightTakeTheNearerQuantile) {
    test::VirtualTime time(1.7e9);
    std::vector<Measurement> frames;
    // The spans are deliberately out of order, so the quantile is right only if learning sorts the
    // distances itself.
    for (double span : {80, 120, 90, 110, 100, 85, 95, 105}) frames.push_back(face(span));
    EXPECT_FALSE(Baseline::learn({frames.begin(), frames.begin() + 7}, 100.0));
    const auto b = Baseline::learn(frames, 100.0);
    ASSERT_TRUE(b);
    // Ascending distances are descending spans 120, 110, 105, …: index round(0.3·7) = 2.
    EXPECT_NEAR(b->eyeDistance, depthOf(105), 1e-9);
    EXPECT_EQ(b->version, 3);
    // The same frames give pitch 0 when no lid value is passed, so this 10 comes from the lid
    // value of 100. A missing lid does not stop the learning.
    EXPECT_EQ(b->pitch, 10);
    EXPECT_EQ(b->lid, 100.0);
    EXPECT_EQ(b->learnedAt, 1.7e9);
    EXPECT_EQ(b->faceRatio, 0.35);
    EXPECT_TRUE(b->gaze);
    EXPECT_TRUE(b->frame);
    EXPECT_TRUE(b->hasShoulders());
    EXPECT_TRUE(b->shoulderWidthCm);
    EXPECT_TRUE(b->depthGap);
    EXPECT_TRUE(b->shoulderDepth);

    const auto noLid = Baseline::learn(frames, std::nullopt);
    EXPECT_EQ(noLid->pitch, 0);
    EXPECT_FALSE(noLid->lid);
}

TEST(BaselineLearnTest, ShoulderFieldsNeedSixtyPercent) {
    test::VirtualTime time;
    // Five of ten frames with shoulders are too few, six are enough. Shoulder position and angle
    // need only the shoulder points, while width, depth gap and depth need the torso values as
    // well, hence the two expected flags.
    struct Case {
        int withShoulders;
        bool torso;
        bool neck, width;
    } cases[] = {{5, true, false, false},
                 {6, false, true, false},
                 {6, true, true, true},
                 {10, true, true, true}};
    for (const Case& c : cases) {
        std::vector<Measurement> frames;
        for (int i = 0; i < 10; ++i) frames.push_back(face(100, i < c.withShoulders, c.torso));
        const auto b = Baseline::learn(frames, std::nullopt);
        // Too few shoulder frames leave those fields empty but do not fail the baseline.
        ASSERT_TRUE(b);
        EXPECT_EQ(b->hasShoulders(), c.neck) << c.withShoulders;
        EXPECT_EQ(b->lateral.has_value(), c.neck);
        EXPECT_EQ(b->shoulderAngle.has_value(), c.neck);
        EXPECT_EQ(b->shoulderRay.has_value(), c.neck);
        EXPECT_EQ(b->shoulderWidthCm.has_value(), c.width) << c.withShoulders;
        EXPECT_EQ(b->depthGap.has_value(), c.width);
        EXPECT_EQ(b->shoulderDepth.has_value(), c.width);
    }
}

TEST(BaselineLearnTest, GazeAndFramingEdges) {
    // An aperture of exactly 0.08 does not count as open, 0.081 does. With eight frames, six open
    // ones are enough and five are not.
    struct GazeCase {
        int openFrames;
        double aperture;
        bool learned;
    } gazes[] = {{6, 0.08, false}, {6, 0.081, true}, {5, 0.3, false}};
    for (const GazeCase& c : gazes) {
        std::vector<Measurement> frames;
        for (int i = 0; i < 8; ++i) {
            Measurement m = face();
            if (i < c.openFrames)
                m.aperture = c.aperture;
            else
                m.aperture.reset();
            frames.push_back(m);
        }
        EXPECT_EQ(Baseline::Gaze::learn(frames).has_value(), c.learned)
            << c.openFrames << " " << c.aperture;
    }

    // Framing needs four face frames. Three and a body frame make a list of four that still fails.
    std::vector<Measurement> three(3, face(100, false));
    Measurement body = face(100, false);
    body.fromBody = true;
    three.push_back(body);  // body-only frames do not count
    EXPECT_FALSE(Baseline::Frame::learn(three));
    // One frame in four with shoulders leaves neck and torso empty, though the framing itself is
    // learned.
    std::vector<Measurement> four(3, face(100, false));
    four.push_back(face(100, true));
    const auto f = Baseline::Frame::learn(four);
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->neck);
    EXPECT_FALSE(f->torso);
    EXPECT_NEAR(f->distance, depthOf(100), 1e-9);
    // The eyes are centred in the picture, so their ray has no angle.
    EXPECT_NEAR(f->eyeRay, 0, 1e-12);
    // Two of four suffice here, a lower share than the sixty percent that the baseline's own
    // shoulder fields need.
    four[1] = face(100, true);  // half of them now
    EXPECT_TRUE(Baseline::Frame::learn(four)->neck);
    EXPECT_TRUE(Baseline::Frame::learn(four)->torso);
}

TEST(BaselineLearnTest, UnreadableFramesTakeNoPart) {
    test::VirtualTime time;
    std::vector<Measurement> frames(8, face());
    Measurement nan = face();
    nan.eyeL = {kNaN, 1};
    // Close refers to the eyes, not the camera: 3 px apart puts the face over 33 times as far away
    // as 100 px does, too far to be believed.
    Measurement close = face(3);
    frames.push_back(nan);
    frames.push_back(close);
    const auto b = Baseline::learn(frames, std::nullopt);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->finite());
    EXPECT_NEAR(b->eyeDistance, depthOf(100), 1e-9);
    // Nine frames remain, but two are unreadable. The minimum of eight is therefore applied after
    // the unreadable ones are dropped.
    frames.erase(frames.begin());
    EXPECT_FALSE(Baseline::learn(frames, std::nullopt));  // 7 readable ones
}

TEST(BaselineConcernsTest, TextsAtTheirEdges) {
    const auto base = [](std::function<void(Baseline&)> set) {
        Baseline b;
        // A distance of 60 raises no concern, so any text in a case comes from the one thing its
        // setter changes.
        b.eyeDistance = 60;
        set(b);
        return b;
    };
    // The limits themselves raise nothing: 7 degrees for the eyes, 6 for the shoulders, 38 and 100
    // cm for the distance. Texts show the rounded size without its sign, so −7.5 reads as 8.
    // Rounding comes after the comparison, which is why 37.6 cm is too near although the text says
    // 38.
    struct Case {
        const char* name;
        Baseline b;
        QStringList texts;
    } cases[] = {
        {"fine", base([](Baseline&) {}), {}},
        {"eye angle 7", base([](Baseline& b) { b.eyeAngle = -7; }), {}},
        {"eye angle 7.5",
         base([](Baseline& b) { b.eyeAngle = -7.5; }),
         {"고개가 한쪽으로 8도 기울어 있어요"}},
        {"shoulders 6", base([](Baseline& b) { b.shoulderAngle = 6; }), {}},
        {"shoulders 6.4",
         base([](Baseline& b) { b.shoulderAngle = 6.4; }),
         {"어깨가 한쪽으로 6도 기울어 있어요"}},
        {"37.6 cm",
         base([](Baseline& b) { b.eyeDistance = 37.6; }),
         {"화면에 너무 가까이(약 38센티) 앉아 있어요"}},
        {"38 cm", base([](Baseline& b) { b.eyeDistance = 38; }), {}},
        {"100 cm", base([](Baseline& b) { b.eyeDistance = 100; }), {}},
        {"100.1 cm",
         base([](Baseline& b) { b.eyeDistance = 100.1; }),
         {"화면에서 너무 멀리 떨어져 있어요"}},
        {"all three in order",
         base([](Baseline& b) {
             // The texts come in a fixed order: head, shoulders, distance.
             b.eyeAngle = 9;
             b.shoulderAngle = -8;
             b.eyeDistance = 30;
         }),
         {"고개가 한쪽으로 9도 기울어 있어요", "어깨가 한쪽으로 8도 기울어 있어요",
          "화면에 너무 가까이(약 30센티) 앉아 있어요"}},
    };
    // No frames are passed, so only the baseline's own numbers are judged.
    for (const Case& c : cases) EXPECT_EQ(Baseline::concerns({}, c.b), c.texts) << c.name;

    // From here the baseline raises nothing and the texts come from the frames. A nose 10 px off
    // the midpoint of eyes 100 px apart already counts as turned. A pitch of 20 passes, while −21
    // does not, so its sign is ignored.
    Baseline fine = base([](Baseline&) {});
    struct FrameCase {
        const char* name;
        std::function<void(Measurement&)> change;
        QStringList texts;
    } frameCases[] = {
        {"centred", [](Measurement&) {}, {}},
        {"off to one side",
         [](Measurement& m) {
             m.eyeL.rx() += 270;
             m.eyeR.rx() += 270;
             // The nose moves along with the eyes, or the head would be reported as turned too.
             m.nose->rx() += 270;
         },
         {"몸이 화면 한쪽으로 치우쳐 있어요"}},
        {"turned",
         [](Measurement& m) { m.nose = QPointF(640 + 0.1 * 100, 320); },
         {"고개가 옆으로 돌아가 있어요"}},
        {"bowed", [](Measurement& m) { m.pitch = -21; }, {"고개를 많이 숙이거나 젖히고 있어요"}},
        {"pitch 20", [](Measurement& m) { m.pitch = 20; }, {}},
        {"only body frames",
         [](Measurement& m) {
             // A pitch of 40 would raise a text in a face frame. Body frames are left out, so
             // nothing is said.
             m.fromBody = true;
             m.pitch = 40;
         },
         {}},
    };
    for (const FrameCase& c : frameCases) {
        Measurement m = face();
        c.change(m);
        EXPECT_EQ(Baseline::concerns({m, m, m}, fine), c.texts) << c.name;
    }
}

TEST(BaselineMovedTest, KeepsWhatBelongsToTheUser) {
    test::VirtualTime time(1.0e9);
    auto old = Baseline::learn(std::vector<Measurement>(8, face(100)), 100.0);
    ASSERT_TRUE(old && old->frame && old->frame->neck && old->frame->torso);
    // These values, and the neck and torso below, are set by hand to figures the frames would not
    // yield. Finding them again after the move proves they were carried over, not learned anew.
    old->gaze = Baseline::Gaze{0.5, 0.4, 0.6, 3};
    old->frame->neck = 1.23;
    old->frame->torso = 4.56;
    // The clock moves on so that a freshly taken learnedAt would differ from the old one.
    time.advance(3600);

    const auto framesAt = [](double ratio) {
        // Dividing the span by the ratio multiplies the distance by it: 1.34 gives a span of about
        // 74.6 px. A move to 1.34 times the old distance is accepted, one to 1.3501 is refused.
        Measurement m = face(100 / ratio);
        m.aperture.reset();  // no gaze can be learned now
        return std::vector<Measurement>(8, m);
    };
    EXPECT_FALSE(Baseline::moved(*old, framesAt(1.3501), 100.0));
    const auto moved = Baseline::moved(*old, framesAt(1.34), 95.0);
    ASSERT_TRUE(moved);
    // Gaze, neck, torso and learning time come from the old baseline. The lid value and the
    // framing distance come from the new situation.
    EXPECT_EQ(moved->gaze, old->gaze);
    EXPECT_EQ(moved->frame->neck, 1.23);
    EXPECT_EQ(moved->frame->torso, 4.56);
    EXPECT_EQ(moved->learnedAt, 1.0e9);
    EXPECT_EQ(moved->lid, 95.0);
    EXPECT_NEAR(moved->frame->distance, depthOf(100) * 1.34, 1e-6);

    // Too few face frames, an implausible or a concerning posture: nothing.
    EXPECT_FALSE(Baseline::moved(*old, std::vector<Measurement>(7, face(100)), 100.0));
    EXPECT_FALSE(Baseline::moved(*old, std::vector<Measurement>(8, face(15)), 100.0));  // 4 m away
    Measurement side = face(100);
    // The eyes move 300 px, more than the 270 px shift that concerns() reports above. A posture
    // that raises a concern is not taken as the new reference.
    side.eyeL.rx() += 300;
    side.eyeR.rx() += 300;
    EXPECT_FALSE(Baseline::moved(*old, std::vector<Measurement>(8, side), 100.0));
}

TEST(BaselineJsonTest, RoundTripAndDecodingRules) {
    test::VirtualTime time(1.7e9);
    const auto b = Baseline::learn(std::vector<Measurement>(8, face()), 100.0);
    ASSERT_TRUE(b);
    const auto back = Baseline::decode(*b->encode());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *b);
    const QJsonObject o = *b->toJson();
    // JSON holds the time less 978307200, so 1.7e9 is written as 721692800. Decoding adds it back,
    // which is why a stored 0 reads as 978307200 below.
    EXPECT_DOUBLE_EQ(o["learnedAt"].toDouble(), 1.7e9 - 978307200.0);
    EXPECT_TRUE(o["gaze"].isObject());

    const auto parse = [](const char* json) { return Baseline::decode(QByteArray(json)); };
    // The smallest text that decodes: the missing gaze, frame and face ratio become empty
    // optionals, and an unknown key is ignored.
    const char* minimal =
        R"({"version":3,"eyeDistance":60,"eyeHeight":1,"eyeAngle":0,"faceElevation":0,"pitch":0,"learnedAt":0,"unknown":"x"})";
    const auto m = parse(minimal);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->gaze);
    EXPECT_FALSE(m->frame);
    EXPECT_FALSE(m->faceRatio);
    EXPECT_EQ(m->learnedAt, 978307200.0);
    // One wrong field rejects the whole baseline, even an optional one such as neck or gaze; only
    // leaving it out is allowed. A version of 3.5 is not cut down to 3, and 1e999 is beyond the
    // range of a double.
    struct Case {
        const char* name;
        const char* json;
    } bad[] = {
        {"missing pitch",
         R"({"version":3,"eyeDistance":60,"eyeHeight":1,"eyeAngle":0,"faceElevation":0,"learnedAt":0})"},
        {"text distance",
         R"({"version":3,"eyeDistance":"60","eyeHeight":1,"eyeAngle":0,"faceElevation":0,"pitch":0,"learnedAt":0})"},
        {"fractional version",
         R"({"version":3.5,"eyeDistance":60,"eyeHeight":1,"eyeAngle":0,"faceElevation":0,"pitch":0,"learnedAt":0})"},
        {"gaze without turn",
         R"({"version":3,"eyeDistance":60,"eyeHeight":1,"eyeAngle":0,"faceElevation":0,"pitch":0,"learnedAt":0,"gaze":{"aperture":0.3}})"},
        {"frame as a list",
         R"({"version":3,"eyeDistance":60,"eyeHeight":1,"eyeAngle":0,"faceElevation":0,"pitch":0,"learnedAt":0,"frame":[]})"},
        {"text neck",
         R"({"version":3,"eyeDistance":60,"eyeHeight":1,"eyeAngle":0,"faceElevation":0,"pitch":0,"learnedAt":0,"neck":"1"})"},
        {"infinite number",
         R"({"version":3,"eyeDistance":1e999,"eyeHeight":1,"eyeAngle":0,"faceElevation":0,"pitch":0,"learnedAt":0})"},
        {"NaN literal",
         R"({"version":3,"eyeDistance":NaN,"eyeHeight":1,"eyeAngle":0,"faceElevation":0,"pitch":0,"learnedAt":0})"},
        {"not an object", "[1,2]"},
    };
    for (const Case& c : bad) EXPECT_FALSE(parse(c.json)) << c.name;

    // JSON cannot express NaN, so encoding gives nothing at all, even when the value is nested
    // inside the framing.
    Baseline broken = *b;
    broken.frame->neck = kNaN;
    EXPECT_FALSE(broken.encode());
    EXPECT_FALSE(broken.finite());
}

TEST(StoreBaselineTest, OnlyVersionThreeAndNothingLost) {
    test::VirtualTime time;
    test::TempStore store;
    EXPECT_FALSE(Store::baseline());

    const auto b = Baseline::learn(std::vector<Measurement>(8, face()), 100.0);
    ASSERT_TRUE(Store::setBaseline(b));
    // The store is reopened before reading, so the comparison is with what was kept.
    store.reopen();
    EXPECT_EQ(Store::baseline(), b);

    // A baseline that cannot be encoded keeps the stored one.
    Baseline broken = *b;
    broken.eyeHeight = kNaN;
    EXPECT_FALSE(Store::setBaseline(broken));
    EXPECT_EQ(Store::baseline(), b);

    // Another version reads as none; storing none removes the key.
    Baseline v2 = *b;
    v2.version = 2;
    // Storing another version succeeds and leaves its key in place. The version is judged on
    // reading.
    ASSERT_TRUE(Store::setBaseline(v2));
    EXPECT_FALSE(Store::baseline());
    EXPECT_TRUE(store.defaults().contains("baseline"));
    ASSERT_TRUE(Store::setBaseline(std::nullopt));
    EXPECT_FALSE(store.defaults().contains("baseline"));

    // Data that is no baseline is copied aside before a new one goes in.
    store.defaults().set("baseline", QByteArray("{not json"));
    EXPECT_FALSE(Store::baseline());
    ASSERT_TRUE(Store::setBaseline(b));
    EXPECT_EQ(store.defaults().typedData("baseline.unreadable"), QByteArray("{not json"));
    EXPECT_EQ(Store::baseline(), b);
    // A value of another type reads as none.
    store.defaults().set("baseline", QString("text"));
    EXPECT_FALSE(Store::baseline());
}

}  // namespace
}  // namespace sv

namespace sv {
namespace {

TEST(BaselineSetupShiftTest, TheCameraTestReadsALearnedBaseline) {
    test::VirtualTime time;
    const std::vector<Measurement> frames(8, face());
    const auto b = Baseline::learn(frames, 100.0);
    ASSERT_TRUE(b && b->frame && b->frame->neck);
    // The frames are those the baseline was learned from, so only the lid differs. No lid change
    // gives no shift; a change of 15 sets both flags, and one of 25 only the first.
    EXPECT_EQ(SetupShift::check(frames, *b, 100.0), std::nullopt);
    EXPECT_EQ(SetupShift::check(frames, *b, 115.0), (SetupShift{true, true}));
    EXPECT_EQ(SetupShift::check(frames, *b, 125.0), (SetupShift{true, false}));
}

}  // namespace
}  // namespace sv
