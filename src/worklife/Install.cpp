#include "worklife/Install.h"

#include "panel/Services.h"
#include "posture/Monitor.h"
#include "worklife/WorkLife.h"

#include <QPointer>

namespace sv::worklife {

void install(Services& s) {
    WorkLife& work = WorkLife::shared();
    // The root's own actions hold the root weakly; the tracker is held weakly here.
    work.canNudge = s.shell.canNudge;
    work.onNudge = s.shell.nudge;
    QPointer<WorkLife> w(&work);
    s.monitor.observed = [w](bool present) {
        if (w) w->observed(present);
    };
    s.hooks.rested = [w](RestKind kind) {
        if (w) w->rested(kind);
    };
    s.hooks.workRefresh = [w] {
        if (w) w->refresh();
    };
    s.hooks.present = [w] { return w && w->present(); };
    s.hooks.launched.push_back([w] {
        if (w) w->start();
    });
}

}  // namespace sv::worklife
