/*
 * Drives DeskModel through virtual time and checks when it saves, signals, eases and polls. Edits
 * lead to one delayed save under the key taken at creation. appear() hands the model a host and
 * starts the lid reads; disappear() stops them and saves at once. The fixture counts writes
 * through the store's change signal, so a test advances the clock and compares the count. Many
 * advances end just before or after a deadline, which ties them to the model's delays.
 */
#include "desk/DeskModel.h"
#include "desk/Places.h"
#include "fakes.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "system/Store.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

class DeskModelTest : public ::testing::Test {
protected:
    // The members are built before this body runs, so the key goes to the temporary store and time
    // is already virtual.
    DeskModelTest() {
        Store::defaults().set("placeCurrent", QStringLiteral("A"));
        writes = 0;
        QObject::connect(&store.defaults(), &Defaults::changed, [this](const QString& k) {
            if (k.startsWith("deskSetup")) {
                ++writes;
                lastKey = k;
            }
        });
    }
    test::VirtualTime time;
    test::TempStore store;
    test::FakeHost fake;
    int writes = 0;
    QString lastKey;
};

TEST_F(DeskModelTest, OneSaveAfterBurstUnderCreationKey) {
    DeskModel m;
    EXPECT_EQ(m.key(), "deskSetup.A");
    for (int i = 0; i < 10; ++i) {
        m.edit([i](DeskSetup& s) { s.seat = 40 + i; });
        time.advance(0.05);
    }
    Store::defaults().set("placeCurrent", QStringLiteral("B"));
    // The last edit came at 0.45 and the loop ended at 0.50. The two advances reach 0.60 and 0.66
    // after that edit, and the save falls between them. A deadline counted from the first edit
    // would have passed already.
    time.advance(0.55);
    EXPECT_EQ(writes, 0);
    time.advance(0.06);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(lastKey, "deskSetup.A");
    EXPECT_EQ(DeskSetup::read("deskSetup.A")->seat, 49);
}

TEST_F(DeskModelTest, EqualRecordChangesNothingInPlaceEditNotifies) {
    DeskModel m;
    int setups = 0, reports = 0;
    QObject::connect(&m, &DeskModel::setupChanged, [&] { ++setups; });
    QObject::connect(&m, &DeskModel::reportChanged, [&] { ++reports; });
    // setSetup stays silent for an equal record, while edit signals whatever its function did. The
    // report signal and the save wait for a real change.
    m.setSetup(m.setup());
    m.edit([](DeskSetup&) {});
    EXPECT_EQ(setups, 1);
    EXPECT_EQ(reports, 0);
    time.advance(1);
    EXPECT_EQ(writes, 0);
    DeskSetup nan = m.setup();
    nan.depth = std::nan("");
    // NaN is unequal to itself, so a comparison alone would let it through.
    m.setSetup(nan);
    EXPECT_EQ(m.setup().depth, 34);
}

TEST_F(DeskModelTest, LeavingSavesAtOnceAndPendingSaveNeverRuns) {
    DeskModel m;
    m.appear(fake.host());
    m.edit([](DeskSetup& s) { s.gap = 20; });
    m.disappear();
    EXPECT_EQ(writes, 1);
    EXPECT_FALSE(m.lidTicking());
    time.advance(1);
    // A delayed save left running would make this 2.
    EXPECT_EQ(writes, 1);
}

TEST_F(DeskModelTest, RemovedPlaceLeavesNoOrphanRecord) {
    auto places = std::make_unique<Places>(std::make_unique<test::FakeLocation>());
    Places::setShared(places.get());
    places->add("b", PlaceKind::home, false);
    const Place b = places->current();
    {
        DeskModel m;
        EXPECT_EQ(m.key(), b.setupKey());
        m.edit([](DeskSetup& s) { s.seat = 60; });
        // This deletes the record while an edit still waits to be saved. Neither disappear() nor
        // the model's end may write it again.
        places->remove(b);
        m.disappear();
    }
    EXPECT_FALSE(Store::defaults().contains(b.setupKey()));
    Places::setShared(nullptr);
}

TEST_F(DeskModelTest, ShownEasesAndKeepsLiveLid) {
    DeskSetup a, b;
    b.seat = 65;
    b.lid = 130;
    const DeskModel::Tween t(a, b, 100);
    // The curve is cubic at both ends over 0.7 s: 4 * 0.25^3 = 0.0625 gives a seat of 46.25, and 1
    // - 0.0625 = 0.9375 gives 63.75.
    const struct { double at, e; } cases[] = {{0.25, 0.0625}, {0.5, 0.5}, {0.75, 0.9375}};
    for (auto c : cases)
        EXPECT_NEAR(DeskModel::shown(a, t, false, 100 + c.at * 0.7).seat, 45 + 20 * c.e, 1e-9);
    EXPECT_EQ(DeskModel::shown(a, t, false, 101.4), b);
    EXPECT_EQ(DeskModel::shown(a, std::nullopt, false, 0), a);
    DeskSetup live = a;
    live.lid = 99;
    EXPECT_EQ(DeskModel::shown(live, t, true, 100.35).lid, 99);
}

TEST_F(DeskModelTest, MoveRestartsFromShownRecord) {
    DeskModel m;
    DeskSetup first = m.setup();
    first.seat = 65;
    m.move(first);
    time.advance(0.35);
    // Halfway from 45 to 65 the seat is 55. The second move has to start there, or the picture
    // would jump.
    const double midSeat = DeskModel::shown(m.setup(), m.tween(), false, clock().awake()).seat;
    DeskSetup second = first;
    second.seat = 35;
    m.move(second);
    ASSERT_TRUE(m.tween());
    EXPECT_NEAR(m.tween()->from.seat, midSeat, 1e-9);
    time.advance(0.45);  // the first move's clear comes and finds another tween
    EXPECT_TRUE(m.tween());
    // The second move began at 0.35 and ends at 1.05; this takes the clock from 0.80 to 1.15.
    time.advance(0.35);
    EXPECT_FALSE(m.tween());
    m.move(first);
    m.edited();
    EXPECT_FALSE(m.tween());
}

TEST_F(DeskModelTest, DragCommitsThrottledAndTrailing) {
    DeskModel m;
    std::vector<double> commits;
    QObject::connect(&m, &DeskModel::setupChanged,
                     [&] { commits.push_back(clock().now() - 1.0e9); });
    for (int i = 0; i < 20; ++i) {
        DeskSetup s = m.setup();
        s.seat = 40 + i * 0.5;
        m.drag(s, false);
        EXPECT_TRUE(m.held());
        EXPECT_EQ(m.dragging()->seat, s.seat);
        time.advance(0.05);
    }
    // Twenty drags span one second, with commits about 0.35 apart. The tolerances allow for a slip
    // of one and then two drag steps. The next commit is due near 1.05, after the loop.
    ASSERT_EQ(commits.size(), 3u);
    EXPECT_NEAR(commits[1], 0.35, 0.051);
    EXPECT_NEAR(commits[2], 0.70, 0.101);
    // A pause writes the last record through the trailing commit.
    time.advance(0.2);
    EXPECT_EQ(commits.size(), 4u);
    EXPECT_EQ(m.setup().seat, 49.5);
    DeskSetup last = m.setup();
    last.seat = 55;
    m.drag(last, true);
    EXPECT_FALSE(m.held());
    EXPECT_FALSE(m.dragging());
    EXPECT_EQ(m.setup().seat, 55);
}

TEST_F(DeskModelTest, LidPollOneReadAtATime) {
    DeskModel m;
    m.appear(fake.host());
    EXPECT_EQ(fake.lidReads.size(), 1u);
    time.advance(0.2);
    EXPECT_EQ(fake.lidReads.size(), 1u);  // still waiting for the first
    // Readings are rounded, so 112.5 gives 113. 30.0 is refused and 30.4 is taken as 30, so the
    // limit applies before rounding. A refused or missing angle leaves the last lid in the record.
    const struct {
        std::optional<double> angle;
        bool live;
        double lid;
    } reads[] = {
        {112.5, true, 113}, {30.0, false, 113}, {30.4, true, 30}, {std::nullopt, false, 30}};
    for (const auto& r : reads) {
        fake.answerLid(r.angle);
        EXPECT_EQ(m.lidLive(), r.live);
        EXPECT_EQ(m.setup().lid, r.lid);
        time.advance(0.1);
        ASSERT_EQ(fake.lidReads.size(), 1u);
    }
    // A live lid is never tweened.
    fake.answerLid(100);
    DeskSetup target = m.setup();
    target.lid = 130;
    target.seat = 60;
    m.move(target);
    EXPECT_EQ(DeskModel::shown(m.setup(), m.tween(), m.lidLive(), clock().awake() + 0.3).lid, 130);
    // Without a laptop the sensor is never asked.
    time.advance(0.1);
    fake.answerLid(100);
    m.setSetup(DeskSetup().switched(DeskKind::monitor));
    fake.lidReads.clear();
    time.advance(0.5);
    EXPECT_TRUE(fake.lidReads.empty());
    EXPECT_FALSE(m.lidLive());
}

TEST_F(DeskModelTest, LidReadingMovesDragAndHostGoneTurnsLidOff) {
    DeskModel m;
    m.appear(fake.host());
    fake.answerLid(100);
    DeskSetup s = m.setup();
    s.seat = 50;
    m.drag(s, false);
    time.advance(0.1);
    fake.answerLid(120);
    // The reading must reach the record being dragged as well, or the next commit would bring the
    // old angle back.
    EXPECT_EQ(m.dragging()->lid, 120);
    fake.owner.reset();
    time.advance(0.1);
    EXPECT_FALSE(m.lidLive());
}

TEST_F(DeskModelTest, ReleaseGap) {
    DeskModel m;
    m.edit([](DeskSetup& s) { s.gapKnown = true; });
    m.releaseGap();
    EXPECT_FALSE(m.setup().gapKnown);
}

TEST_F(DeskModelTest, CallbacksAfterModelGoneDoNothing) {
    auto m = std::make_unique<DeskModel>();
    m->appear(fake.host());
    m->edit([](DeskSetup& s) { s.seat = 50; });
    DeskSetup t = m->setup();
    t.seat = 60;
    m->move(t);
    // A lid read, a save and the end of the move are still waiting here. They must not touch the
    // model once it is gone, and its destruction alone saves nothing.
    m.reset();
    fake.answerLid(100);
    time.advance(2);
    EXPECT_EQ(writes, 0);
}

}  // namespace
}  // namespace sv
