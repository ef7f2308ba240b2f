/*
 * Connects the shared mascot model to the root's hooks and the panel: refresh and level as hooks,
 * the news dot and mini figure as panel functions, the page as a factory. Model and panel are held
 * by QPointer and tested before use, as the callbacks may outlive them.
 */
#include "mascot/Install.h"

#include "mascot/Pomiro.h"
#include "mascot/PomiroFigure.h"
#include "mascot/PomiroPage.h"
#include "panel/PanelModel.h"
#include "panel/Services.h"
#include "posture/Monitor.h"
#include "posture/PostureLog.h"

#include <QPointer>

namespace sv::mascot {

void install(Services& s) {
    Pomiro& model = Pomiro::shared();
    QPointer<Pomiro> m(&model);
    QPointer<PanelModel> panel(&s.panel);
    QPointer<Monitor> monitor(&s.monitor);
    s.hooks.mascotRefresh = [m] {
        if (m) m->refresh();
    };
    s.hooks.mascotLevel = [m] { return m ? m->level() : 1; };
    s.panel.mascot.hasNews = [m] { return m && m->hasNews(); };
    s.panel.mascot.drawMini = [](QPainter& p, const QRectF& r, PillEars ears, bool awake) {
        drawMiniPomiro(p, r, ears, awake);
    };
    // The sidebar's news dot follows the model.
    QObject::connect(&model, &Pomiro::changed, &s.panel, [panel] {
        if (panel) panel->notifyLinksChanged();
    });
    // Returns null without the model or the panel; a monitor that is gone is passed on as null.
    s.panel.views.addPage(panel::Page::pomiro, [m, panel, monitor](QWidget* parent) -> QWidget* {
        if (!m || !panel) return nullptr;
        return new PomiroPage(*panel, monitor.data(), *m, PostureLog::shared(), parent);
    });
}

}  // namespace sv::mascot
