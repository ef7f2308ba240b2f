// The panel over the real posture monitor.
#include "panel/ModeBar.h"
#include "panel/PanelModel.h"
#include "panel/SettingsPage.h"
#include "panel/Widgets.h"
#include "support/IdleMonitor.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "system/Store.h"

#include <gtest/gtest.h>
#include <QComboBox>

using namespace Qt::StringLiterals;

namespace sv {
namespace {

// Reports its close through onClose and does nothing else.
class CoachStub : public CoachSessionLink {
public:
    void close() override {
        if (onClose) onClose();
    }
};

TEST(PanelOverMonitor, HoldsSwitchesAndStatusFollowTheMonitor) {
    test::VirtualTime time;
    test::TempStore store;
    test::IdleMonitor idle;
    Monitor& monitor = idle.monitor;
    PanelModel model;
    model.attachMonitor(monitor);
    // Built after the monitor is attached and before learning, so the later checks show that an
    // existing bar follows changes.
    ModeBar bar(model);
    bar.resize(860, 62);

    // No baseline yet: checking cannot be switched on from the panel.
    EXPECT_EQ(bar.detail(bar.active()), u"자세를 먼저 학습해 주세요"_s);
    EXPECT_FALSE(bar.checkSwitch()->isEnabled());

    idle.learn();
    EXPECT_TRUE(bar.checkSwitch()->isEnabled());  // redrawn on the monitor's change
    EXPECT_EQ(bar.detail(bar.active()), u"자세 확인 켜짐"_s);

    auto session = std::make_shared<CoachStub>();
    model.start([&] { return session; });
    EXPECT_TRUE(monitor.isHeld());
    // A hold changes the status text while the monitor stays enabled; stopping the session lifts
    // the hold.
    EXPECT_EQ(bar.detail(bar.active()), u"자세 확인 · 잠시 쉬는 중"_s);
    model.stopSession();
    EXPECT_FALSE(monitor.isHeld());

    SettingsPage page(model);
    page.resize(852, 2400);
    // Emitted by hand because QComboBox sends activated only for a user's choice, not when code
    // sets the index. Index 0 must map to strict.
    Q_EMIT page.sensitivityPicker()->activated(0);
    EXPECT_EQ(monitor.sensitivity(), Sensitivity::strict);
    // Checking was on, as the earlier status showed, so one click turns it off, in the monitor and
    // in the bar's text.
    page.toggle(u"enabled"_s)->click();
    EXPECT_FALSE(monitor.enabled());
    EXPECT_EQ(bar.detail(bar.active()), u"자세 확인 꺼짐"_s);
}

}  // namespace
}  // namespace sv
