/*
 * Checks presets and records as plain values, with no store, clock or running session. A preset
 * list is reduced to one per mode, and both types are turned into JSON and read back, including
 * input that must be refused. Each test builds its own values, the preset tests mostly through one
 * helper, so no state passes between them and their order doesn't matter.
 */
#include "focus/FocusTypes.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace sv::focus {
namespace {

// Each call makes a fresh id, so two presets of the same mode can still be told apart. The name,
// tint 3 and goal 37 differ from the values expected for either mode's looks, which shows what a
// reduction overwrites and what it keeps.
FocusPreset preset(UseMode m, int tint = 3, QString name = QStringLiteral("mine")) {
    FocusPreset p;
    p.id = QUuid::createUuid();
    p.name = name;
    p.symbol = QStringLiteral("figure.stand");
    p.tint = tint;
    p.mode = m;
    p.habits = {WatchHabit::away};
    p.goal = 37;
    return p;
}

TEST(FocusPresets, TwoKeepsTheFirstOfEachModeUnderTheModesLooks) {
    const auto& d = FocusPreset::defaults();
    const auto none = FocusPreset::two({});
    ASSERT_EQ(none.size(), 2u);
    EXPECT_EQ(none[0], d[0]);
    EXPECT_EQ(none[1], d[1]);
    EXPECT_EQ(d[1].habits,
              (std::vector{WatchHabit::phone, WatchHabit::drowsy, WatchHabit::chinRest}));
    EXPECT_EQ(d[1].goal, 50);

    // The watch preset comes first in the input yet must land second: the result is ordered by
    // mode, not by position. l2 is dropped because l1 already fills the laptop place.
    const FocusPreset w = preset(UseMode::watch), l1 = preset(UseMode::laptop),
                      l2 = preset(UseMode::laptop);
    const auto two = FocusPreset::two({w, l1, l2});
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].id, l1.id);
    EXPECT_EQ(two[0].name, u"자세만 확인"_s);
    EXPECT_EQ(two[0].symbol, QStringLiteral("figure.stand"));
    EXPECT_EQ(two[0].tint, 0);
    EXPECT_EQ(two[0].goal, 37);
    EXPECT_EQ(two[0].habits, l1.habits);
    EXPECT_EQ(two[1].id, w.id);
    EXPECT_EQ(two[1].name, u"나의 집중코치"_s);
    // The helper set figure.stand, so this symbol can only come from the mode's looks.
    EXPECT_EQ(two[1].symbol, QStringLiteral("eye.fill"));
    EXPECT_EQ(two[1].tint, 1);

    // A mode absent from the input is filled by its default, still in its own place.
    const auto onlyWatch = FocusPreset::two({w});
    EXPECT_EQ(onlyWatch[0], d[0]);
    EXPECT_EQ(onlyWatch[1].id, w.id);
}

TEST(FocusPresets, TintsClampAndRecordMinutes) {
    EXPECT_EQ(FocusPreset::tintColor(-1), Theme::blue());
    EXPECT_EQ(FocusPreset::tintColor(12), Theme::gray());
    EXPECT_EQ(FocusPreset::tintColor(4), colorHex(0x7C5CF5));
    FocusRecord r;
    // Focus is held in seconds: 90 / 60 gives 1.5 minutes.
    r.focused = 90;
    EXPECT_DOUBLE_EQ(r.minutes(), 1.5);
}

TEST(FocusPresets, JsonRoundTripsWithUpperCaseIdsAnd2001Dates) {
    const FocusPreset p = preset(UseMode::watch);
    const QJsonObject o = p.toJson();
    // QUuid prints lower-case hex, so the expected text has to be raised first.
    EXPECT_EQ(o.value("id").toString(), p.id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(o.value("mode").toInt(), 1);
    EXPECT_EQ(o.value("habits").toArray().at(0).toString(), QStringLiteral("away"));
    EXPECT_EQ(FocusPreset::fromJson(o), p);

    FocusRecord r;
    // 978307200 is the start of 2001 in UTC as Unix seconds; JSON holds the offset from it, here
    // 100.5.
    r.start = 978307200 + 100.5;
    r.end = 978307200 + 400.25;
    r.focused = 250;
    r.preset = u"나의 집중코치"_s;
    r.mode = UseMode::watch;
    r.habits = {{QStringLiteral("phone"), 2}};
    const QJsonObject ro = *r.toJson();
    EXPECT_DOUBLE_EQ(ro.value("start").toDouble(), 100.5);
    const auto back = FocusRecord::fromJson(ro);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, r.id);
    EXPECT_DOUBLE_EQ(back->end, r.end);
    EXPECT_EQ(back->habits, r.habits);
    // JSON has no NaN, so the whole record is refused.
    r.focused = std::nan("");
    EXPECT_FALSE(r.toJson());
}

TEST(FocusPresets, StrictDecodingRejectsAnElement) {
    // Each case changes at most one key of this valid object, so a refusal can only come from that
    // key.
    const QJsonObject good = preset(UseMode::laptop).toJson();
    struct Case {
        const char* name;
        const char* key;
        QJsonValue value;  // undefined removes the key
        bool ok;
    };
    const std::vector<Case> cases = {
        {"as written", nullptr, {}, true},
        {"mode 2", "mode", 2, false},
        {"mode as text", "mode", "1", false},
        {"unknown habit", "habits", QJsonArray{"phone", "nap"}, false},
        {"posture habit", "habits", QJsonArray{"posture"}, true},
        {"missing habits", "habits", QJsonValue::Undefined, false},
        {"fractional tint", "tint", 1.5, false},
        {"goal of 37 kept", "goal", 37, true},
        {"lower-case id", "id", "0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {"braced id", "id", "{0f8fad5b-d9cb-469f-a165-70867728950e}", false},
        {"not an id", "id", "laptop", false},
        {"bool as number", "share", 1, false},
    };
    for (const Case& c : cases) {
        QJsonObject o = good;
        if (c.key) {
            if (c.value.isUndefined())
                o.remove(c.key);
            else
                o.insert(c.key, c.value);
        }
        EXPECT_EQ(FocusPreset::fromJson(o).has_value(), c.ok) << c.name;
    }
    FocusRecord r;
    QJsonObject ro = *r.toJson();
    // A record without habits needs an empty object; leaving the key out makes it unreadable.
    ro.insert("habits", QJsonObject());
    EXPECT_TRUE(FocusRecord::fromJson(ro));
    ro.remove("habits");
    EXPECT_FALSE(FocusRecord::fromJson(ro));
}

}  // namespace
}  // namespace sv::focus
