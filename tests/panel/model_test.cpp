/*
 * Checks the panel model's rules for sessions, face following, overlays and navigation, with the
 * monitor, feed and shell replaced by recording lambdas. The fixture attaches a Wiring to a fresh
 * model. Tests then call the model, move virtual time forward and compare the logged strings, so
 * the order of calls is checked as well as their number. Tests that clear the log do so just
 * before the step they measure.
 */
#include "panel/PanelModel.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "system/Store.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

using Page = PanelModel::Page;

// A session that counts its closes and reports each through onClose.
class FakeSession : public CoachSessionLink {
public:
    // Does not remember that it was closed, so a second call reports through onClose again. The
    // late-close test depends on that.
    void close() override {
        ++closes;
        if (onClose) onClose();
    }
    int closes = 0;
};

// Records every call the model makes into the monitor and the feed, in order.
struct Wiring {
    QStringList calls;
    // The defaults satisfy the conditions for following, so a test changes just the one it wants
    // to break.
    bool authorized = true, active = true, idle = true;
    double idleSeconds = 0;

    // The lambdas capture this, so the Wiring must stay at its address while the model can call
    // them. Arguments become part of the text: true logs as "aim 1" and 0.15 as "start 0.15".
    void attach(PanelModel& m) {
        m.monitor.hold = [this](const QString& t) { calls << "hold " + t; };
        m.monitor.release = [this](const QString& t) { calls << "release " + t; };
        m.monitor.idle = [this] { return idle; };
        m.feed.start = [this](double i) { calls << QString("start %1").arg(i); };
        m.feed.stop = [this] { calls << "stop"; };
        m.feed.aimGaze = [this](bool on) { calls << QString("aim %1").arg(on); };
        m.feed.clearGaze = [this] { calls << "clear"; };
        m.shell.cameraAuthorized = [this] { return authorized; };
        m.shell.appActive = [this] { return active; };
        m.shell.idleSeconds = [this] { return idleSeconds; };
    }
};

class PanelModelTest : public ::testing::Test {
protected:
    void SetUp() override { wiring.attach(model); }
    // Clock and store are declared ahead of the model, so they exist before it is built and
    // outlive it.
    test::VirtualTime time;
    test::TempStore store;
    PanelModel model;
    Wiring wiring;
};

TEST_F(PanelModelTest, SessionHoldsCoachOnceAndReleasesAfterClearing) {
    auto first = std::make_shared<FakeSession>();
    int made = 0;
    model.start([&] {
        ++made;
        return first;
    });
    // A session is already running, so this factory must not even be called: made stays 1 and the
    // monitor is held once.
    model.start([&] {
        ++made;
        return std::make_shared<FakeSession>();
    });
    EXPECT_EQ(made, 1);
    EXPECT_EQ(model.session(), first.get());
    EXPECT_EQ(wiring.calls, (QStringList{"hold coach"}));

    bool sessionGoneAtRelease = false;
    // Replaces the logging hook to look at the model at the moment of release: the session must
    // already be gone by then.
    model.monitor.release = [&](const QString&) { sessionGoneAtRelease = !model.session(); };
    model.stopSession();
    EXPECT_EQ(first->closes, 1);
    EXPECT_EQ(model.session(), nullptr);
    EXPECT_TRUE(sessionGoneAtRelease);
    time.advance(0);

    // Without a session, stopping does nothing.
    model.stopSession();
    EXPECT_EQ(first->closes, 1);
}

TEST_F(PanelModelTest, LateCloseOfAnOldSessionKeepsTheNewOne) {
    auto first = std::make_shared<FakeSession>();
    model.start([&] { return first; });
    // The session ends itself here. The model learns of it through onClose, which is what lets the
    // next start succeed.
    first->close();
    auto second = std::make_shared<FakeSession>();
    model.start([&] { return second; });
    wiring.calls.clear();
    first->close();  // a second close of the ended session calls onClose again
    // A report from a session that is no longer current must be ignored. Otherwise it would drop
    // the second session and release the hold that session still needs.
    EXPECT_EQ(model.session(), second.get());
    EXPECT_TRUE(wiring.calls.isEmpty());
}

TEST_F(PanelModelTest, FollowStartsOnlyWhenEveryRuleHolds) {
    Store::setFollowFace(true);
    struct Case {
        const char* name;
        std::function<void()> spoil;
    };
    // Each entry breaks one rule from a state in which the others hold, so a refusal can be put
    // down to that rule.
    const Case cases[] = {
        {"other page", [&] { model.setPage(Page::home); }},
        {"setting off", [&] { Store::setFollowFace(false); }},
        {"no permission", [&] { wiring.authorized = false; }},
        {"inactive app", [&] { wiring.active = false; }},
        {"monitor busy", [&] { wiring.idle = false; }},
        {"idle 60 s", [&] { wiring.idleSeconds = 60; }},
        {"session", [&] { model.start([] { return std::make_shared<FakeSession>(); }); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.setPage(Page::pomiro);
        Store::setFollowFace(true);
        // Assigning in place restores the defaults and empties the log while the address captured
        // by the hooks stays the same. Without this reset an earlier case's broken rule would
        // carry over and hide a failure.
        wiring = Wiring();
        wiring.attach(model);
        c.spoil();
        // Breaking the rule can log calls itself, as the session case does with "hold coach"; only
        // calls made by follow should count.
        wiring.calls.clear();
        model.follow(true);
        EXPECT_FALSE(model.following());
        EXPECT_TRUE(wiring.calls.isEmpty());
        // Ends the session opened by the last case; in the other cases there is none and this does
        // nothing.
        model.stopSession();
        time.advance(0);
    }

    wiring = Wiring();
    wiring.attach(model);
    model.setPage(Page::pomiro);
    // Just under the limit for starting: 60 was refused above, 59 is accepted.
    wiring.idleSeconds = 59;
    model.follow(true);
    EXPECT_TRUE(model.following());
    // The monitor is held before the feed starts, and the old gaze is cleared before aiming is
    // switched on.
    EXPECT_EQ(wiring.calls, (QStringList{"hold pomiro", "clear", "aim 1", "start 0.15"}));
}

TEST_F(PanelModelTest, FollowEndsWithinASecondOfLeavingThePage) {
    Store::setFollowFace(true);
    model.setPage(Page::pomiro);
    model.follow(true);
    ASSERT_TRUE(model.following());
    time.advance(3.0);  // polls keep it on
    EXPECT_TRUE(model.following());
    // Drops the calls from starting, so the list below holds the shutdown alone.
    wiring.calls.clear();
    model.setPage(Page::home);
    time.advance(1.0);
    EXPECT_FALSE(model.following());
    // Aiming goes off before the feed stops, and the monitor is released last, once the feed no
    // longer runs.
    EXPECT_EQ(wiring.calls, (QStringList{"aim 0", "stop", "clear", "release pomiro"}));
    model.follow(false);  // already off
    // Still the same four calls: switching off twice must not release the monitor twice.
    EXPECT_EQ(wiring.calls.size(), 4);
}

TEST_F(PanelModelTest, FollowEndsAfterAMinuteWithoutInputOrWhenASessionStarts) {
    Store::setFollowFace(true);
    model.setPage(Page::pomiro);
    model.follow(true);
    // A running follow tolerates exactly 60 seconds, although the same value blocks a new start.
    // It ends at the next check above that.
    wiring.idleSeconds = 60;  // not above a minute yet
    time.advance(1.0);
    EXPECT_TRUE(model.following());
    wiring.idleSeconds = 61;
    time.advance(1.0);
    EXPECT_FALSE(model.following());

    // Input has to be recent again, or the new start would be refused.
    wiring.idleSeconds = 0;
    model.follow(true);
    ASSERT_TRUE(model.following());
    wiring.calls.clear();
    // No time is advanced after this, so following has to end inside start itself, with its
    // shutdown beginning before the coach hold is taken.
    model.start([] { return std::make_shared<FakeSession>(); });
    EXPECT_FALSE(model.following());
    EXPECT_EQ(wiring.calls.first(), "aim 0");
    EXPECT_EQ(wiring.calls.last(), "hold coach");
}

TEST_F(PanelModelTest, HomeCardOverlaySteps) {
    model.openHomeCard(HomeCard::alerts);
    // Ignored, because a card is already up; the first one stays.
    model.openHomeCard(HomeCard::stretch);
    EXPECT_EQ(model.homeCard(), HomeCard::alerts);
    EXPECT_TRUE(model.homeCardCover());
    EXPECT_FALSE(model.homeCardOpen());

    int ran = 0;
    // A close before expansion is dropped along with its callback, not postponed: a second later
    // ran is still 0.
    model.closeHomeCard([&] { ++ran; });  // not grown yet
    time.advance(1);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(model.homeCard(), HomeCard::alerts);

    model.expandHomeCard();
    model.closeHomeCard([&] { ++ran; });
    // Both flags fall at once, while the card itself stays until the shrink time has passed. Only
    // then does the callback run.
    EXPECT_FALSE(model.homeCardCover());
    EXPECT_FALSE(model.homeCardOpen());
    EXPECT_EQ(model.homeCard(), HomeCard::alerts);  // shrinking first
    time.advance(1);
    EXPECT_EQ(model.homeCard(), std::nullopt);
    EXPECT_EQ(ran, 1);

    model.openHomeCard(HomeCard::issues);
    model.expandHomeCard();
    // Unlike closing, dismissing removes the card at once, with no time advanced and no callback.
    model.dismissHomeCard();
    EXPECT_EQ(model.homeCard(), std::nullopt);
    EXPECT_TRUE(model.homeCardCover());  // left as it was
    // The cover flag left on does not block a new card; only a card still present does.
    model.openHomeCard(HomeCard::posture);
    EXPECT_EQ(model.homeCard(), HomeCard::posture);
}

TEST_F(PanelModelTest, ConsultOverlaySteps) {
    int ran = 0;
    model.openConsult();
    EXPECT_TRUE(model.consultOpen());
    // Follows the home card's rule: closing before expansion neither closes the overlay nor keeps
    // the callback for later.
    model.closeConsult([&] { ++ran; });
    time.advance(1);
    EXPECT_TRUE(model.consultOpen());
    EXPECT_EQ(ran, 0);
    model.expandConsult();
    model.closeConsult([&] { ++ran; });
    EXPECT_TRUE(model.consultOpen());
    EXPECT_FALSE(model.consultExpanded());
    time.advance(1);
    EXPECT_FALSE(model.consultOpen());
    EXPECT_EQ(ran, 1);
}

TEST_F(PanelModelTest, WatchSetupOnlyWhileTheWatcherIsOff) {
    WatchPhase phase = WatchPhase::running;
    // Captures phase by reference, so each assignment below changes what the model reads on its
    // next request.
    model.watcher.phase = [&] { return phase; };
    for (WatchPhase p : {WatchPhase::calibrating, WatchPhase::setup, WatchPhase::running}) {
        phase = p;
        model.requestWatchSetup();
        EXPECT_FALSE(model.watchSetupOpen());
    }
    phase = WatchPhase::off;
    model.requestWatchSetup();
    EXPECT_TRUE(model.watchSetupOpen());
}

TEST_F(PanelModelTest, NavigateClosesOverlaysEvenOnTheSamePage) {
    model.openHomeCard(HomeCard::alerts);
    model.expandHomeCard();
    model.openConsult();
    model.expandConsult();
    // Both overlays are gone right after this call, without the shrink delay that closing them
    // goes through.
    model.navigate(Page::home);
    EXPECT_EQ(model.page(), Page::home);
    EXPECT_EQ(model.homeCard(), std::nullopt);
    EXPECT_FALSE(model.homeCardOpen());
    EXPECT_FALSE(model.consultOpen());
    EXPECT_FALSE(model.consultExpanded());
}

// Wiring sets none of the callbacks used here. Calling an empty std::function throws, so reaching
// the end is the check.
TEST_F(PanelModelTest, CallbacksDoNothingUntilSet) {
    model.openGuide(GuideStep::learn);
    model.previewAlert(AlertStyle::blur);
    model.breathe();
    model.previewBuddy();
    model.quit();
    SUCCEED();
}

}  // namespace
}  // namespace sv
