// The monitor on the real camera session through its link.
#include "monitor_harness.h"
#include "posture/CaptureLink.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QThread>
#include <thread>

namespace sv::test {
namespace {

// Joins a real Capture to a CaptureLink, with the permission answer read from a field. A test that
// changes the field must also clear the cache before the new answer counts.
struct LinkRig {
    LinkRig() {
        Capture::setPermissionProbe([this] { return permission; });
    }
    // The probe and the cache are static and outlive the rig. Left in place, the probe would keep
    // a dangling `this` and a later test could read this one's answer.
    ~LinkRig() {
        Capture::setPermissionProbe(nullptr);
        Capture::clearPermissionCache();
    }
    platform::Permission permission = platform::Permission::granted;
    // No reader and no device: a session that starts but never delivers a frame.
    Capture capture{{}, [] { return std::unique_ptr<platform::FrameSource>(); }};
    // Declared after `capture`, which it is built from, so it is also destroyed first.
    CaptureLink link{capture};
};

TEST(MonitorCaptureLink, NoCameraIsToldApartFromNoPermission) {
    LinkRig rig;
    const std::pair<platform::Permission, const char*> cases[] = {
        {platform::Permission::missing, "카메라를 찾지 못했어요"},
        {platform::Permission::denied, "카메라 권한이 없어요"},
        {platform::Permission::undetermined, "카메라 권한이 없어요"},
    };
    for (const auto& [answer, text] : cases) {
        rig.permission = answer;
        Capture::clearPermissionCache();
        EXPECT_FALSE(rig.link.authorized());
        EXPECT_EQ(rig.link.unavailableText(), QString::fromUtf8(text));
        // The monitor's skipped check says the same.
        VirtualTime time;
        TempStore store;
        FakeMachine machine;
        PostureLog log(store.defaults());
        Store::setBaseline(learnedBaseline());
        Monitor monitor(rig.link, machine.sensor, &log);
        std::optional<Monitor::Outcome> outcome;
        monitor.onPhase = [&](Monitor::Phase, const std::optional<Monitor::Outcome>& o) {
            if (o) outcome = o;
        };
        // Virtual time is not advanced here, so the outcome has to arrive before checkNow()
        // returns.
        monitor.checkNow();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->message, QString::fromUtf8(text));
    }
}

TEST(MonitorCaptureLink, PassesSettingsAndFramesThrough) {
    LinkRig rig;
    rig.link.setFrameInterval(0.3);
    rig.link.setLight(true);
    EXPECT_EQ(rig.capture.frameInterval(), 0.3);
    EXPECT_TRUE(rig.link.light());
    EXPECT_TRUE(rig.link.authorized());
    rig.permission = platform::Permission::denied;
    Capture::clearPermissionCache();
    EXPECT_FALSE(rig.link.authorized());

    std::vector<Frame> got;
    rig.link.setOnMeasurement([&](const Frame& m) { got.push_back(m); });
    ASSERT_TRUE(rig.capture.onMeasurement);
    // Calls the session's callback directly. The second call, a frame without a face, must come
    // through as an empty Frame and not be dropped, hence two entries in `got`.
    rig.capture.onMeasurement(good());
    rig.capture.onMeasurement(std::nullopt);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0]);
    EXPECT_FALSE(got[1]);
    // Clearing must leave the session's own callback empty, not a wrapper around an empty handler;
    // the next test relies on this to see that the monitor let go.
    rig.link.setOnMeasurement({});
    EXPECT_FALSE(rig.capture.onMeasurement);
}

TEST(MonitorCaptureLink, ASessionWithoutInputFailsTheCheck) {
    LinkRig rig;
    VirtualTime time;
    TempStore store;
    FakeMachine machine;
    Store::setBaseline(learnedBaseline());
    PostureLog log(store.defaults());
    Monitor monitor(rig.link, machine.sensor, &log);
    monitor.checkNow();
    EXPECT_EQ(monitor.phase(), Monitor::Phase::sampling);
    EXPECT_TRUE(rig.capture.onMeasurement);
    // No frame ever arrives, so only the passing of virtual time can end the check.
    time.advance(6.1);
    EXPECT_EQ(monitor.phase(), Monitor::Phase::idle);
    ASSERT_TRUE(monitor.report());
    EXPECT_EQ(monitor.report()->outcome.kind, Monitor::Outcome::Kind::failed);
    EXPECT_FALSE(rig.capture.onMeasurement);
    EXPECT_FALSE(rig.capture.running());
}

// A frame handed over on another thread is judged on the main thread, never off it.
TEST(MonitorCaptureLink, FramesFromAnotherThreadAreHandledOnTheMainThread) {
    MonitorRig rig;
    // With a limit of 0 the camera's own tick delivers nothing, so the three frames from the
    // worker are the only ones.
    rig.camera.frameLimit = 0;
    std::vector<bool> onMain;
    rig.monitor->onFrame = [&](const Frame&, const std::optional<Metrics>&) {
        onMain.push_back(QThread::currentThread() == qApp->thread());
    };
    rig.monitor->checkNow();
    // Copies the handler, so the worker calls its own copy.
    const auto handler = rig.camera.handler();
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) handler(Frame(good()));
    });
    worker.join();
    // After the join all three frames are handed over, yet none is judged until the main thread's
    // event loop runs.
    EXPECT_TRUE(onMain.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(onMain, (std::vector{true, true, true}));
}

}  // namespace
}  // namespace sv::test
