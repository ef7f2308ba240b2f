// How long each power and screen read holds the calling (main) thread on this machine. The
// goal: a few milliseconds at most per read, whatever the desktop lacks; a service that does
// not answer costs at most the bus timeout. Run by hand, under a desktop or bare.
#include "system/Power.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

void measure(const char* name, const std::function<void()>& read, int rounds = 200) {
    std::vector<double> ms;
    ms.reserve(size_t(rounds));
    read();  // connections are opened before; this warms the caches
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        read();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-18s median %7.3f ms   p99 %7.3f ms   max %7.3f ms\n", name, ms[ms.size() / 2],
                ms[ms.size() * 99 / 100], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QElapsedTimer cold;
    cold.start();
    (void)sv::Power::label();
    (void)sv::Power::idleSeconds();
    (void)sv::Power::displayHeldAwake();
    (void)sv::Power::fullscreenFront();
    (void)sv::Power::sessionLocked();
    std::printf("first reads (connections opened): %.3f ms\n", double(cold.nsecsElapsed()) / 1e6);
    measure("onBattery", [] { (void)sv::Power::onBattery(); });
    measure("batteryLevel", [] { (void)sv::Power::batteryLevel(); });
    measure("lowPowerMode", [] { (void)sv::Power::lowPowerMode(); });
    measure("label", [] { (void)sv::Power::label(); });
    measure("idleSeconds", [] { (void)sv::Power::idleSeconds(); });
    measure("displayHeldAwake", [] { (void)sv::Power::displayHeldAwake(); });
    measure("fullscreenFront", [] { (void)sv::Power::fullscreenFront(); });
    measure("sessionLocked", [] { (void)sv::Power::sessionLocked(); });
    return 0;
}
