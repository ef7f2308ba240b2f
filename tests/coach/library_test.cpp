/*
 * Pins the built-in table of stretches and what is worked out from it: times, cues and highlighted
 * regions for each side, the routine chosen for a set of issue weights, and the sentences that
 * explain the choice. Lookups return addresses inside the one table behind all(), so tests compare
 * pointers as well as values. The tests only read that table and can run in any order.
 */
#include "coach/Stretch.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

using namespace sv;
using namespace sv::coach;

namespace {

QStringList routineIds(const std::map<IssueKind, double>& w, int count = 4) {
    return StretchLibrary::ids(StretchLibrary::routine(w, count));
}

}  // namespace

TEST(StretchLibrary, TimingOfEveryExercise) {
    struct Row {
        const char* id;
        double length;
        // Both times are rounded from the exact product, so total need not be twice shown:
        // neckSide gives 12.8 * 2 = 25.6, shown as 26, and 51.2 over both sides, which is 51 and
        // not 52.
        int reps, shown, total;
        bool sides, turn;
    };
    const Row rows[] = {
        {"chinTuck", 7.6, 4, 30, 30, false, false}, {"neckSide", 12.8, 2, 26, 51, true, false},
        {"levator", 12.7, 2, 25, 51, true, false},  {"neckFlex", 13.3, 2, 27, 27, false, false},
        {"neckExt", 10, 3, 30, 30, false, false},   {"chest", 11.9, 3, 36, 36, false, true},
        {"squeeze", 4.4, 7, 31, 31, false, true},   {"catCow", 7.6, 5, 38, 38, false, true},
        {"sideBend", 12.3, 2, 25, 49, true, false}, {"twist", 10.6, 2, 21, 42, true, false},
        {"shrug", 3.6, 7, 25, 25, false, false},    {"reach", 8.9, 3, 27, 27, false, false},
        {"eyes", 20, 1, 20, 20, false, false},      {"wrist", 12, 3, 36, 36, false, true},
    };
    const auto& all = StretchLibrary::all();
    // Rows are matched to the table by position, so a size mismatch must stop the test before
    // rows[i] can run past the end.
    ASSERT_EQ(all.size(), std::size(rows));
    for (size_t i = 0; i < all.size(); ++i) {
        const Stretch& s = all[i];
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(s.id, QString::fromLatin1(rows[i].id));
        EXPECT_NEAR(s.motion.duration(), rows[i].length, 1e-9);
        EXPECT_EQ(s.reps(), rows[i].reps);
        EXPECT_EQ(s.shownSeconds(), rows[i].shown);
        EXPECT_EQ(s.totalSeconds(), rows[i].total);
        EXPECT_EQ(s.sides, rows[i].sides);
        EXPECT_EQ(s.turn, rows[i].turn);
        EXPECT_EQ(s.turn, s.stage == Stage::side);
        EXPECT_EQ(StretchLibrary::find(s.id), &s);
        for (const Key& k : s.motion.keys) EXPECT_TRUE(k.cue.has_value());
        EXPECT_NEAR(s.motionFor(Side::left).duration(), s.motion.duration(), 1e-12);
    }
}

TEST(StretchLibrary, TableDetailsThatAreEasyToGetWrong) {
    const Stretch& chest = *StretchLibrary::find("chest");
    EXPECT_TRUE(chest.motion.keys[2].pose.armL.behind);
    EXPECT_FALSE(chest.motion.keys[2].pose.armR.behind);
    const Stretch& twist = *StretchLibrary::find("twist");
    EXPECT_FALSE(twist.motion.keys[1].pose.armL.behind);
    EXPECT_TRUE(twist.motion.keys[1].pose.armR.behind);
    EXPECT_EQ(*StretchLibrary::find("levator")->motion.keys[1].cue,
              u"고개를 오른쪽으로 45도 돌려요"_s);
    // The cue says 45 degrees while the pose turns 38; both values are expected, so neither should
    // be changed to match the other.
    EXPECT_EQ(StretchLibrary::find("levator")->motion.keys[1].pose.headTurn, 38);
    EXPECT_TRUE(StretchLibrary::find("wrist")->helps.empty());

    const Stretch& neckSide = *StretchLibrary::find("neckSide");
    EXPECT_EQ(*neckSide.motionFor(Side::left).keys[2].cue,
              u"고개를 왼쪽으로 천천히 당기고 오른쪽 어깨는 아래로"_s);
    EXPECT_EQ(neckSide.focus(Side::right), std::vector<Focus>{Focus::neckSide(-1)});
    EXPECT_EQ(neckSide.focus(Side::left), std::vector<Focus>{Focus::neckSide(1)});
    // A stretch without sides keeps both regions when asked for one side, with -1 first.
    EXPECT_EQ(StretchLibrary::find("reach")->focus(Side::left),
              (std::vector<Focus>{Focus::side(-1), Focus::side(1)}));
    // Side-stage poses keep the side rest arms where a key leaves them unset.
    EXPECT_EQ(chest.motion.keys[0].pose, Pose::side);
}

TEST(StretchLibrary, RoutineChoice) {
    const QStringList base{"chinTuck", "chest", "neckSide", "catCow"};
    EXPECT_EQ(routineIds({}), base);
    EXPECT_EQ(routineIds({{IssueKind::forwardHead, 3.0}}),
              (QStringList{"chinTuck", "chest", "neckSide", "squeeze"}));
    // Asking for more than there is to give neither repeats nor pads: 20 yields ten of the
    // fourteen, without levator, neckFlex, neckExt and twist.
    EXPECT_EQ(routineIds({}, 20), (QStringList{"chinTuck", "chest", "neckSide", "catCow", "eyes",
                                               "squeeze", "sideBend", "shrug", "reach", "wrist"}));
    EXPECT_TRUE(routineIds({}, 0).isEmpty());
    // A negative count acts like zero, even with an issue that has weight.
    EXPECT_TRUE(routineIds({{IssueKind::slouch, 5}}, -3).isEmpty());
    EXPECT_EQ(routineIds({}, 1), QStringList{"chinTuck"});
    // The eye rest climbs with screen distance problems.
    EXPECT_EQ(routineIds({{IssueKind::tooClose, 4}}).front(), QString("eyes"));
}

TEST(StretchLibrary, Reasons) {
    EXPECT_TRUE(StretchLibrary::reasons({}).isEmpty());
    // Three issues give two sentences, the heavier first, and the lightest is left out.
    EXPECT_EQ(StretchLibrary::reasons(
                  {{IssueKind::slouch, 4.0}, {IssueKind::tooClose, 2.0}, {IssueKind::lean, 1.0}}),
              (QStringList{u"등이 자주 굽어 가슴을 열고 등을 깨워요"_s,
                           u"화면에 자주 다가가 눈을 쉬게 해요"_s}));
    EXPECT_EQ(StretchLibrary::reasons({{IssueKind::leaning, 1.0}}),
              QStringList{u"머리가 자주 앞으로 나와 목 앞뒤를 풀어요"_s});
    // An issue listed with weight zero still gives its reason; only the empty map above gives
    // none.
    EXPECT_EQ(StretchLibrary::reasons({{IssueKind::headTilt, 0.0}}),
              QStringList{u"고개가 자주 기울어 목 옆을 풀어요"_s});
}

TEST(StretchLibrary, FindIsExact) {
    EXPECT_EQ(StretchLibrary::find("chinTuck"), &StretchLibrary::all().front());
    // The match is case-sensitive and does not trim spaces, and a miss returns null, so callers
    // must check before dereferencing an id that may be unknown.
    EXPECT_EQ(StretchLibrary::find("ChinTuck"), nullptr);
    EXPECT_EQ(StretchLibrary::find(""), nullptr);
    EXPECT_EQ(StretchLibrary::find("chinTuck "), nullptr);
}

TEST(StretchLibrary, AreaWords) {
    QStringList words;
    for (BodyArea a : allAreas()) words << rawValue(a);
    EXPECT_EQ(words, (QStringList{u"목"_s, u"어깨"_s, u"등"_s, u"가슴"_s, u"옆구리"_s, u"눈"_s,
                                  u"손목"_s}));
    // Each word must lead back to its own area, so no two areas can share a word.
    for (BodyArea a : allAreas()) EXPECT_EQ(areaFromRaw(rawValue(a)), a);
    EXPECT_FALSE(areaFromRaw(u"발"_s));
    EXPECT_FALSE(areaFromRaw(QString()));
}
