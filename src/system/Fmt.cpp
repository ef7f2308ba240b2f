#include "system/Fmt.h"

#include "system/Clock.h"

#include <QDateTime>
#include <QLocale>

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
