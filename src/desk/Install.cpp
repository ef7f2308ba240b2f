#include "desk/Install.h"

#include "desk/PlaceGlow.h"
#include "desk/Places.h"
#include "panel/PanelModel.h"
#include "panel/Services.h"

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
    s.panel.account.placeNames = [weak] {
        QStringList names;
        if (weak)
            for (const Place& p : weak->list()) names << p.name;
        return names;
    };
    s.panel.account.currentPlace = [weak] { return weak ? weak->current().name : QString(); };
    QPointer<PlaceGlow> weakGlow(&glow);
    s.panel.views.placeGlow = [weakGlow](QPainter& p, const QRectF& r) {
        if (weakGlow) weakGlow->paint(p, r);
    };
    s.hooks.launched.push_back([weak] {
        if (weak) weak->start();
    });
}

}  // namespace sv::desk
