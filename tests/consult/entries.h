#pragma once
// History entries for the consult tests: judged checks with snapshots at chosen times.
#include "posture/PostureLog.h"
#include "system/Clock.h"

#include <QString>
#include <ostream>
#include <vector>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace sv::test {

inline Snapshot snap(float tilt = 0, float close = 0) {
    Snapshot s;
    s.tilt = tilt;
    s.close = close;
    return s;
}

inline PostureEntry entry(double t, Snapshot s, PostureEntry::Kind k = PostureEntry::Kind::good) {
    return PostureEntry{t, k, {}, s};
}

// n good checks an hour apart ending now, each with the snapshot `make(i)` gives.
template <class Make>
std::vector<PostureEntry> checks(int n, Make make) {
    std::vector<PostureEntry> out;
    const double now = clock().now();
    for (int i = 0; i < n; ++i) out.push_back(entry(now - 3600.0 * (n - i), make(i)));
    return out;
}

}  // namespace sv::test
