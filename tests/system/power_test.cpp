/*
 * Checks the Power queries against power supply folders made up for each test. The table test
 * writes a small tree of files under a temporary folder, puts a reader over it in place with
 * Power::install, and compares each answer with the one the case expects. The installed reader and
 * the flags set through Power are shared by the whole process, so tests take their reader out
 * again and put the flags back. The remaining tests cover a missing folder, a session without
 * display or buses, the full-screen size rule and the stored flags.
 */
#include "system/Power.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>

namespace sv {
namespace {

using Tree = std::map<QString, QByteArray>;  // relative path -> contents

// Writes each entry below the temporary folder and returns that folder as the reader's root. The
// open is checked with EXPECT because gtest's ASSERT macros need a function returning void.
QString buildTree(const QTemporaryDir& dir, const Tree& files) {
    for (const auto& [path, contents] : files) {
        const QString full = dir.path() + "/" + path;
        // QFile does not create folders, so the supply's folder, such as BAT0, has to exist before
        // the file is opened.
        QDir().mkpath(QFileInfo(full).path());
        QFile f(full);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(contents);
    }
    QDir().mkpath(dir.path());
    return dir.path();
}

// The real sysfs reader over a fixture tree, with the power profile given.
class FixturePower : public LinuxPower {
public:
    FixturePower(QString root, bool lowPower) : LinuxPower(std::move(root)), low_(lowPower) {}
    // Fixed by the case, so the power profile of the machine running the tests has no say; the
    // other answers still come from LinuxPower.
    bool lowPowerMode() override { return low_; }

private:
    bool low_;
};

// Values end in a line break, as sysfs attributes do, so the reader has to cope with it.
const Tree kMains{{"AC/type", "Mains\n"}, {"AC/online", "1\n"}};

// Takes the tree by value to add an unplugged adapter to it. emplace leaves an existing key alone,
// so a case that brought its own AC/online would keep it.
Tree onBatteryWith(Tree battery) {
    battery.emplace("AC/type", "Mains\n");
    battery.emplace("AC/online", "0\n");
    return battery;
}

// The tree and lowPower go in; the fields after them are the expected answers. battery means
// running on battery, not having one: the charging case expects false together with a level of 10.
struct Case {
    const char* name;
    Tree tree;
    bool lowPower;
    bool battery;
    std::optional<int> level;
    bool saving;
    double interval;
    QString label;
};

TEST(Power, AnswersFromPowerSupplyTrees) {
    // The level is now / full in whole percent: 9000000 / 45000000 gives 20, which already saves,
    // while 2100 / 10000 gives 21, which does not. 2099 / 10000 is 20.99 and must read 20;
    // rounding would turn saving off. The interval is 60 on mains, 90 on battery and 180 when
    // saving, and low power mode saves even on mains.
    const Case cases[] = {
        {"no battery", kMains, false, false, std::nullopt, false, 60, "전원 연결"},
        {"empty folder", {}, false, false, std::nullopt, false, 60, "전원 연결"},
        {"battery 20 %",
         onBatteryWith({{"BAT0/type", "Battery\n"},
                        {"BAT0/status", "Discharging\n"},
                        {"BAT0/energy_now", "9000000\n"},
                        {"BAT0/energy_full", "45000000\n"}}),
         false, true, 20, true, 180, "배터리 20% · 아끼는 중"},
        {"battery 21 %",
         onBatteryWith({{"BAT0/type", "Battery\n"},
                        {"BAT0/status", "Discharging\n"},
                        {"BAT0/charge_now", "2100\n"},
                        {"BAT0/charge_full", "10000\n"}}),
         false, true, 21, false, 90, "배터리 21%"},
        {"max 0 skipped, next battery used",
         onBatteryWith({{"BAT0/type", "Battery\n"},
                        {"BAT0/status", "Discharging\n"},
                        {"BAT0/energy_now", "5\n"},
                        {"BAT0/energy_full", "0\n"},
                        {"BAT1/type", "Battery\n"},
                        {"BAT1/status", "Discharging\n"},
                        {"BAT1/energy_now", "85\n"},
                        {"BAT1/energy_full", "100\n"}}),
         false, true, 85, false, 90, "배터리 85%"},
        {"capacity only, truncation not needed",
         {{"BAT0/type", "Battery\n"}, {"BAT0/status", "Discharging\n"}, {"BAT0/capacity", "15\n"}},
         false,
         true,
         15,
         true,
         180,
         "배터리 15% · 아끼는 중"},
        {"level truncates",
         onBatteryWith({{"BAT0/type", "Battery\n"},
                        {"BAT0/status", "Discharging\n"},
                        {"BAT0/energy_now", "2099\n"},
                        {"BAT0/energy_full", "10000\n"}}),
         false, true, 20, true, 180, "배터리 20% · 아끼는 중"},
        {"over-full battery is not clamped",
         {{"BAT0/type", "Battery\n"},
          {"BAT0/status", "Discharging\n"},
          {"BAT0/energy_now", "105\n"},
          {"BAT0/energy_full", "100\n"}},
         false,
         true,
         105,
         false,
         90,
         "배터리 105%"},
        {"garbage values give an unknown level",
         onBatteryWith({{"BAT0/type", "Battery\n"},
                        {"BAT0/status", "Discharging\n"},
                        {"BAT0/energy_now", "lots\n"},
                        {"BAT0/energy_full", "12.5\n"}}),
         false, true, std::nullopt, false, 90, "배터리"},
        {"charging on mains",
         {{"AC/type", "Mains\n"},
          {"AC/online", "1\n"},
          {"BAT0/type", "Battery\n"},
          {"BAT0/status", "Charging\n"},
          {"BAT0/capacity", "10\n"}},
         false,
         false,
         10,
         false,
         60,
         "전원 연결"},
        {"a mouse battery does not power the machine",
         {{"hidpp_battery_0/type", "Battery\n"},
          {"hidpp_battery_0/scope", "Device\n"},
          {"hidpp_battery_0/status", "Discharging\n"},
          {"hidpp_battery_0/capacity", "5\n"}},
         false,
         false,
         std::nullopt,
         false,
         60,
         "전원 연결"},
        {"power saver on mains", kMains, true, false, std::nullopt, true, 180,
         "저전력 모드 · 배터리를 아끼는 중"},
        {"power saver on battery",
         onBatteryWith({{"BAT0/type", "Battery\n"},
                        {"BAT0/status", "Discharging\n"},
                        {"BAT0/capacity", "80\n"}}),
         true, true, 80, true, 180, "저전력 모드 · 배터리를 아끼는 중"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        // The tree is written while the constructor's arguments are evaluated, so the files are
        // there before the reader exists.
        FixturePower fixture(buildTree(dir, c.tree), c.lowPower);
        Power::install(&fixture);
        EXPECT_EQ(Power::onBattery(), c.battery);
        EXPECT_EQ(Power::batteryLevel(), c.level);
        EXPECT_EQ(Power::saving(), c.saving);
        EXPECT_EQ(Power::checkInterval(), c.interval);
        EXPECT_EQ(Power::label(), c.label);
        // The fixture dies at the end of this pass, so its pointer must be taken out first. The
        // checks above are EXPECTs, so a mismatch still reaches this line.
        Power::install(nullptr);
    }
}

TEST(Power, MissingRootAnswersLikeAMachineWithoutBattery) {
    FixturePower fixture("/nonexistent/power_supply", false);
    Power::install(&fixture);
    EXPECT_FALSE(Power::onBattery());
    EXPECT_EQ(Power::batteryLevel(), std::nullopt);
    EXPECT_EQ(Power::label(), "전원 연결");
    Power::install(nullptr);
}

TEST(Power, WithoutDisplayOrBusesEveryAnswerIsTheDefault) {
    // Before anything in this process opened a bus or a display.
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    // Set to a socket that does not exist rather than unset, since D-Bus clients fall back to a
    // default address when the variable is missing.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/session_bus");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus");
    // The plain reader, not the fixture, so lowPowerMode runs its own lookup here.
    LinuxPower real(QStringLiteral("/nonexistent/power_supply"));
    Power::install(&real);
    EXPECT_FALSE(Power::lowPowerMode());
    EXPECT_EQ(Power::idleSeconds(), 0.0);
    EXPECT_FALSE(Power::displayHeldAwake());
    EXPECT_FALSE(Power::fullscreenFront());
    EXPECT_FALSE(Power::sessionLocked());
    EXPECT_EQ(Power::checkInterval(), 60);
    Power::install(nullptr);
}

// A size must match one screen in both directions, with one point of slack. 1440 x 1440 has the
// first screen's width and the second's height, yet fits neither. With no screens nothing is
// covered.
TEST(Power, FullScreenSizeRule) {
    const QList<QSizeF> screens{{1440, 900}, {2560, 1440}};
    EXPECT_TRUE(Power::coversScreen({1440, 900}, screens));
    EXPECT_TRUE(Power::coversScreen({1439, 899}, screens));   // 1 point smaller
    EXPECT_FALSE(Power::coversScreen({1438, 900}, screens));  // 2 points narrower
    EXPECT_TRUE(Power::coversScreen({2560, 1440}, screens));  // the second screen
    EXPECT_FALSE(Power::coversScreen({1440, 1440}, screens));
    EXPECT_FALSE(Power::coversScreen({1440, 900}, {}));
}

TEST(Power, StoredFlagsStartFalseAndKeepWhatIsSet) {
    EXPECT_FALSE(Power::screenLocked());
    EXPECT_FALSE(Power::displaysAsleep());
    Power::setScreenLocked(true);
    Power::setDisplaysAsleep(true);
    EXPECT_TRUE(Power::screenLocked());
    EXPECT_TRUE(Power::displaysAsleep());
    // Puts the shared flags back, so a repeated run in the same process finds them false again.
    Power::setScreenLocked(false);
    Power::setDisplaysAsleep(false);
}

}  // namespace
}  // namespace sv
