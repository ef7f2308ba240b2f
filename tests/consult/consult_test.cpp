/*
 * Checks the rules that turn an area, an optional side, a feeling, a timing and a habit report
 * into causes, stretches, tips and warnings. Each case calls answer() directly and nothing carries
 * over from one call to the next, so cases can be added in any order. Habits are made by hand with
 * just an id and a title, which is enough for the rules tested here. The last test covers the
 * labels, which serve both as shown text and as keys to read a choice back.
 */
#include "consult/Consult.h"
#include "consult/Habits.h"

#include "entries.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

using namespace Consult;

Habit habit(const QString& id, const QString& title) {
    Habit h;
    h.id = id;
    h.title = title;
    return h;
}

// Fills the report directly, so a habit is present whatever the measuring rules would have
// decided.
HabitReport reportOf(std::vector<Habit> habits) {
    HabitReport r;
    r.habits = std::move(habits);
    r.samples = 20;
    return r;
}

// The tip that sitting adds. It comes last, after a tip of the area's own if there is one.
const QString kSitting =
    "오래 앉을수록 심해진다면 자세 문제일 가능성이 커요. 자세 확인과 50분 알림을 켜 두세요.";

TEST(ConsultRules, EveryAreaWithoutAndWithHabits) {
    const HabitReport all = reportOf(
        {habit("tilt", "고개가 왼쪽으로 기우는 습관"), habit("forward", "거북목 습관"),
         habit("slouch", "등이 굽는 습관"), habit("nod", "고개를 숙여 보는 습관"),
         habit("shoulder", "왼쪽 어깨가 올라가는 습관"), habit("lean", "몸이 왼쪽으로 기우는 습관"),
         habit("close", "화면에 다가가는 습관")});
    struct Case {
        Area area;
        int habitCauses;  // causes added with every habit present (side left)
        QStringList stretches;
        // Whether the area brings a tip of its own; with the sitting tip that makes two, otherwise
        // one.
        bool tip;
    };
    // The wrist is the row that no habit adds to: its full answer keeps the single general cause.
    // For the neck side the count is 1 + 2 = 3.
    const Case cases[] = {
        {Area::neckBack, 2, {"chinTuck", "neckFlex", "neckExt"}, false},
        {Area::neckSide, 2, {"neckSide", "levator", "shrug"}, true},
        {Area::blades, 1, {"chest", "squeeze", "catCow"}, true},
        {Area::lowBack, 2, {"catCow", "twist", "sideBend", "reach"}, true},
        {Area::head, 2, {"chinTuck", "neckFlex", "eyes"}, false},
        {Area::eyes, 1, {"eyes"}, true},
        {Area::wrist, 0, {"wrist", "shrug"}, true},
        {Area::jaw, 1, {"chinTuck", "neckSide"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.area).toStdString());
        // Stiffness adds no cause or warning, so what is left without habits is the area's own:
        // one cause and one warning.
        const Answer bare =
            answer(c.area, Side::left, Feeling::stiff, When::sitting, HabitReport());
        EXPECT_EQ(bare.causes.size(), 1);
        EXPECT_EQ(bare.stretches, c.stretches);
        EXPECT_EQ(bare.tips.size(), c.tip ? 2 : 1);
        EXPECT_EQ(bare.tips.last(), kSitting);
        EXPECT_EQ(bare.warnings.size(), 1);
        const Answer full = answer(c.area, Side::left, Feeling::stiff, When::sitting, all);
        // Habits may only add causes, and only after the general one. Stretches, tips and warnings
        // have to stay equal to the answer without habits.
        EXPECT_EQ(full.causes.size(), 1 + c.habitCauses);
        EXPECT_EQ(full.causes.first(), bare.causes.first());
        EXPECT_EQ(full.stretches, bare.stretches);
        EXPECT_EQ(full.tips, bare.tips);
        EXPECT_EQ(full.warnings, bare.warnings);
    }
}

// The tilt sentence depends on how the sore side relates to the tilt: the same side is shortened,
// the opposite side is stretched. With both sides or none given it is left out, while the shoulder
// sentence stays in all four cases.
TEST(ConsultRules, NeckSideTiltSentenceFollowsTheSide) {
    const HabitReport tilt = reportOf({habit("tilt", "고개가 왼쪽으로 기우는 습관"),
                                       habit("shoulder", "오른쪽 어깨가 올라가는 습관")});
    auto causes = [&](std::optional<Side> side) {
        return answer(Area::neckSide, side, Feeling::stiff, When::morning, tilt).causes;
    };
    const QString general =
        "목 옆과 어깨 위는 한쪽으로 기울거나 어깨가 올라간 자세가 오래되면 뭉치는 곳이에요.";
    const QString shoulder =
        "오른쪽 어깨가 올라가는 습관도 보여요. 올라간 쪽 어깨 위 근육이 계속 일하고 있어요.";
    EXPECT_EQ(causes(Side::left), QStringList({general,
                                               "고개가 왼쪽으로 기우는 습관이 있어서, 왼쪽 근육이 "
                                               "짧아진 채 굳어 뭉쳤을 가능성이 커요.",
                                               shoulder}));
    EXPECT_EQ(causes(Side::right),
              QStringList({general,
                           "고개가 왼쪽으로 기우는 습관이 있어서, 반대편인 오른쪽 목이 늘어난 채 "
                           "머리를 붙잡느라 지쳤을 가능성이 커요.",
                           shoulder}));
    EXPECT_EQ(causes(Side::both), QStringList({general, shoulder}));
    EXPECT_EQ(causes(std::nullopt), QStringList({general, shoulder}));
    // A right tilt is read from its title.
    const HabitReport right = reportOf({habit("tilt", "고개가 오른쪽으로 기우는 습관")});
    // Index 1 is the first cause after the general one, where the tilt sentence stands.
    EXPECT_EQ(
        answer(Area::neckSide, Side::right, Feeling::stiff, When::morning, right).causes.at(1),
        "고개가 오른쪽으로 기우는 습관이 있어서, 오른쪽 근육이 짧아진 채 굳어 뭉쳤을 가능성이 "
        "커요.");
}

TEST(ConsultRules, SideChangesNothingElsewhereAndLeanSentence) {
    const HabitReport lean = reportOf({habit("lean", "몸이 왼쪽으로 기우는 습관")});
    // These areas ask for a side too, yet it must not alter their answer. The neck side is left
    // out because its tilt sentence does depend on it. The report holds a lean so that the low
    // back has a habit cause to compare as well.
    for (Area a : {Area::blades, Area::lowBack, Area::wrist}) {
        const Answer none = answer(a, std::nullopt, Feeling::ache, When::moving, lean);
        for (Side s : allCases<Side>())
            EXPECT_EQ(answer(a, s, Feeling::ache, When::moving, lean), none);
    }
    EXPECT_EQ(answer(Area::lowBack, Side::both, Feeling::stiff, When::sitting, lean).causes.last(),
              "몸이 왼쪽으로 기우는 습관이 있어요. 기우는 쪽 옆구리가 짧아져 있을 수 있어요.");
}

TEST(ConsultRules, FeelingAndTimingItems) {
    // The first test finds one warning for a stiff wrist when sitting. Constant tingling brings it
    // to three, and the list comparison fixes their order too.
    const Answer a = answer(Area::wrist, Side::left, Feeling::tingle, When::always, HabitReport());
    EXPECT_EQ(a.warnings,
              QStringList({"쉬어도 계속 아프거나 밤에 더 심하면 2주를 넘기지 말고 진료를 받으세요.",
                           "저림이 며칠 넘게 이어지거나 점점 넓어지면 꼭 진료를 받으세요.",
                           "엄지부터 약지까지 저리고 밤에 저려서 깬다면 손목터널증후군일 수 "
                           "있어요. 진료를 받아 보세요."}));
    EXPECT_EQ(a.causes.last(),
              "저림은 근육보다 신경이 눌리거나 당겨질 때 흔해요. 스트레칭은 아프지 않은 범위에서만 "
              "부드럽게 해 주세요.");
    // The head has no tip of its own and stiffness adds none, so the timing tip stands alone.
    EXPECT_EQ(answer(Area::head, std::nullopt, Feeling::stiff, When::sitting, HabitReport()).tips,
              QStringList({kSitting}));
    // Shows the order of tips: the one for the feeling comes before the one for the timing.
    const Answer ache =
        answer(Area::head, std::nullopt, Feeling::ache, When::morning, HabitReport());
    EXPECT_EQ(
        ache.tips,
        QStringList(
            {"욱신거리는 통증이 있을 땐 강하게 늘리지 말고 가볍게 움직이는 정도로만 해 주세요.",
             "아침에 심하다면 베개 높이를 확인해 보세요. 옆으로 누웠을 때 목이 몸과 일자가 되는 "
             "높이가 좋아요."}));
}

TEST(ConsultRules, LabelsRoundTrip) {
    EXPECT_EQ(fromRaw<Area>("허리"), Area::lowBack);
    // A label has to match exactly; one trailing space is enough to give no value, as nothing is
    // trimmed.
    EXPECT_EQ(fromRaw<Area>("허리 "), std::nullopt);
    EXPECT_EQ(fromRaw<Side>("양쪽·가운데"), Side::both);
    EXPECT_EQ(fromRaw<Feeling>("찌릿하거나 저려요"), Feeling::tingle);
    EXPECT_EQ(fromRaw<When>("가만히 있어도 계속"), When::always);
    // Two areas sharing a label would fail here, since one text can come back as only one of them.
    for (Area a : allCases<Area>()) EXPECT_EQ(fromRaw<Area>(rawValue(a)), a);
    EXPECT_EQ(allCases<Area>().size(), 8u);
    // Gathered in the order of allCases(), so this pins both which four of the eight areas ask for
    // a side and the order they are listed in.
    QStringList asking;
    for (Area a : allCases<Area>())
        if (asksSide(a)) asking << rawValue(a);
    EXPECT_EQ(asking, QStringList({"목 옆·어깨 위", "날개뼈 사이", "허리", "손목·팔"}));
}

}  // namespace
}  // namespace sv
