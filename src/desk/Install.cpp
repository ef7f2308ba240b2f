#include "desk/Install.h"

#include "desk/DeskPage.h"
#include "desk/PlaceGlow.h"
#include "desk/Places.h"
#include "panel/PanelModel.h"
#include "panel/Services.h"
#include "posture/Monitor.h"
#include "system/LidSensor.h"
#include "vision/Capture.h"
#include "vision/LiveFeed.h"

#include <QPointer>

namespace sv::desk {

void install(Services& s) {
    Places& places = s.keep(std::make_unique<Places>(LocationProvider::system()));
    Places::setShared(&places);
    PlaceGlow& glow = s.keep(std::make_unique<PlaceGlow>(places));

    QPointer<PanelModel> panel(&s.panel);
    QPointer<Places> weak(&places);
    // The study-room status carries the current place's name: publish it anew.
    places.onChange = [panel] {
        if (!panel) return;
        panel->account.republish();
        panel->notifyLinksChanged();
    };
    // The settings page's line names the first places and counts the rest: a long list costs
    // it nothing.
    s.panel.account.placeNames = [weak] {
        return weak ? place::named(weak->list()) : QStringList();
    };
    s.panel.account.currentPlace = [weak] {
        return weak ? place::shortName(weak->current().name) : QString();
    };
    QPointer<PlaceGlow> weakGlow(&glow);
    s.panel.views.placeGlow = [weakGlow](QPainter& p, const QRectF& r) {
        if (weakGlow) weakGlow->paint(p, r);
    };
    // The desk page reaches the lid sensor, the live feed and the monitor through the main
    // window's model; once that is gone the page model leaves them alone.
    QPointer<Monitor> monitor(&s.monitor);
    QPointer<LiveFeed> feed(&s.feed);
    QPointer<LidSensor> lid(&s.lid);
    const auto host = [panel, monitor, feed, lid] {
        DeskHost h;
        h.owner = panel.data();
        h.readLid = [lid](std::function<void(std::optional<double>)> done, const QObject* ctx) {
            if (lid)
                lid->read(std::move(done), ctx);
            else
                done(std::nullopt);
        };
        h.stopFollow = [panel] {
            if (panel) panel->follow(false);
        };
        h.hold = [monitor](const QString& t) {
            if (monitor) monitor->hold(t);
        };
        h.release = [monitor](const QString& t) {
            if (monitor) monitor->release(t);
        };
        h.baseline = [monitor] {
            return monitor ? monitor->baseline() : std::optional<Baseline>();
        };
        h.authorize = [](std::function<void(bool)> done) { Capture::authorize(std::move(done)); };
        h.setOnMeasure = [feed](std::function<void(std::optional<Measurement>)> cb) {
            if (feed) feed->onMeasure = std::move(cb);
        };
        h.startFeed = [feed](double interval, bool arms) {
            if (feed) feed->start(interval, arms);
        };
        h.stopFeed = [feed] {
            if (feed) feed->stop();
        };
        return h;
    };
    Capture* capture = &s.capture;
    s.panel.views.addPage(panel::Page::desk, [host, capture, weak](QWidget* parent) -> QWidget* {
        return new DeskPage(host, capture, weak.data(), parent);
    });
    s.hooks.launched.push_back([weak] {
        if (weak) weak->start();
    });
}

}  // namespace sv::desk
