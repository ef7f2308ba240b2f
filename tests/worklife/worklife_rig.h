#pragma once
// Virtual time in Seoul, a fresh settings store and a power source the test steers.
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "system/Power.h"

#include <gtest/gtest.h>
#include <QDateTime>

namespace sv::test {

class FakePower : public PowerPlatform {
public:
    double idle = 0;
    bool session = false;
    bool onBattery() override { return false; }
    std::optional<int> batteryLevel() override { return std::nullopt; }
    bool lowPowerMode() override { return false; }
    double idleSeconds() override { return idle; }
    bool displayHeldAwake() override { return false; }
    bool fullscreenFront() override { return false; }
    bool sessionLocked() override { return session; }
};

// Unix seconds of a local time in Seoul on 2026-03-02 plus `days`.
inline double seoul(int h, int m = 0, int s = 0, int days = 0) {
    return double(
        QDateTime(QDate(2026, 3, 2).addDays(days), QTime(h, m, s), QTimeZone("Asia/Seoul"))
            .toSecsSinceEpoch());
}

class WorkRig : public ::testing::Test {
protected:
    WorkRig() : time(seoul(9)) {
        Power::install(&power);
        Power::setScreenLocked(false);
        Power::setDisplaysAsleep(false);
    }
    ~WorkRig() override {
        Power::install(nullptr);
        Power::setScreenLocked(false);
        Power::setDisplaysAsleep(false);
    }
    void at(double t) { time.clock.set(t); }
    double now() const { return time.clock.now(); }

    VirtualTime time;
    TempStore store;
    FakePower power;
};

}  // namespace sv::test
