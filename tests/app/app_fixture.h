#pragma once
// A composition root over stand-ins: a camera without a device, a desktop whose answers the
// test sets, session signals the test sends, and a guide that only records what it is asked.
#include "app/AppDelegate.h"
#include "overlays/PillCenter.h"
#include "platform/session/SessionEvents.h"
#include "posture/Baseline.h"
#include "posture/PostureLog.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "system/Power.h"
#include "system/Store.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

// Readable failures for Qt's text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace sv::test {

class FakePower : public PowerPlatform {
public:
    bool onBattery() override { return false; }
    std::optional<int> batteryLevel() override { return std::nullopt; }
    bool lowPowerMode() override { return false; }
    double idleSeconds() override { return 0; }
    bool displayHeldAwake() override { return heldAwake; }
    bool fullscreenFront() override { return fullscreen; }
    bool sessionLocked() override { return locked; }
    bool heldAwake = false, fullscreen = false, locked = false;
};

struct GuideLog {
    std::vector<GuideStep> opened;  // start steps of each guide made
    std::vector<GuideStep> moved;   // go() calls
    int presents = 0;
    int deleted = 0;
    std::function<void()> close;  // closes the latest guide as the user would
};

class FakeGuide : public GuideWindow {
public:
    explicit FakeGuide(GuideLog& log) : log_(log) {}
    ~FakeGuide() override { ++log_.deleted; }
    void present() override { ++log_.presents; }
    void go(GuideStep step) override { log_.moved.push_back(step); }

private:
    GuideLog& log_;
};

class AppTest : public ::testing::Test {
protected:
    // Afternoon in Seoul, so the mascot peeks with open eyes.
    AppTest() : time(1.7e9) {
        Power::install(&power);
        PillCenter::shared().hide();
    }
    ~AppTest() override {
        app.reset();
        PillCenter::shared().hide();
        Power::setScreenLocked(false);
        Power::setDisplaysAsleep(false);
        Power::install(nullptr);
    }

    static void storeBaseline() {
        Baseline b;
        b.eyeDistance = 50;
        b.eyeHeight = 0;
        b.learnedAt = clock().now();
        Store::setBaseline(b);
    }

    // link: the camera watch's link to its log helper (none by default).
    AppDelegate& make(LogLink* link = nullptr) {
        AppDelegate::Options o;
        o.reader = [](const cv::Mat&, bool, bool, bool) { return Capture::Reading{}; };
        o.sources = [] { return std::unique_ptr<platform::FrameSource>(); };
        o.session = &session;
        o.reopenService = false;
        o.guide = [this](GuideStep step, std::function<void()> onClose) {
            guides.opened.push_back(step);
            guides.close = std::move(onClose);
            return std::make_unique<FakeGuide>(guides);
        };
        app = std::make_unique<AppDelegate>(Lockdown::notEngaged(), link, std::move(o));
        app->hooks().rested = [this](RestKind k) { rests.push_back(k); };
        app->hooks().watchPaused = [this](bool p) { watchPauses.push_back(p); };
        app->hooks().unseenCameraEvents = [this] { return unseen; };
        return *app;
    }

    std::set<QString> holds() const { return app->monitor().holdReasons(); }
    std::optional<Pill> pill() const { return PillCenter::shared().current(); }
    QString pillTitle() const { return pill() ? pill()->title.value_or(QString()) : QString(); }

    VirtualTime time;
    TempStore store;
    FakePower power;
    platform::SessionEvents session;
    GuideLog guides;
    std::vector<RestKind> rests;
    std::vector<bool> watchPauses;
    int unseen = 0;
    std::unique_ptr<AppDelegate> app;
};

}  // namespace sv::test
