// The 10-second study-room tick: the activity state table, presence, and session reminders.
#include "cloud/Together.h"
#include "cloud_fixture.h"
#include "overlays/PillCenter.h"
#include "posture/PostureLog.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "system/Store.h"

#include <gtest/gtest.h>

using namespace sv;
using namespace sv::cloud;
using LastCheck = TogetherInputs::LastCheck;

namespace {

// Drives a Together with fixture-controlled inputs and checks what it derives: the current state,
// the focus tick, the shared status numbers and the session reminders. Its inputs are callbacks
// that read the fixture's plain fields when called, so a test can change a field or swap a
// callback and see the effect on the next call. What the tick sends back is collected in a vector,
// and pills go to a shared PillCenter. Time is virtual and HTTP replies are scripted by hand, so
// ages and reply order are exact. The reminder test builds its own signed-in objects but borrows
// the fixture's inputs, log and pills.
class Tick : public ::testing::Test {
public:
    void SetUp() override {
        screen = false;
        present = true;
        idle = 0;
        social = std::make_unique<Social>(auth, http);
        log = std::make_unique<PostureLog>(settings.defaults());
        together = std::make_unique<Together>(*social, *log, pills);
        // Captures the fixture rather than a value, so writing to screen later changes the answer
        // without wiring the input again.
        together->in.screenAway = [this] { return screen; };
        together->in.sessionLocked = [] { return false; };
        together->in.idleSeconds = [this] { return idle; };
        together->in.present = [this] { return present; };
        together->in.focusTick = [this](MateState s, bool p) { ticks.push_back({s, p}); };
    }
    test::TempStore settings;
    // Milliseconds divided by 1000.0 give the clock's seconds. Starting at nine in the morning
    // keeps the offsets of a few minutes used below within one Seoul day.
    test::VirtualTime time{
        QDateTime(QDate(2026, 3, 5), QTime(9, 0), QTimeZone("Asia/Seoul")).toMSecsSinceEpoch() /
        1000.0};
    test::MemorySecrets secrets;
    test::ScriptedHttp http;
    // Built from secrets and http, so both have to be declared above it: members are initialised
    // in declaration order.
    CloudAuth auth{secrets, http};
    std::unique_ptr<Social> social;
    std::unique_ptr<PostureLog> log;
    PillCenter pills;
    std::unique_ptr<Together> together;
    bool screen = false, present = true;
    double idle = 0;
    std::vector<std::pair<MateState, bool>> ticks;
};

}  // namespace

TEST_F(Tick, StateTable) {
    struct Case {
        const char* name;
        std::function<void(TogetherInputs&, Tick&)> set;
        MateState state;
    } cases[] = {
        {"coach beats everything",
         [](TogetherInputs& in, Tick& t) {
             // Sets the two lower-ranked signals as well, so the row proves precedence and not
             // just that an open coach gives stretch.
             in.coachOpen = [] { return true; };
             t.screen = true;
             in.alertIssue = [] { return IssueKind::forwardHead; };
         },
         MateState::stretch},
        {"watch judges",
         [](TogetherInputs& in, Tick&) {
             in.watchRunning = [] { return true; };
             in.watchState = [] { return MateState::phone; };
             in.alertIssue = [] { return IssueKind::forwardHead; };
         },
         MateState::phone},
        {"locked", [](TogetherInputs&, Tick& t) { t.screen = true; }, MateState::away},
        {"session locked",
         [](TogetherInputs& in, Tick&) { in.sessionLocked = [] { return true; }; },
         MateState::away},
        {"alert forward head",
         [](TogetherInputs& in, Tick&) { in.alertIssue = [] { return IssueKind::forwardHead; }; },
         MateState::turtle},
        {"alert looking down",
         [](TogetherInputs& in, Tick&) { in.alertIssue = [] { return IssueKind::lookingDown; }; },
         MateState::slouch},
        {"alert head tilt falls through",
         [](TogetherInputs& in, Tick&) { in.alertIssue = [] { return IssueKind::headTilt; }; },
         MateState::desk},
        {"recent alerted report",
         [](TogetherInputs& in, Tick&) {
             // At 419 seconds old the alerted report still counts and leaning maps to slouch; the
             // next row, at 420, falls back to desk. Together they pin the limit as exclusive.
             in.lastCheck = [] {
                 return std::optional<LastCheck>(LastCheck{
                     sv::clock().now() - 419, LastCheck::Kind::alerted, IssueKind::leaning});
             };
         },
         MateState::slouch},
        {"old alerted report",
         [](TogetherInputs& in, Tick&) {
             in.lastCheck = [] {
                 return std::optional<LastCheck>(LastCheck{
                     sv::clock().now() - 420, LastCheck::Kind::alerted, IssueKind::slouch});
             };
         },
         MateState::desk},
        {"absent and idle",
         [](TogetherInputs& in, Tick& t) {
             in.lastCheck = [] {
                 return std::optional<LastCheck>(
                     LastCheck{sv::clock().now() - 300, LastCheck::Kind::absent, {}});
             };
             // A report of absence 300 seconds old gives away here, with 180 seconds idle. The
             // next row keeps the same report but has input 30 seconds ago, and the running focus
             // session wins.
             t.idle = 180;
         },
         MateState::away},
        {"absent with input",
         [](TogetherInputs& in, Tick& t) {
             in.lastCheck = [] {
                 return std::optional<LastCheck>(
                     LastCheck{sv::clock().now() - 300, LastCheck::Kind::absent, {}});
             };
             t.idle = 30;
             in.focusRunning = [] { return true; };
         },
         MateState::focus},
        {"not present", [](TogetherInputs&, Tick& t) { t.present = false; }, MateState::away},
    };
    for (Case& c : cases) {
        // Rebuilds Together with default inputs and resets the three fields, so nothing set by one
        // row leaks into the next.
        SetUp();
        // The row gets the fixture too, because some signals are inputs to replace and others are
        // fields the default callbacks read.
        c.set(together->in, *this);
        EXPECT_EQ(together->currentState(), c.state) << c.name;
    }
}

TEST_F(Tick, PresenceFeedsTheFocusClock) {
    together->tick();
    EXPECT_EQ(ticks.back(), std::make_pair(MateState::desk, true));
    together->in.watchRunning = [] { return true; };
    together->in.watchState = [] { return MateState::away; };
    together->tick();
    EXPECT_EQ(ticks.back(), std::make_pair(MateState::away, false));
    together->in.watchState = [] { return MateState::drowsy; };
    // The drowsy verdict still reports presence as true, although the presence input now says
    // false.
    present = false;  // the watch decides while it runs
    together->tick();
    EXPECT_EQ(ticks.back(), std::make_pair(MateState::drowsy, true));
    // A watch without pictures judges nothing: the presence keeps the session, none of its
    // time is focus.
    together->in.watchRunning = [] { return false; };
    // The state and the presence flag part here: the tick reports away together with true, whereas
    // a running watch that judged away gave false.
    together->in.watchBlind = [] { return true; };
    together->in.focusRunning = [] { return true; };
    present = true;
    together->tick();
    EXPECT_EQ(ticks.back(), std::make_pair(MateState::away, true));
}

TEST_F(Tick, StatusNumbers) {
    // One good and one alert entry make two checks and a good share of 1/2 = 0.5, for the day and
    // for the week alike.
    log->record(PostureEntry::Kind::good, {}, std::nullopt);
    log->record(PostureEntry::Kind::alert, {IssueKind::forwardHead}, std::nullopt);
    // A half minute rounds up, so 12.5 is reported as 13.
    together->in.todayMinutes = [] { return 12.5; };
    // NaN has to come out as 0 rather than reach the shared number.
    together->in.weekMinutes = [] { return std::nan(""); };
    // These two catches and the one forward head alert in the log add up to the expected turtle
    // count of 3.
    together->in.postureCatches = [] { return 2; };
    together->in.placeName = [] { return std::optional<QString>("집"); };
    // The place input is set throughout; only this stored setting decides whether the name
    // appears. The status is a snapshot, so it is fetched again after the switch.
    Store::setSharePlace(false);
    MyStatus s = together->myStatus();
    EXPECT_EQ(s.good, 0.5);
    EXPECT_EQ(s.checks, 2);
    EXPECT_EQ(s.focus, 13);
    EXPECT_EQ(s.weekFocus, 0);
    EXPECT_EQ(s.turtle, 3);
    EXPECT_EQ(s.weekGood, 0.5);
    EXPECT_EQ(s.place, std::nullopt);
    Store::setSharePlace(true);
    EXPECT_EQ(together->myStatus().place, "집");
}

TEST_F(Tick, RemindersComeOncePerOccurrence) {
    // A signed-in account whose group holds two sessions; no network is needed for reminders.
    test::FakeCloud::shared().install();
    // Stored before signedIn is constructed, so the account is in place whenever it reads the
    // secrets.
    secrets.items["cloudUser"] = CloudUser{"u", "n", "google", std::nullopt}.json();
    secrets.items["cloudRefresh"] = "r";
    CloudAuth signedIn(secrets, http);
    Social rooms(signedIn, http);
    Together t(rooms, *log, pills);
    t.in = together->in;
    int opened = 0;
    bool allowed = false;
    // Captured by reference, so flipping allowed later lifts the suppression on the same object.
    t.mayInterrupt = [&] { return allowed; };
    t.openGroups = [&] { ++opened; };
    // Feed the group as a refresh would.
    rooms.refresh();
    const double now = sv::clock().now();
    QJsonArray list;
    auto session = [](const char* id, const char* title, double start) {
        return Firestore::encode(
            GroupSession::make(title, start, 30, GroupSession::Repeat::none, id).dictionary());
    };
    // Replies are addressed by index and answered requests keep their place: the token first, then
    // the group query at 1, then a further request at 2. Each wait is needed because the next
    // request appears only after the previous reply has been handled.
    ASSERT_FALSE(http.pending.empty());
    http.answer(http.pending.size() - 1, 200, "{\"id_token\":\"a\"}");
    ASSERT_TRUE(test::waitUntil([&] { return http.pending.size() >= 2; }));
    const QJsonObject group{
        {"name", "projects/sorvelimak/databases/(default)/documents/groups/g"},
        {"fields",
         QJsonObject{{"name", Firestore::encode(QStringLiteral("수학"))},
                     {"sessions",
                      QJsonObject{{"arrayValue",
                                   QJsonObject{{"values",
                                                QJsonArray{session("s1", "영어", now + 295),
                                                           session("s2", "수학", now - 80)}}}}}}}}};
    http.answer(1, 200, QJsonDocument(QJsonArray{QJsonObject{{"document", group}}}).toJson());
    ASSERT_TRUE(test::waitUntil([&] { return http.pending.size() >= 3; }));
    http.answer(2, 200, "{}");
    ASSERT_TRUE(test::waitUntil([&] { return rooms.groups().size() == 1; }));

    t.tick();  // suppressed: nothing shows, but both keys are spent
    EXPECT_FALSE(pills.current());
    const QString day = social::dayKey(now);
    // A key joins session id, day and kind, so the same session can remind again on another day or
    // for its other kind.
    EXPECT_EQ(t.reminded(), (std::set<QString>{"s1-" + day + "-soon", "s2-" + day + "-now"}));
    allowed = true;
    // A suppressed reminder is dropped, not queued: permission arriving later brings nothing back.
    t.tick();
    EXPECT_FALSE(pills.current());

    // A fresh run: the soon pill shows with its rounded minutes, once.
    Together fresh(rooms, *log, pills);
    // Spent keys belong to each Together, so this one can still show a pill for sessions the first
    // has already used up.
    fresh.in = together->in;
    fresh.mayInterrupt = [] { return true; };
    fresh.openGroups = [&] { ++opened; };
    fresh.tick();
    ASSERT_TRUE(pills.current());
    // The configuration is set through a static call and outlives the fixture, so it is cleared
    // before other tests run.
    CloudConfig::install(std::nullopt);
}
