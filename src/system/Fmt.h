#pragma once
// The shared Korean clock and date texts.
#include <QString>

namespace sv::Fmt {

// "오후 3:07": morning/afternoon marker, 12-hour clock without a leading zero, two-digit minutes.
QString clock(double unixSeconds);
// "3월 5일 오후 3:07:09".
QString full(double unixSeconds);

}  // namespace sv::Fmt
