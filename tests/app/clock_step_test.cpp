// The wall clock set back an hour or forward a day while an interval runs: each keeps its
// length, timed on the clock that does not step.
#include "camerawatch/CameraWatch.h"
#include "camerawatch/LogLink.h"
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

class RunningCamera : public CameraDevices {
public:
    std::vector<QString> list() override { return {"/dev/video0"}; }
    bool running(const std::vector<QString>&) override {
        ++looks;
        return true;
    }
    int looks = 0;
};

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
    std::function<void()> afterStep;
    std::function<bool()> over;
    std::shared_ptr<void> keep;
};

struct Row {
    const char* name;
    double length;
    std::function<Interval(Defaults&)> begin;
};

TEST(ClockSteps, EveryIntervalKeepsItsLength) {
    const Row rows[] = {
        {"the camera watch's look at pushed users", CameraWatch::kPushLookInterval,
         [](Defaults&) {
             auto devices = std::make_shared<RunningCamera>();
             auto watch = std::make_shared<CameraWatch>(nullptr, devices.get());
             watch->watchDevices();
             watch->indicated({0, {{"A", "/usr/bin/a"}}});  // looked at once, at its start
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
         }},
        {"a focus session's break", focus::FocusCenter::breakGap,
         [](Defaults& d) {
             auto center = std::make_shared<focus::FocusCenter>(d);
             center->tick(MateState::focus, true);
             return Interval{[center] { center->tick(MateState::focus, false); },
                             [center] {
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
         }},
    };
    AwayFromInput power;
    Power::install(&power);
    constexpr double kSlack = 1e-3;
    for (const double step : {-3600.0, 86400.0}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.name) + (step < 0 ? ", clock set back" : ", set forward"));
            test::VirtualTime time(1.8e9);
            test::TempStore store;
            Interval i = r.begin(store.defaults());
            time.advance(r.length / 4);
            time.clock.step(step);
            if (i.afterStep) i.afterStep();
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
