#pragma once
// The shared Korean clock and date texts.
#include <QString>

namespace sv::Fmt {

// "오후 3:07": morning/afternoon marker, 12-hour clock without a leading zero, two-digit minutes.
QString clock(double unixSeconds);
// "3월 5일 오후 3:07:09".
QString full(double unixSeconds);

}  // namespace sv::Fmt

namespace sv {

// Minutes as Korean text, rounded to whole minutes (halves away from zero): "25분" below an
// hour, else "2시간 5분". A value that is not finite gives "—".
QString hm(double minutes);

namespace Fmt2 {
inline QString minutes(double m) { return hm(m); }
}  // namespace Fmt2

}  // namespace sv
