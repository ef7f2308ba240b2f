/*
 * Checks the desk record from its JSON form to its use. Records travel as encoded JSON through
 * Store::defaults() under a key that depends on the current place, and come back through saved()
 * or read(), where unusable data falls back to defaults and records without a revision are
 * migrated. Tests that touch the store create a TempStore first, since they share that one global
 * store. The preset, feet and lerp tests work on plain values and need no store.
 */
#include "desk/DeskSetup.h"
#include "support/TempStore.h"
#include "system/Clock.h"
#include "system/Store.h"

#include <gtest/gtest.h>
#include <QJsonDocument>

namespace sv {
namespace {

using test::TempStore;

// Spoils a single key of an otherwise readable record, so a rejection can only come from that key.
// Undefined stands for a missing key.
QByteArray withKey(const DeskSetup& s, const char* key, QJsonValue v) {
    QJsonObject o = s.toJson();
    if (v.isUndefined())
        o.remove(key);
    else
        o.insert(key, v);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

TEST(DeskRecord, JsonKeepsExactKeysAndLeavesOptionalsOut) {
    DeskSetup s;
    const QJsonObject o = s.toJson();
    EXPECT_EQ(o.keys().size(), 18);  // 17 required and rev
    for (const char* k :
         {"deskKnown", "feet", "gapKnown", "sitFit", "slump", "analyzedAt", "eyeAbove", "eyeAhead"})
        EXPECT_FALSE(o.contains(k)) << k;
    EXPECT_EQ(o.value("rev").toInt(), 2);

    s.kind = DeskKind::sofa;
    s.feet = Feet::dangle;
    s.sitFit = -2.5;
    // Stored relative to kReferenceEpoch: epoch + 100 is written as 100, and decode has to add the
    // epoch back for the round trip below to hold.
    s.analyzedAt = kReferenceEpoch + 100;
    s.deskKnown = false;
    const QJsonObject full = s.toJson();
    // Enums are stored as their integer values, so reordering the enumerators would change what
    // existing records mean.
    EXPECT_EQ(full.value("kind").toInt(), 7);
    EXPECT_EQ(full.value("feet").toInt(), 2);
    EXPECT_EQ(full.value("analyzedAt").toDouble(), 100);
    // The fallback is true, so a missing key fails here instead of passing as false.
    EXPECT_EQ(full.value("deskKnown").toBool(true), false);
    EXPECT_EQ(DeskSetup::decode(s.encoded()), s);
}

TEST(DeskRecord, UnreadableRecordsReadAsDefaults) {
    TempStore store;
    const DeskSetup d;
    DeskSetup custom;
    // Differs from the default seat of 45, so a reader that replaced only a bad kind or height
    // would still return 50 and fail the comparison: one bad field rejects the whole record.
    custom.seat = 50;
    const struct {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"missing primary", withKey(custom, "primary", QJsonValue::Undefined)},
        {"kind 9", withKey(custom, "kind", 9)},
        {"kind as text", withKey(custom, "kind", "0")},
        {"seat as text", withKey(custom, "seat", "50")},
        {"feet 3", withKey(custom, "feet", 3)},
        {"height 0", withKey(custom, "height", 0)},
        {"laptop size negative", withKey(custom, "laptopSize", -14)},
        {"monitor size 0", withKey(custom, "monitorSize", 0)},
        {"huge number", QByteArray(custom.encoded()).replace("\"seat\":50", "\"seat\":1e999")},
        {"not json", "{"},
        {"array", "[]"},
    };
    for (const auto& c : cases) {
        Store::defaults().set("deskSetup", c.data);
        EXPECT_EQ(DeskSetup::saved(), d) << c.name;
    }
    // The same record unspoiled is accepted, which shows that the cases above fail for their one
    // change.
    Store::defaults().set("deskSetup", custom.encoded());
    EXPECT_EQ(DeskSetup::saved().seat, 50);
}

TEST(DeskRecord, KeyFollowsCurrentPlace) {
    TempStore store;
    EXPECT_EQ(DeskSetup::key(), "deskSetup");
    Store::defaults().set("placeCurrent", QStringLiteral("ABC"));
    EXPECT_EQ(DeskSetup::key(), "deskSetup.ABC");
}

TEST(DeskRecord, LegacyKeyOnlyWithoutCurrentPlace) {
    TempStore store;
    DeskSetup legacy;
    legacy.seat = 40;
    legacy.kind = DeskKind::standing;
    Store::defaults().set("deskSetup", legacy.encoded());
    EXPECT_EQ(DeskSetup::saved(), legacy);
    // A place without its own record starts from the defaults, not the old single record.
    Store::defaults().set("placeCurrent", QStringLiteral("P1"));
    EXPECT_EQ(DeskSetup::saved(), DeskSetup());
    DeskSetup own;
    own.seat = 48;
    // Written under the explicit key; saved() finds it because placeCurrent is still P1.
    DeskSetup::save(own, "deskSetup.P1");
    EXPECT_EQ(DeskSetup::saved(), own);
}

// Without rev, slump is dropped and rev becomes 2. A sofa's seat becomes 42, and its desk 72
// unless deskKnown is true; a cafe's desk becomes 74, while standing keeps 80 and 50.
TEST(DeskRecord, MigrationOnlyWithoutRev) {
    TempStore store;
    const auto stored = [](DeskKind k, std::optional<bool> known, std::optional<int> rev) {
        DeskSetup s;
        s.kind = k;
        s.desk = 80;
        s.seat = 50;
        s.slump = 4;
        s.deskKnown = known;
        s.rev = rev;
        Store::defaults().set("deskSetup", s.encoded());
        return DeskSetup::saved();
    };
    auto r = stored(DeskKind::sofa, true, std::nullopt);
    EXPECT_EQ(r.desk, 80);
    EXPECT_EQ(r.seat, 42);
    EXPECT_FALSE(r.slump);
    EXPECT_EQ(r.rev, 2);
    EXPECT_EQ(stored(DeskKind::sofa, false, std::nullopt).desk, 72);
    EXPECT_EQ(stored(DeskKind::cafe, std::nullopt, std::nullopt).desk, 74);
    r = stored(DeskKind::standing, std::nullopt, std::nullopt);
    EXPECT_EQ(r.desk, 80);
    EXPECT_EQ(r.seat, 50);
    EXPECT_FALSE(r.slump);
    // Any stored rev, even 1, stops the migration: slump stays 4 and rev is not raised.
    r = stored(DeskKind::monitor, std::nullopt, 1);
    EXPECT_EQ(r.desk, 80);
    EXPECT_EQ(r.slump, 4);
    EXPECT_EQ(r.rev, 1);
}

TEST(DeskRecord, SaveRefusesNonFiniteAndKeepsStored) {
    TempStore store;
    DeskSetup good;
    good.seat = 47;
    ASSERT_TRUE(DeskSetup::save(good, "deskSetup.X"));
    DeskSetup bad = good;
    // JSON has no NaN, so the save must fail before it touches the good record already under this
    // key.
    bad.gap = std::nan("");
    EXPECT_FALSE(DeskSetup::save(bad, "deskSetup.X"));
    EXPECT_EQ(DeskSetup::read("deskSetup.X"), good);
}

TEST(DeskRecord, SwitchedPresets) {
    DeskSetup laptop;
    laptop.lid = 100;
    laptop.recline = 5;
    laptop.cushion = 3;
    laptop.offset = 7;
    // Recline, cushion and offset are reset for standing, but the custom lid of 100 is carried
    // along.
    const DeskSetup st = laptop.switched(DeskKind::standing);
    EXPECT_EQ(st.seat, 45);
    EXPECT_EQ(st.desk, 100);
    EXPECT_EQ(st.depth, 58);
    EXPECT_EQ(st.stand, 10);
    EXPECT_EQ(st.tilt, 8);
    EXPECT_EQ(st.gap, 10);
    EXPECT_EQ(st.offset, 0);
    EXPECT_EQ(st.recline, 0);
    EXPECT_EQ(st.cushion, 0);
    EXPECT_EQ(st.lid, 100);

    DeskSetup monitor = DeskSetup().switched(DeskKind::monitor);
    monitor.seat = 50;
    monitor.desk = 76;
    // Between monitor and laptop the user's seat and desk heights survive, while depth, stand and
    // gap take the laptop's values.
    const DeskSetup back = monitor.switched(DeskKind::laptop);
    EXPECT_EQ(back.seat, 50);
    EXPECT_EQ(back.desk, 76);
    EXPECT_EQ(back.depth, 34);
    EXPECT_EQ(back.stand, 0);
    EXPECT_EQ(back.lid, 110);
    EXPECT_EQ(back.gap, 12);

    const DeskSetup sofa = DeskSetup().switched(DeskKind::sofa);
    EXPECT_EQ(sofa.seat, 42);
    EXPECT_EQ(sofa.recline, 18);
    EXPECT_EQ(sofa.lid, 115);
    // The sofa's low seat of 42 is not carried back to a desk; the laptop gets 45 again.
    EXPECT_EQ(sofa.switched(DeskKind::laptop).seat, 45);
    EXPECT_EQ(DeskSetup().switched(DeskKind::laptopMonitor).offset, -10);
}

TEST(DeskRecord, FeetModeAndLerp) {
    DeskSetup s;
    // With feet unset, the mode comes from the footrest height: 0.5 still counts as floor, 0.6 as
    // a footrest.
    s.footrest = 0.5;
    EXPECT_EQ(s.feetMode(), Feet::floor);
    s.footrest = 0.6;
    EXPECT_EQ(s.feetMode(), Feet::footrest);

    DeskSetup a, b;
    a.feet = Feet::floor;
    b.feet = Feet::footrest;
    b.footrest = 10;
    b.seat = 55;
    // Numbers blend linearly: seat 45 + 0.3 × 10 = 48, footrest 0 + 0.3 × 10 = 3. Going from floor
    // to footrest, the feet already read as footrest before halfway.
    const DeskSetup mid = DeskSetup::lerp(a, b, 0.3);
    EXPECT_EQ(mid.feet, Feet::footrest);
    EXPECT_NEAR(mid.footrest, 3, 1e-9);
    EXPECT_NEAR(mid.seat, 48, 1e-9);

    DeskSetup c = b;
    c.feet = Feet::dangle;
    // A change to dangling feet waits for the midpoint instead: 0.49 keeps the floor, 0.5 flips.
    EXPECT_EQ(DeskSetup::lerp(a, c, 0.49).feet, Feet::floor);
    EXPECT_EQ(DeskSetup::lerp(a, c, 0.5).feet, Feet::dangle);

    DeskSetup slumped;
    slumped.slump = 0.08;
    // Halfway from 0.08 to no slump would be 0.04, yet the result holds no slump at all; the full
    // 0.08 at t = 1 is kept.
    EXPECT_FALSE(DeskSetup::lerp(slumped, DeskSetup(), 0.5).slump);
    EXPECT_NEAR(*DeskSetup::lerp(DeskSetup(), slumped, 1).slump, 0.08, 1e-12);
}

}  // namespace
}  // namespace sv
