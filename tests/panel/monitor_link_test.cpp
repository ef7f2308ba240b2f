// The panel over the real posture monitor.
#include "panel/ModeBar.h"
#include "panel/PanelModel.h"
#include "panel/SettingsPage.h"
#include "panel/Widgets.h"
#include "posture/Monitor.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "system/LidSensor.h"
#include "system/Store.h"
#include "vision/CaptureApi.h"

#include <gtest/gtest.h>
#include <QComboBox>

using namespace Qt::StringLiterals;

namespace sv {
namespace {

// A camera that never delivers a frame.
class IdleCamera : public CaptureApi {
public:
    bool authorized() const override { return true; }
    double frameInterval() const override { return interval_; }
    void setFrameInterval(double s) override { interval_ = s; }
    bool light() const override { return light_; }
    void setLight(bool on) override { light_ = on; }
    void setOnMeasurement(MeasurementHandler) override {}
    void start() override { running_ = true; }
    void stop() override { running_ = false; }
    bool running() const override { return running_; }

private:
    double interval_ = 0.1;
    bool light_ = false, running_ = false;
};

class CoachStub : public CoachSessionLink {
public:
    void close() override {
        if (onClose) onClose();
    }
};

TEST(PanelOverMonitor, HoldsSwitchesAndStatusFollowTheMonitor) {
    test::VirtualTime time;
    test::TempStore store;
    IdleCamera camera;
    LidSensor lid{LidSensor::Source()};
    Monitor monitor(camera, lid);
    PanelModel model;
    model.attachMonitor(monitor);
    ModeBar bar(model);
    bar.resize(860, 62);

    // No baseline yet: checking cannot be switched on from the panel.
    EXPECT_EQ(bar.detail(bar.active()), u"자세를 먼저 학습해 주세요"_s);
    EXPECT_FALSE(bar.checkSwitch()->isEnabled());

    Baseline b;
    b.learnedAt = 1.0e9;
    monitor.setBaseline(b);
    monitor.setEnabled(true);
    EXPECT_TRUE(bar.checkSwitch()->isEnabled());  // redrawn on the monitor's change
    EXPECT_EQ(bar.detail(bar.active()), u"자세 확인 켜짐"_s);

    auto session = std::make_shared<CoachStub>();
    model.start([&] { return session; });
    EXPECT_TRUE(monitor.isHeld());
    EXPECT_EQ(bar.detail(bar.active()), u"자세 확인 · 잠시 쉬는 중"_s);
    model.stopSession();
    EXPECT_FALSE(monitor.isHeld());

    SettingsPage page(model);
    page.resize(852, 2400);
    Q_EMIT page.sensitivityPicker()->activated(0);
    EXPECT_EQ(monitor.sensitivity(), Sensitivity::strict);
    page.toggle(u"enabled"_s)->click();
    EXPECT_FALSE(monitor.enabled());
    EXPECT_EQ(bar.detail(bar.active()), u"자세 확인 꺼짐"_s);
}

}  // namespace
}  // namespace sv
