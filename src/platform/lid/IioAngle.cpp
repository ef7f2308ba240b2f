/*
 * Finds the files of a lid or hinge angle sensor and turns their text into degrees. findLidChannel
 * only settles the paths; readDegrees opens them anew on each call, so no value is kept between
 * readings.
 */
#include "platform/lid/IioAngle.h"

#include <QDir>
#include <QFile>
#include <cmath>
#include <numbers>

namespace sv::platform {

namespace {

std::optional<double> readNumber(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    bool ok = false;
    const double v = QString::fromLatin1(f.read(64)).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

QString existing(const QString& path) { return QFile::exists(path) ? path : QString(); }

}  // namespace

std::optional<AngleChannel> findLidChannel(const QString& root) {
    const QDir devices(root);
    for (const QString& dev : devices.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString dir = root + "/" + dev;
        QFile nameFile(dir + "/name");
        if (!nameFile.open(QIODevice::ReadOnly)) continue;
        const QString name = QString::fromLatin1(nameFile.read(128)).trimmed().toLower();
        if (!name.contains(QLatin1String("lid")) && !name.contains(QLatin1String("hinge")))
            continue;
        const QStringList raws =
            QDir(dir).entryList({QStringLiteral("in_angl*_raw")}, QDir::Files, QDir::Name);
        // A device with a fitting name but no angle channel is passed over, and the search goes
        // on.
        if (raws.isEmpty()) continue;
        // in_angl0_raw shares in_angl_scale unless it has its own in_angl0_scale.
        const QString stem = raws.first().chopped(4);  // without "_raw"
        AngleChannel c;
        c.raw = dir + "/" + raws.first();
        c.scale = existing(dir + "/" + stem + "_scale");
        if (c.scale.isEmpty()) c.scale = existing(dir + "/in_angl_scale");
        c.offset = existing(dir + "/" + stem + "_offset");
        if (c.offset.isEmpty()) c.offset = existing(dir + "/in_angl_offset");
        return c;
    }
    return std::nullopt;
}

std::optional<double> readDegrees(const AngleChannel& channel) {
    auto raw = readNumber(channel.raw);
    if (!raw) return std::nullopt;
    double offset = 0;
    // An offset file that was found but can't be read now fails the reading; taking it as 0 would
    // give a wrong angle.
    if (!channel.offset.isEmpty()) {
        auto o = readNumber(channel.offset);
        if (!o) return std::nullopt;
        offset = *o;
    }
    if (channel.scale.isEmpty()) return *raw + offset;
    auto scale = readNumber(channel.scale);
    if (!scale) return std::nullopt;
    // The offset is in raw units, so it is added before scaling: raw 100, offset 20 and scale 0.01
    // give 1.2 radians, about 68.8 degrees.
    const double degrees = (*raw + offset) * *scale * 180.0 / std::numbers::pi;
    if (!std::isfinite(degrees)) return std::nullopt;
    return degrees;
}

}  // namespace sv::platform
