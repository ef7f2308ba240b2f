// What the mascot says: every step with its text and mood, and the order of the list.
#include "mascot_rig.h"
#include "system/RecordArray.h"

#include <QJsonArray>

#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace sv::test {
namespace {

using K = PostureEntry::Kind;
using Line = Pomiro::Line;

// Tests arrange the store, the log, the work and focus objects or the clock first, then call
// say(). It asks make() for a mascot on every call, so a test that swaps log, work or focus for a
// new object sees it in the next list.
class Lines : public MascotRig {
protected:
    // The default is a watch with nothing wrong. As the first-step test shows, a false first flag
    // brings the hello, a false second one the resting line, and an issue in the third place its
    // own fix.
    std::vector<Line> say(Pomiro::Watch w = {true, true, {}}) {
        const auto m = make();
        return m->lines(w);
    }
    // Text and mood must both match; a right sentence with another mood counts as absent.
    static bool has(const std::vector<Line>& ls, const Line& l) {
        return std::find(ls.begin(), ls.end(), l) != ls.end();
    }
    // Matches a fragment, so a test that a line is absent holds whatever number the line would
    // carry.
    static bool mentions(const std::vector<Line>& ls, const QString& part) {
        return std::any_of(ls.begin(), ls.end(),
                           [&](const Line& l) { return l.text.contains(part); });
    }
};

TEST_F(Lines, TheSmallestListIsTheTipAndTheGreeting) {
    // With 1800 points banked on an earlier day no next-level line appears; with 25 points, in a
    // later test, it makes a third entry.
    store.defaults().set(u"pomiroDays"_s, QVariantMap{{u"2025-01-01"_s, 1800}});
    const auto ls = say();
    ASSERT_EQ(ls.size(), 2u);
    EXPECT_EQ(ls[0], (Line{u"다리를 꼬면 골반이 기울어요. 두 발을 바닥에!"_s, Mood::looking}));
    EXPECT_EQ(ls[1], (Line{u"좋은 아침이에요! 오늘도 허리 펴고 시작해요."_s, Mood::happy}));
}

TEST_F(Lines, GreetingsTipsAndTheLateHourFollowTheClock) {
    struct Case {
        int h, m;
        int tip;
        Line greeting;
        bool late;
    };
    // The expected tips equal the hour modulo 8: 17 gives 1, 22 gives 6, 23 gives 7. The pairs
    // 22:59 and 23:00, 4:59 and 5:00 pin both edges of the late hours.
    const std::vector<Case> cases{
        {8, 0, 0, {u"좋은 아침이에요! 오늘도 허리 펴고 시작해요."_s, Mood::happy}, false},
        {12,
         30,
         4,
         {u"점심 먹고 나면 자세가 무너지기 쉬워요. 제가 잘 볼게요."_s, Mood::looking},
         false},
        {17, 10, 1, {u"오후엔 어깨가 굳기 쉬워요. 가끔 으쓱해 봐요."_s, Mood::looking}, false},
        {22, 59, 6, {u"오늘 하루도 수고했어요. 조금만 더 바르게!"_s, Mood::happy}, false},
        {23, 0, 7, {u"늦게까지 함께해요. 대신 목은 꼿꼿하게!"_s, Mood::sleepy}, true},
        {4, 59, 4, {u"늦게까지 함께해요. 대신 목은 꼿꼿하게!"_s, Mood::sleepy}, true},
        {5, 0, 5, {u"좋은 아침이에요! 오늘도 허리 펴고 시작해요."_s, Mood::happy}, false},
    };
    const Line late{u"밤이 깊었어요. 저도 졸려요… 오늘은 여기까지 할까요?"_s, Mood::sleepy};
    for (const Case& c : cases) {
        at(seoul(c.h, c.m));
        const auto ls = say();
        // Must stop the test on failure: size() is unsigned, so size() - 2 would wrap around on a
        // shorter list.
        ASSERT_GE(ls.size(), 2u);
        EXPECT_EQ(ls.back(), c.greeting) << c.h;
        EXPECT_EQ(ls[ls.size() - 2], (Line{Pomiro::tips()[c.tip], Mood::looking})) << c.h;
        EXPECT_EQ(has(ls, late), c.late) << c.h;
    }
}

TEST_F(Lines, TheFirstStepGreetsOrSleeps) {
    const Line hello{
        u"안녕하세요, 저는 포미로예요! 바른 자세를 먼저 알려 주면 옆에서 같이 지켜볼게요."_s,
        Mood::curious};
    const Line resting{u"지금은 쉬는 중이에요. 자세 확인을 켜 주면 다시 지켜볼게요. 쿨쿨…"_s,
                       Mood::sleep};
    // Both flags are off here, so this also checks that the hello wins over the resting line and
    // replaces it.
    auto ls = say({false, false, {}});
    EXPECT_EQ(ls.front(), hello);
    EXPECT_FALSE(has(ls, resting));
    ls = say({true, false, {}});
    EXPECT_EQ(ls.front(), resting);
    ls = say({true, true, IssueKind::forwardHead});
    EXPECT_EQ(ls.front(), (Line{u"앗, "_s + title(IssueKind::forwardHead) + u"! "_s +
                                    fix(IssueKind::forwardHead) + u". 금방 풀릴 거예요."_s,
                                Mood::focus}));
}

TEST_F(Lines, TodaysShareNamesTheFrequentIssueOrPraises) {
    struct Case {
        int good, alerts;
        std::optional<Line> expected;
        bool none;
    };
    const Line praise{u"오늘 바른 자세가 85%예요. 제가 다 뿌듯해요!"_s, Mood::love};
    const Line issue{u"오늘은 "_s + title(IssueKind::slouch) + u"이 자주 보였어요. "_s +
                         fix(IssueKind::slouch) + u", 같이 해 봐요."_s,
                     Mood::focus};
    // The share is good over good plus alerts: 17 of 20 is praised, 12 of 20 is silent, 11 of 20
    // names the issue. Four alerts alone make a share of 0, yet stay silent because too few checks
    // were judged.
    const std::vector<Case> cases{
        {17, 3, praise, false},  // 0.85 exactly
        {12, 8, {}, true},       // 0.6: nothing
        {11, 9, issue, false},   // 0.55
        {0, 4, {}, true},        // only four judged
    };
    for (const Case& c : cases) {
        // The stored list goes before the new PostureLog is built, so one case's checks don't
        // count in the next.
        store.defaults().remove(u"postureLog"_s);
        log = std::make_unique<PostureLog>(store.defaults());
        add(K::good, c.good);
        // The first two alerts are leaning and the rest slouch, so with nine alerts slouch leads 7
        // to 2 and must be the one named.
        for (int i = 0; i < c.alerts; ++i)
            add(K::alert, 1,
                i < 2 ? std::vector{IssueKind::leaning} : std::vector{IssueKind::slouch});
        // Counted in, these five would turn 17 of 20 into 17 of 25, or 0.68, and lose the praise;
        // they would also lift the last case to nine judged.
        add(K::away, 5);  // looking away is not in the share
        const auto ls = say();
        if (c.expected) {
            EXPECT_TRUE(has(ls, *c.expected)) << c.good;
        }
        if (c.none) {
            EXPECT_FALSE(mentions(ls, u"바른 자세가 "_s)) << c.good;
            EXPECT_FALSE(mentions(ls, u"자주 보였어요"_s)) << c.good;
        }
    }
}

TEST_F(Lines, CountsOfTodayAddTheirLines) {
    add(K::corrected, 1);
    // One correction is too few for the line; the second, added below, brings it.
    EXPECT_FALSE(mentions(say(), u"바로 고쳤어요"_s));
    add(K::corrected, 1);
    add(K::away, 3);
    log->recordStretch({u"neck"_s}, 60, std::nullopt);
    const auto ls = say();
    EXPECT_TRUE(has(ls, {u"알림 받고 2번이나 바로 고쳤어요. 멋져요!"_s, Mood::happy}));
    EXPECT_TRUE(
        has(ls, {u"오늘 3번은 노트북 말고 다른 곳을 보고 있었어요. 휴대폰은 눈높이로 들고 봐요!"_s,
                 Mood::curious}));
    EXPECT_TRUE(has(ls, {u"오늘 스트레칭을 1번 했어요. 몸이 한결 가볍죠?"_s, Mood::happy}));
}

TEST_F(Lines, TheNextLevelNamesItsTitleAndTheMissingPoints) {
    // 25 points with 15 missing puts the next level at 40.
    store.defaults().set(u"pomiroDays"_s, QVariantMap{{u"2025-01-01"_s, 25}});
    const auto ls = say();
    EXPECT_TRUE(has(ls, {u"'아는 사이'까지 15점 남았어요. 같이 힘내요!"_s, Mood::happy}));
    EXPECT_EQ(ls.size(), 3u);
}

TEST_F(Lines, SittingStretchingAndFocusTimeAddTheirLines) {
    // A streak of 49 minutes says nothing, 50 says so.
    work->rested(RestKind::breathe);  // the streak starts now
    // The minute added below continues this same streak to 50, since asking for the lines doesn't
    // end it.
    time.advance(49 * 60);
    EXPECT_FALSE(mentions(say(), u"분째 앉아 있어요"_s));
    time.advance(60);
    EXPECT_TRUE(
        has(say(), {u"벌써 50분째 앉아 있어요. 같이 일어나서 기지개 켜요!"_s, Mood::sleepy}));

    // Two hours seated without a stretch, and 80 focused minutes today.
    WorkDay day;
    day.day = seoul(0);
    // 7:00 to 9:05 is 125 minutes, the 2 hours 5 minutes expected below.
    day.spans = {{seoul(7), seoul(9, 5)}};
    store.defaults().set(u"workDays"_s,
                         QJsonDocument(QJsonArray{*day.toJson()}).toJson(QJsonDocument::Compact));
    focus::FocusRecord r;
    r.start = seoul(8);
    r.end = seoul(9, 30);
    // Shorter than the 90 minutes between start and end, so the expected 1 hour 20 minutes can
    // only come from the focused seconds.
    r.focused = 80 * 60;
    store.defaults().set(u"focusRecords"_s,
                         QJsonDocument(QJsonArray{*r.toJson()}).toJson(QJsonDocument::Compact));
    // Built again after the store is filled, so that both objects start from the lists just
    // written.
    work = std::make_unique<WorkLife>(store.defaults());
    focus = std::make_unique<focus::FocusCenter>(store.defaults());
    auto ls = say();
    EXPECT_TRUE(has(
        ls, {u"오늘 2시간 5분 앉았는데 스트레칭은 아직이에요. 3분만 같이 해요!"_s, Mood::curious}));
    EXPECT_TRUE(has(ls, {u"오늘 1시간 20분 집중했어요. 꾸준함이 최고예요!"_s, Mood::happy}));
    // Insights come as at most two looking lines before the next level, the tip and the greeting.
    const auto looking = std::count_if(ls.begin(), ls.end() - 3,
                                       [](const Line& l) { return l.mood == Mood::looking; });
    // The tip is a looking line too, which is why the count stops three entries before the end.
    EXPECT_LE(looking, 2);

    // A stretch today replaces the reminder with praise.
    log->recordStretch({u"neck"_s}, 60, std::nullopt);
    ls = say();
    EXPECT_FALSE(mentions(ls, u"스트레칭은 아직이에요"_s));
    EXPECT_TRUE(mentions(ls, u"오늘 스트레칭을 1번 했어요"_s));
}

}  // namespace
}  // namespace sv::test
