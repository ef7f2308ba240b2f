// The wall clock set back an hour or forward a day while an interval runs: each keeps its
// length, timed on a clock that does not step. A two-hour sleep of the machine: an interval on
// the elapsed clock is over at the wake, one on the awake clock keeps its length.
#include "camerawatch/CameraWatch.h"
#include "camerawatch/LogLink.h"
#include "cloud/CloudAuth.h"
#include "cloud/cloud_fixture.h"
#include "focus/FocusCenter.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "system/Power.h"
#include "ui/Motion.h"
#include "worklife/WorkLife.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <memory>

namespace sv {
namespace {

// Reports one device as in use at every look and counts the looks, so a row learns that the watch
// looked again by comparing counts.
class RunningCamera : public CameraDevices {
public:
    std::vector<QString> list() override { return {"/dev/video0"}; }
    bool running(const std::vector<QString>&) override {
        ++looks;
        return true;
    }
    int looks = 0;
};

// Fixed answers, so that no row depends on the power, input or lock state of the machine running
// the test.
class AwayFromInput : public PowerPlatform {
public:
    bool onBattery() override { return false; }
    std::optional<int> batteryLevel() override { return std::nullopt; }
    bool lowPowerMode() override { return false; }
    double idleSeconds() override { return 1000; }  // only a face seen says present
    bool displayHeldAwake() override { return false; }
    bool fullscreenFront() override { return false; }
    bool sessionLocked() override { return false; }
};

// One interval: begun by `begin`, poked again once the clock has stepped (as the next event
// would), over when `over` says so.
struct Interval {
    // May be empty, as for rows that need no further event; the loop tests it before the call. It
    // runs after a sleep too.
    std::function<void()> afterStep;
    // Asking can change state: it may tick the focus center or fetch a new token. The loop
    // therefore asks only at the moments it checks.
    std::function<bool()> over;
    // Type-erased so that rows with different objects fit one struct; each object is still
    // destroyed by its own deleter.
    std::shared_ptr<void> keep;
};

struct Row {
    const char* name;
    // In seconds, counted from `begin`, not from `afterStep`.
    double length;
    std::function<Interval(Defaults&)> begin;
    // False where the interval's clock stands still during sleep: such a row must still run its
    // remaining three quarters after the wake.
    bool countsSleep = true;
};

// An account whose token requests the test answers: a token lasts an hour.
struct ScriptedAccount {
    ScriptedAccount() {
        cloud::CloudConfig c;
        c.apiKey = QStringLiteral("k");
        c.project = QStringLiteral("p");
        c.loginPage = QStringLiteral("http://127.0.0.1:9/login.html");
        c.tokenService = c.documentService = c.invitePage = QStringLiteral("http://127.0.0.1:9");
        cloud::CloudConfig::install(c);
        secrets.items["cloudUser"] = cloud::CloudUser{"u1", "n", "google", std::nullopt}.json();
        secrets.items["cloudRefresh"] = "r1";
        auth = std::make_unique<cloud::CloudAuth>(secrets, http);
    }
    ~ScriptedAccount() { cloud::CloudConfig::install(std::nullopt); }
    // Whether a token was handed out without asking the token service.
    bool cached() {
        // A grown request list means that no stored token would do. That request is answered at
        // once, so a false result leaves a fresh token behind, which is how the first call primes
        // the row.
        const size_t asked = http.pending.size();
        bool given = false;
        auth->token([&](cloud::Outcome<QString> t) { given = t.succeeded(); });
        if (http.pending.size() == asked) return given;
        http.answer(http.pending.size() - 1, 200, R"({"id_token":"a","expires_in":"3600"})");
        return false;
    }
    test::MemorySecrets secrets;
    test::ScriptedHttp http;
    // Declared after the secrets and the http it is built from, so it is destroyed before them.
    std::unique_ptr<cloud::CloudAuth> auth;
};

// Each of the three changes is applied to each row a quarter of the way through its interval. The
// interval must then still be running just before its full length and be over just after it, or be
// over at the wake where sleep counts.
TEST(ClockSteps, EveryIntervalKeepsItsLength) {
    const Row rows[] = {
        {"the camera watch's look at pushed users", CameraWatch::kPushLookInterval,
         [](Defaults&) {
             auto devices = std::make_shared<RunningCamera>();
             auto watch = std::make_shared<CameraWatch>(nullptr, devices.get());
             watch->watchDevices();
             watch->indicated({0, {{"A", "/usr/bin/a"}}});  // looked at once, at its start
             // Counted after the first look, so only a further one ends the interval. The second
             // push arrives a quarter of the way in and must wait out the rest.
             const int looked = devices->looks;
             return Interval{
                 [watch] {
                     watch->indicated({0, {{"B", "/usr/bin/b"}}});
                 },
                 [devices, looked] { return devices->looks > looked; },
                 std::make_shared<std::pair<decltype(devices), decltype(watch)>>(devices, watch)};
         }},
        {"a request to the camera-log helper", LogLink::kStuckAfter,
         [](Defaults&) {
             // The link gets one end of each pair. The test keeps the other ends open and never
             // writes to them, so the query stays unanswered; the deleter closes them once the
             // link is gone.
             int in[2], out[2];
             socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in);
             socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out);
             auto link = std::shared_ptr<LogLink>(new LogLink(in[0], out[0]),
                                                  [far = in[1], near = out[1]](LogLink* l) {
                                                      delete l;
                                                      close(far);
                                                      close(near);
                                                  });
             link->query(1, 2, false, nullptr);
             return Interval{{}, [link] { return link->stuck(); }, link};
         },
         // The helper sleeps with the machine: it had no awake second to answer in.
         false},
        {"a focus session's break", focus::FocusCenter::breakGap,
         [](Defaults& d) {
             auto center = std::make_shared<focus::FocusCenter>(d);
             center->tick(MateState::focus, true);
             return Interval{[center] { center->tick(MateState::focus, false); },
                             [center] {
                                 // The session is ticked before it is asked, so that its end can
                                 // show at that very moment.
                                 center->tick(MateState::focus, false);
                                 return !center->running();
                             },
                             center};
         }},
        {"a face the work-life tracker remembers", WorkLife::kFaceMemory,
         [](Defaults& d) {
             auto work = std::make_shared<WorkLife>(d);
             work->observed(true);
             return Interval{{}, [work] { return !work->present(); }, work};
         }},
        {"an eased motion", 0.3,
         [](Defaults&) {
             auto value = std::make_shared<MotionValue<double>>(0.0);
             value->to(1, Anim::easeOut(0.3));
             return Interval{{}, [value] { return !value->moving(); }, value};
         },
         false},
        {"an access token's lifetime", 3600 - cloud::CloudAuth::kReuseMargin,
         [](Defaults&) {
             auto account = std::make_shared<ScriptedAccount>();
             account->cached();  // the first token
             return Interval{{}, [account] { return !account->cached(); }, account};
         }},
        {"a timer for \"again in half an hour\"", 1800,
         [](Defaults&) {
             auto fired = std::make_shared<bool>(false);
             // Tied to the wall clock, this would come an hour late after the step back and at
             // once after the step forward.
             scheduler().after(1800, nullptr, [fired] { *fired = true; });
             return Interval{{}, [fired] { return *fired; }, fired};
         }},
    };
    AwayFromInput power;
    // Installed by address, so it is taken out again at the end, before the local object goes.
    Power::install(&power);
    constexpr double kSlack = 1e-3;
    enum class Change { setBack, setForward, sleep };
    for (const Change change : {Change::setBack, Change::setForward, Change::sleep}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.name) + (change == Change::setBack      ? ", clock set back"
                                                : change == Change::setForward ? ", set forward"
                                                                               : ", slept"));
            // A fresh clock and store for every pass, made before `begin` so that the interval
            // starts on them, and outliving it.
            test::VirtualTime time(1.8e9);
            test::TempStore store;
            Interval i = r.begin(store.defaults());
            time.advance(r.length / 4);
            // Two hours outlast what remains of the longest rows: 1350 s of the half-hour timer,
            // under 2700 s of the token.
            if (change == Change::sleep)
                time.sleep(7200);
            else
                time.clock.step(change == Change::setBack ? -3600.0 : 86400.0);
            if (i.afterStep) i.afterStep();
            if (change == Change::sleep && r.countsSleep) {
                EXPECT_TRUE(i.over());
                continue;
            }
            // Stops 1 ms short of the full length. For the 0.3 s motion: 0.075 s before the
            // change, then on to 0.299 s, still moving; the next advance reaches 0.301 s, when it
            // must be over.
            time.advance(r.length * 3 / 4 - kSlack);
            EXPECT_FALSE(i.over());
            time.advance(2 * kSlack);
            EXPECT_TRUE(i.over());
        }
    }
    Power::install(nullptr);
}

}  // namespace
}  // namespace sv
