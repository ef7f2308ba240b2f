/*
 * Checks how a PillLook is read back from the settings store, when it counts as having a top, and
 * which titles, levels and colours its options carry. The two store tests open a TempStore first,
 * write raw entries or go through the Store setters, then compare PillLook::current() with the
 * expected look. current() is handed no store, so the TempStore has to exist before the write and
 * the read. The other two tests use fixed tables and need no store.
 */
#include "character/PillLook.h"
#include "support/TempStore.h"
#include "system/Store.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

// The expected value is a whole look, so a case also fails if reading its key disturbs another
// field.
struct Stored {
    const char* key;
    QVariant value;
    PillLook expect;
};

// Overloads on the enum type let a table row name just the option it is about; the other fields
// keep their defaults.
PillLook with(PillEars e) {
    PillLook l;
    l.ears = e;
    return l;
}
PillLook with(PillTrim t) {
    PillLook l;
    l.trim = t;
    return l;
}
PillLook with(PillEyeColor c) {
    PillLook l;
    l.eyes = c;
    return l;
}
PillLook with(PillBody b) {
    PillLook l;
    l.body = b;
    return l;
}
PillLook with(PillFace f) {
    PillLook l;
    l.face = f;
    return l;
}
PillLook with(PillPattern p) {
    PillLook l;
    l.pattern = p;
    return l;
}

// Stored numbers are not picker positions: 3 is antenna, while index 3 in the picker is the mouse,
// itself stored as 7. Ears stored as 13, -1 or a string read as cat, the default.
TEST(PillLook, ReadsStoredRawValuesNotPositions) {
    const std::vector<Stored> cases{
        {"pillEars", 3, with(PillEars::antenna)},
        {"pillEars", 4, with(PillEars::none)},
        {"pillEars", 7, with(PillEars::mouse)},
        {"pillEars", 13, with(PillEars::cat)},
        {"pillEars", -1, with(PillEars::cat)},
        {"pillEars", QString("3"), with(PillEars::cat)},  // only an integer object counts
        {"pillTrim", 10, with(PillTrim::santa)},
        {"pillTrim", 16, with(PillTrim::none)},
        {"pillEyes", 4, with(PillEyeColor::snow)},
        {"pillEyes", 11, with(PillEyeColor::sky)},
        {"pillBody", 10, with(PillBody::honey)},
        {"pillBody", 12, with(PillBody::black)},
        {"pillFace", 7, with(PillFace::sparkle)},
        {"pillFace", 8, with(PillFace::none)},
        {"pillPattern", 5, with(PillPattern::checker)},
        {"pillPattern", 6, with(PillPattern::none)},
    };
    for (const auto& c : cases) {
        // A new store per case, since a pillEars entry left behind would spoil the look a pillTrim
        // case expects.
        test::TempStore store;
        store.defaults().set(c.key, c.value);
        EXPECT_EQ(PillLook::current(), c.expect)
            << c.key << " = " << c.value.toString().toStdString();
    }
}

TEST(PillLook, DefaultLookAndSavedLook) {
    test::TempStore store;
    const PillLook fresh = PillLook::current();
    EXPECT_EQ(fresh, PillLook{});
    EXPECT_EQ(fresh.ears, PillEars::cat);
    EXPECT_TRUE(fresh.hasTop());

    // Positional values in PillLook's field order, body before eyes; reordering the fields means
    // reordering these.
    PillLook saved{PillEars::fox,        PillTrim::wizard,   PillBody::plum,
                   PillEyeColor::galaxy, PillFace::mustache, PillPattern::stars};
    Store::setPillEars(saved.ears);
    Store::setPillTrim(saved.trim);
    Store::setPillBody(saved.body);
    Store::setPillEyes(saved.eyes);
    Store::setPillFace(saved.face);
    Store::setPillPattern(saved.pattern);
    EXPECT_EQ(PillLook::current(), saved);
    // The round trip would pass even if setter and reader agreed on wrong numbers, so the stored
    // ones are pinned too: fox is 6 though its picker index is 7.
    EXPECT_EQ(store.defaults().object("pillEars").toInt(), 6);
    EXPECT_EQ(store.defaults().object("pillEyes").toInt(), 8);

    PillLook other = saved;
    other.eyes = PillEyeColor::snow;
    EXPECT_FALSE(other == saved);
}

// Either ears or trim is enough for a top; only the pair of nones has none.
TEST(PillLook, HasTopUnlessNoEarsAndNoTrim) {
    const struct {
        PillEars ears;
        PillTrim trim;
        bool top;
    } cases[]{
        {PillEars::none, PillTrim::none, false},   {PillEars::none, PillTrim::crown, true},
        {PillEars::none, PillTrim::ribbon, true},  {PillEars::cat, PillTrim::none, true},
        {PillEars::antlers, PillTrim::none, true},
    };
    for (const auto& c : cases) {
        PillLook l;
        l.ears = c.ears;
        l.trim = c.trim;
        EXPECT_EQ(l.hasTop(), c.top) << int(c.ears) << "/" << int(c.trim);
    }
}

TEST(PillLook, TitlesLevelsAndColoursFollowPickerOrder) {
    QStringList ears, trims, eyes;
    std::vector<int> earLevels, trimLevels, eyeLevels;
    for (PillEars e : allCases(PillEars{})) {
        ears << title(e);
        earLevels.push_back(level(e));
    }
    for (PillTrim t : allCases(PillTrim{})) {
        trims << title(t);
        trimLevels.push_back(level(t));
    }
    for (PillEyeColor c : allCases(PillEyeColor{})) {
        eyes << title(c);
        eyeLevels.push_back(level(c));
    }
    EXPECT_EQ(ears.join(","),
              "고양이,곰,토끼,생쥐,햄스터,코알라,강아지,여우,작은 뿔,사슴뿔,안테나,유니콘,없음");
    // Levels pair with the titles above by position: the sixth, 2, is the koala's. A new or moved
    // option changes both lists.
    EXPECT_EQ(earLevels, (std::vector<int>{1, 1, 1, 1, 1, 2, 3, 2, 4, 5, 1, 7, 1}));
    EXPECT_EQ(trims.join(","),
              "없음,리본,꽃핀,하트핀,새싹,헤드폰,고깔모자,별핀,화관,왕관,베레모,"
              "요리사 모자,후광,구름,마법사 모자,산타 모자");
    EXPECT_EQ(trimLevels, (std::vector<int>{1, 1, 1, 1, 1, 1, 2, 3, 2, 4, 5, 3, 6, 4, 6, 8}));
    EXPECT_EQ(eyes.join(","), "하늘,민트,레몬,장미,라벤더,복숭아,불꽃,눈송이,오로라,무지개,은하수");
    EXPECT_EQ(eyeLevels, (std::vector<int>{1, 1, 1, 1, 1, 2, 3, 1, 6, 5, 7}));

    QStringList faces, patterns;
    // Title and level are glued together, so "하트 볼2" means level 2.
    for (PillFace f : allCases(PillFace{})) faces << title(f) + QString::number(level(f));
    for (PillPattern p : allCases(PillPattern{})) patterns << title(p) + QString::number(level(p));
    EXPECT_EQ(faces.join(","),
              "없음1,발그레1,하트 볼2,동그란 안경1,고양이 수염1,선글라스3,콧수염4,반짝5");
    EXPECT_EQ(patterns.join(","), "없음1,물방울1,줄무늬1,별빛2,하트3,체크4");

    // Each true adds 1; a total of 2 plus the two named below rules out any other centred ears.
    int centred = 0;
    for (PillEars e : allCases(PillEars{})) centred += isCentered(e);
    EXPECT_EQ(centred, 2);
    EXPECT_TRUE(isCentered(PillEars::antenna) && isCentered(PillEars::unicorn));

    EXPECT_EQ(color(PillBody::black), QColor(0, 0, 0));
    EXPECT_EQ(color(PillBody::honey).name(), "#3f2e14");
    EXPECT_EQ(color(PillBody::slate).name(), "#262d38");
    for (PillEyeColor c : allCases(PillEyeColor{})) {
        const auto s = stops(c);
        EXPECT_GE(s.size(), 2u);
        EXPECT_LE(s.size(), 5u);
    }
    const auto rainbow = stops(PillEyeColor::rainbow);
    // ASSERT ends the test here, because front() and back() on an empty list are undefined.
    ASSERT_EQ(rainbow.size(), 5u);
    EXPECT_EQ(rainbow.front().name(), "#ff8fb0");
    EXPECT_EQ(rainbow.back().name(), "#6fd3ff");
}

}  // namespace
}  // namespace sv
