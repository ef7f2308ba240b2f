/*
 * Creates the camera watch and joins it to the application through callbacks: its events go out to
 * the shell and panel, while hooks and panel entries call in to it. The watch is started from the
 * launched hooks, not here.
 */
#include "camerawatch/Install.h"

#include "camerawatch/CameraPage.h"
#include "camerawatch/CameraWatch.h"
#include "camerawatch/NodeDevices.h"
#include "panel/PanelModel.h"
#include "panel/Services.h"
#include "system/Store.h"
#include "vision/Capture.h"

#include <QPointer>

namespace sv::camerawatch {

void install(Services& s) {
    CameraWatch& watch =
        s.keep(std::make_unique<CameraWatch>(s.logLink, std::make_unique<NodeDevices>()));
    // Becomes null when the watch is destroyed, so a callback still held elsewhere falls back
    // instead of touching freed memory.
    QPointer<CameraWatch> w(&watch);
    QPointer<PanelModel> panel(&s.panel);
    // A plain pointer, unlike the two above: the shell actions must outlive the watch.
    ShellActions* shell = &s.shell;

    // The action is tested at each call, so it may be set after this runs.
    watch.onCameraOn = [shell](const WatchEvent& e, bool resolved) {
        if (shell->announce) shell->announce(CameraUse{e.app, e.suspicious}, resolved);
    };
    watch.onChange = [shell, panel] {
        if (shell->refresh) shell->refresh();
        if (panel) panel->notifyLinksChanged();
    };

    s.hooks.cameraSelfActive = [w](bool on) {
        if (w) w->setSelfActive(on);
    };
    s.hooks.watchPaused = [w](bool paused) {
        if (w) w->setPaused(paused);
    };
    s.hooks.unseenCameraEvents = [w] { return w ? w->unseen() : 0; };
    s.hooks.notifyCamera = [w] { return w ? w->notify() : Store::notifyCamera(); };
    s.hooks.launched.push_back([w] {
        if (w) w->start();
    });

    s.panel.watch.unseen = [w] { return w ? w->unseen() : 0; };
    s.panel.watch.statusLine = [w] { return w ? w->statusLine() : QString(); };
    s.panel.watch.notify = [w] { return w ? w->notify() : Store::notifyCamera(); };
    // Without the watch the choice goes straight to the store, where the notify fallbacks above
    // read it.
    s.panel.watch.setNotify = [w](bool on) {
        if (w)
            w->setNotify(on);
        else
            Store::setNotifyCamera(on);
    };
    s.panel.views.addPage(panel::Page::camera, [w](QWidget* parent) -> QWidget* {
        return w ? new CameraPage(*w, parent) : nullptr;
    });
}

}  // namespace sv::camerawatch
