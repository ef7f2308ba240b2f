/*
 * Works out from small sysfs text files whether the machine runs on battery and how full that
 * battery is. Both public queries walk the supply folders in name order and pass over batteries
 * that isSystemBattery turns down. Numbers go through readSysInteger, so a missing, empty or
 * malformed file becomes nullopt, which the caller then gives a meaning.
 */
#include "platform/power/PowerSupply.h"

#include <QDir>
#include <QFile>

#include <climits>
#include <cstdint>

namespace sv::platform {

namespace {

QString readSysText(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    // sysfs attributes are one short line; a longer file is not one of them.
    return QString::fromUtf8(f.read(256)).trimmed();
}

QStringList supplies(const QString& root) {
    return QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

// Peripheral batteries (mice, headsets) say scope "Device"; they never power the machine.
bool isSystemBattery(const QString& dir) {
    // A missing scope or present file counts in the battery's favour: only an explicit "Device" or
    // 0 rules it out.
    return readSysText(dir + "/type") == QLatin1String("Battery") &&
           readSysText(dir + "/scope") != QLatin1String("Device") &&
           readSysInteger(dir + "/present").value_or(1) != 0;
}

std::optional<int> levelOf(const QString& dir) {
    std::optional<qint64> now, full;
    // The full file alone picks the pair: if energy_full exists but energy_now can't be read,
    // there is no fallback to charge or capacity.
    if (QFile::exists(dir + "/energy_full")) {
        now = readSysInteger(dir + "/energy_now");
        full = readSysInteger(dir + "/energy_full");
    } else if (QFile::exists(dir + "/charge_full")) {
        now = readSysInteger(dir + "/charge_now");
        full = readSysInteger(dir + "/charge_full");
    } else {
        now = readSysInteger(dir + "/capacity");
        full = 100;
    }
    if (!now || !full || *full < 1) return std::nullopt;
    // Counters are micro-units; keep the product in range before multiplying.
    if (*now > INT64_MAX / 100 || *now < INT64_MIN / 100) return std::nullopt;
    // An energy_now of 30500000 over an energy_full of 40000000 gives 76, the fraction dropped.
    const qint64 level = *now * 100 / *full;
    if (level > INT_MAX || level < INT_MIN) return std::nullopt;
    return int(level);
}

}  // namespace

std::optional<qint64> readSysInteger(const QString& path) {
    const QString text = readSysText(path);
    if (text.isEmpty()) return std::nullopt;
    bool ok = false;
    const qint64 v = text.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return v;
}

bool onBattery(const QString& root) {
    bool battery = false, discharging = false, adapters = false;
    for (const QString& name : supplies(root)) {
        const QString dir = root + "/" + name;
        const QString type = readSysText(dir + "/type");
        if (type == QLatin1String("Battery")) {
            if (!isSystemBattery(dir)) continue;
            battery = true;
            if (readSysText(dir + "/status") == QLatin1String("Discharging")) discharging = true;
        } else if (!type.isEmpty()) {
            // Mains, USB and wireless chargers report "online".
            adapters = true;
            // One online supply settles the answer, even when a battery seen earlier says
            // Discharging.
            if (readSysInteger(dir + "/online").value_or(0) > 0) return false;
        }
    }
    // A battery that says Full still counts as in use beside an offline adapter; with no adapter
    // listed it must say Discharging.
    return battery && (discharging || adapters);
}

std::optional<int> batteryLevel(const QString& root) {
    for (const QString& name : supplies(root)) {
        const QString dir = root + "/" + name;
        if (!isSystemBattery(dir)) continue;
        if (auto level = levelOf(dir)) return level;
    }
    return std::nullopt;
}

}  // namespace sv::platform
