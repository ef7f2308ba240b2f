/*
 * Feeds made-up camera readings to a coach session and checks how it judges the user's place in
 * front of the screen. A CoachRig supplies the session, show() or showSide() sets a reading, and
 * tick() moves the session on. frameChecks() answers for the present reading without a tick, while
 * checks(), recognition(), seen() and framingHint() also depend on earlier ticks. Time is counted
 * in ticks of a tenth of a second.
 */
#include "coach_rig.h"

#include <cmath>

using namespace Qt::StringLiterals;

using namespace sv;
using namespace sv::coach;
using K = CoachSession::Phase::Kind;
using Phase = CoachSession::Phase;

namespace sv::test {
namespace {

QStringList ids(const std::vector<FrameCheck>& list) {
    QStringList out;
    for (const auto& c : list) out << c.id;
    return out;
}

// Returns null when no check has the id, so a caller asserts the pointer before reading it.
const FrameCheck* check(const std::vector<FrameCheck>& list, const char* id) {
    for (const auto& c : list)
        if (c.id == QLatin1String(id)) return &c;
    return nullptr;
}
// The list must outlive the pointer: a temporary one is refused.
const FrameCheck* check(std::vector<FrameCheck>&& list, const char* id) = delete;

TEST(Framing, ChecksPerStretch) {
    CoachRig r;
    struct Row {
        const char* stretch;
        QStringList ids;
        double total;
    };
    const Row rows[] = {
        {"chinTuck", {"face", "angle"}, 0.5},
        {"neckExt", {"face", "angle"}, 0.5},
        {"neckSide", {"face", "angle", "shoulders", "arms"}, 1.0},
        {"shrug", {"face", "angle", "shoulders"}, 0.8},
        {"chest", {"turn", "torso", "shoulder", "arms"}, 1.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stretch);
        auto& s = r.start({row.stretch});
        const auto list = s.frameChecks();
        // ids() keeps the list's order, so this also pins the positions that other tests index,
        // such as [1] for the torso.
        EXPECT_EQ(ids(list), row.ids);
        double total = 0;
        for (const auto& c : list) {
            total += c.weight;
            EXPECT_FALSE(c.ok);  // no reading yet
        }
        EXPECT_NEAR(total, row.total, 1e-12);
    }
    // Without shoulder work the angle check is the distance only, and the shares add to one.
    auto& s = r.start({"chinTuck"});
    s.begin();
    r.show(frontFrame());
    r.tick();
    ASSERT_EQ(s.checks().size(), 2u);
    EXPECT_EQ(s.checks()[1].title, u"거리"_s);
    // Dividing by the table's total of 0.5 gives these shares: 0.4 / 0.5 = 0.8 for the face and
    // 0.1 / 0.5 = 0.2 for the distance.
    EXPECT_DOUBLE_EQ(s.checks()[0].weight, 0.8);
    EXPECT_DOUBLE_EQ(s.checks()[1].weight, 0.2);
}

TEST(Framing, AngleAndDistanceFixes) {
    CoachRig r;
    auto& s = r.start({"neckSide"});
    struct Row {
        double span, height;
        bool ok;
        const char* fix;
    };
    // Heights are shares of 480 and grow upward, so 0.9 is too high and 0.4 too low; 0.86 (412.8)
    // still passes. With a span of 30 the advice is to come closer even at 0.9, where the angle is
    // wrong too.
    const Row rows[] = {
        {80, 0.9 * 480, false, "화면을 조금 뒤로 젖혀 머리가 다 보이게 해요"},
        {80, 0.4 * 480, false, "화면 위쪽을 조금 앞으로 숙여요"},
        {30, 0.9 * 480, false, "조금 더 가까이 앉아요"},
        {30, 0.6 * 480, false, "조금 더 가까이 앉아요"},
        {80, 0.6 * 480, true, ""},
        {80, 0.86 * 480, true, ""},
    };
    for (const Row& row : rows) {
        r.show(frontFrame(row.span, row.height));
        const auto checks = s.frameChecks();  // held: the check below points into it
        const auto* angle = check(checks, "angle");
        ASSERT_TRUE(angle);
        EXPECT_EQ(angle->title, u"화면 각도와 거리"_s);
        EXPECT_EQ(angle->ok, row.ok) << row.span << " " << row.height;
        if (!row.ok) {
            EXPECT_EQ(angle->fix, QString::fromUtf8(row.fix));
        }
    }
    // Eyes on top of each other are no face at all.
    r.show(frontFrame(0, 300));
    EXPECT_EQ(s.frameChecks()[0].fix, u"얼굴이 보이게 화면 앞에 앉아요"_s);
}

TEST(Framing, SmoothedResultsAndTheLevel) {
    CoachRig r;
    auto& s = r.start({"chinTuck"});
    s.begin();
    // 15 empty ticks, then faces: seen on the 12th, the frame phase ends a second later.
    r.ticks(15);
    EXPECT_EQ(s.recognition(), 0);
    EXPECT_EQ(*s.framingHint(), u"얼굴이 보이게 화면 앞에 앉아요"_s);
    int seenAt = 0, readyAt = 0;
    for (int i = 1; i <= 40 && !readyAt; ++i) {
        r.show(frontFrame());
        r.tick();
        if (!seenAt && s.seen()) seenAt = i;
        if (s.phase().kind == K::ready) readyAt = i;
    }
    EXPECT_EQ(seenAt, 12);
    // Ten ticks make the second: 12 + 10 = 22, give or take one.
    EXPECT_NEAR(readyAt, 22, 1);  // one second of holding the level
    // 6 passing frames of the last 10 show as passed, 5 as failed.
    auto& t = r.start({"chinTuck"});
    t.begin();
    for (int i = 0; i < 10; ++i) {
        if (i < 6) {
            r.show(frontFrame());
        } else {
            r.feed->stop();  // clears the reading
            r.feed->start(0.066, true);
        }
        r.tick();
    }
    EXPECT_TRUE(t.checks()[0].ok);  // 6 of 10
    r.feed->stop();
    r.feed->start(0.066, true);
    // The eleventh tick pushes the oldest pass out of the window of ten, leaving five passes and
    // five failures.
    r.tick();
    EXPECT_FALSE(t.checks()[0].ok);  // 5 of 10
}

TEST(Framing, SeenTurnsFalseOneAndAHalfSecondsAfterTheLevelFalls) {
    CoachRig r;
    auto& s = r.start({"chinTuck"});
    s.begin();
    s.skipFrame();
    s.skip();
    ASSERT_EQ(s.phase().kind, K::active);
    for (int i = 0; i < 15; ++i) {
        r.show(frontFrame());
        r.tick();
    }
    ASSERT_TRUE(s.seen());
    r.feed->stop();
    // The smoothed level can take some ticks to sink after the feed stops, so the delay is counted
    // from the first tick below 0.55.
    int low = 0, unseen = 0;
    for (int i = 1; i <= 60 && !unseen; ++i) {
        r.tick();
        if (!low && s.recognition() < 0.55) low = i;
        if (!s.seen()) unseen = i;
    }
    EXPECT_NEAR(unseen - low, 15, 1);
}

TEST(Framing, HintsChangeAtMostEveryOnePointTwoSeconds) {
    CoachRig r;
    auto& s = r.start({"neckSide"});
    s.begin();
    // A first hint shows at once.
    r.show(frontFrame(80, 0.9 * 480, false));
    r.tick();
    ASSERT_TRUE(s.framingHint());
    const QString first = *s.framingHint();
    EXPECT_EQ(first, u"화면을 조금 뒤로 젖혀 머리가 다 보이게 해요"_s);
    // Fixing the angle at once leaves the next problem (the shoulders) waiting.
    for (int i = 0; i < 8; ++i) {
        r.show(frontFrame(80, 300, false));
        r.tick();
    }
    EXPECT_EQ(*s.framingHint(), first);
    r.ticks(4);
    EXPECT_EQ(*s.framingHint(), u"조금 뒤로 물러나 어깨까지 보이게 해요"_s);
}

TEST(Framing, SideViewWithoutAReadingFailsEverything) {
    CoachRig r;
    auto& s = r.start({"chest"});
    s.begin();
    r.tick();
    for (const auto& c : s.checks()) EXPECT_FALSE(c.ok);
    EXPECT_EQ(*s.framingHint(), u"의자를 오른쪽으로 돌려 왼쪽 어깨가 화면을 향하게 해요"_s);
    EXPECT_EQ(s.frameChecks()[1].fix, u"몸이 다 보이게 의자를 조금 뒤로 빼요"_s);
    SideBody b = sideFrame();
    b.torso.reset();
    r.showSide(b);
    EXPECT_EQ(s.frameChecks()[1].fix, u"화면 위쪽을 조금 앞으로 숙여 허리까지 보이게 해요"_s);
    // A fresh frame brings the torso back; writing clipped through the emptied optional would be
    // undefined behaviour.
    b = sideFrame();
    b.torso->clipped = true;
    r.showSide(b);
    EXPECT_FALSE(s.frameChecks()[1].ok);
    EXPECT_EQ(s.frameChecks()[1].fix, u"화면 가운데로 와서 의자를 조금 뒤로 빼요"_s);
    // The unaltered frame passes every check, so the two failures just above come from the torso
    // edits alone.
    r.showSide(sideFrame());
    for (const auto& c : s.frameChecks()) EXPECT_TRUE(c.ok) << c.id.toStdString();
}

}  // namespace
}  // namespace sv::test
