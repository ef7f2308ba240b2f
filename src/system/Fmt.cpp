/*
 * Formats times and durations as Korean text; times go through the shared clock's local
 * conversion, then a fixed Korean locale, whatever the system's.
 */
#include "system/Fmt.h"

#include "system/Clock.h"

#include <QDateTime>
#include <QLocale>
#include <cmath>

namespace sv::Fmt {

namespace {
const QLocale& korean() {
    static const QLocale locale(QLocale::Korean, QLocale::SouthKorea);
    return locale;
}
}  // namespace

QString clock(double t) { return korean().toString(sv::clock().local(t), "AP h:mm"); }

QString full(double t) { return korean().toString(sv::clock().local(t), "M월 d일 AP h:mm:ss"); }

}  // namespace sv::Fmt

namespace sv {

QString hm(double minutes) {
    // The bound keeps llround within long long.
    if (!std::isfinite(minutes) || std::abs(minutes) > 1e15) return QStringLiteral("—");
    // Rounded before the form is chosen: 59.5 gives "1시간 0분", not "60분".
    const long long n = std::llround(minutes);
    // Negative values land here too: -90 gives "-90분".
    if (n < 60) return QString::number(n) + QString::fromUtf8("분");
    return QString::number(n / 60) + QString::fromUtf8("시간 ") + QString::number(n % 60) +
           QString::fromUtf8("분");
}

}  // namespace sv
