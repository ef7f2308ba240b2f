// The tray item (icon, colour, tooltip), the two menus rebuilt from the moment's state, the
// main window's menu bar and the menu actions.
#include "app/AppDelegate.h"

#include "overlays/PillCenter.h"
#include "panel/ModeBar.h"
#include "panel/PanelController.h"
#include "system/Fmt.h"
#include "system/Store.h"
#include "ui/Popups.h"
#include "ui/Theme.h"
#include "ui/Tray.h"

#include <QApplication>
#include <QCursor>
#include <QMenuBar>
#include <QPalette>
#include <QSystemTrayIcon>

using namespace Qt::StringLiterals;

namespace sv {

namespace {}  // namespace

// The tint goes to the first match in order: an alert, then unseen camera use, then the phase. The
// eyes follow only the switch and the phase, so the two can differ: enabled, idle and two unseen
// events give open eyes in orange. A switched-off monitor with one unseen event gives closed eyes,
// still orange unless an alert is on, and iconColor() then fades it.
IconLook iconLook(bool enabled, Monitor::Phase phase, int unseen) {
    IconLook look;
    look.eyes = !enabled                        ? StatusIcon::Eyes::closed
                : phase == Monitor::Phase::idle ? StatusIcon::Eyes::open
                                                : StatusIcon::Eyes::looking;
    look.disabled = !enabled;
    if (phase == Monitor::Phase::alerting)
        look.tint = IconTint::red;
    else if (unseen >= 1)
        look.tint = IconTint::orange;
    else if (phase == Monitor::Phase::idle)
        look.tint = IconTint::none;
    else
        look.tint = IconTint::accent;
    return look;
}

// The accent is read from the application palette on each call, so a changed highlight colour
// reaches the icon at the next refresh(). The fade multiplies the colour's own alpha: an opaque
// colour ends at 0.45, one at 0.8 ends at 0.36.
QColor iconColor(const IconLook& look) {
    QColor c;
    switch (look.tint) {
        case IconTint::red:
            c = Theme::red();
            break;
        case IconTint::orange:
            c = Theme::orange();
            break;
        case IconTint::accent:
            c = QApplication::palette().color(QPalette::Highlight);
            break;
        case IconTint::none:
            c = StatusIcon::defaultColor();
            break;
    }
    // Nothing greys a tray image out for us: a switched-off monitor draws it faint.
    if (look.disabled) c.setAlphaF(c.alphaF() * 0.45);
    return c;
}

// Until this has set tray_, refresh() returns at once. The eyes and ears drawn here are remembered
// for its comparison, but iconColor_ is not set, so the first refresh() after this draws the icon
// again with its real colour.
void AppDelegate::makeTray() {
    tray_ = new QSystemTrayIcon(this);
    iconEars_ = Store::pillEars();
    iconEyes_ = StatusIcon::Eyes::open;
    tray_->setIcon(StatusIcon::icon(StatusIcon::Eyes::open, *iconEars_));
    tray_->setContextMenu(&quickMenu_);
    pills_.anchor = tray_;
    QPointer<AppDelegate> self(this);
    // The icon's look follows its key, whoever writes it (an earlier run's taken on the settings
    // page).
    connect(&Store::defaults(), &Defaults::changed, this, [self](const QString& key) {
        // Other keys are ignored, as this signal comes for every settings change it is told of and
        // only the ears alter the picture.
        if (self && key == QLatin1String(keys::pillEars)) self->refresh();
    });
    connect(&quickMenu_, &QMenu::aboutToShow, this, [self] {
        if (self) self->fillQuick();
    });
    // A left click opens the same menu; the tray host shows it on a right click itself.
    connect(tray_, &QSystemTrayIcon::activated, this,
            [self](QSystemTrayIcon::ActivationReason reason) {
                // Only a plain click passes; a double or middle click and a context request are
                // dropped, so the host's own right-click menu is not opened twice.
                if (!self || reason != QSystemTrayIcon::Trigger) return;
                self->fillQuick();
                self->quickMenu_.popup(QCursor::pos());
            });
    // The study watch tells the window, not the monitor, when its state moves on.
    connect(panelModel_.get(), &PanelModel::changed, this, [self] {
        // refresh() stores the line it showed in trayStatus_, so a change of the model that leaves
        // the wording alone costs one comparison and no redraw.
        if (self && self->statusLineText() != self->trayStatus_) self->refresh();
    });
    // Filled before the icon is shown, so a host that reads the menu early does not find it empty.
    fillQuick();
    if (ui::trayShown())
        tray_->show();
    else
        qInfo("sorvelimak: no system tray here; the main window stays reachable");
}

// Read afresh on each call, so the tooltip and the menus built from it agree with the moment. The
// watch field stays empty unless the study watch is active.
CheckFacts AppDelegate::checkFacts() const {
    CheckFacts f;
    f.hasBaseline = monitor_->baseline().has_value();
    f.enabled = monitor_->enabled();
    f.held = monitor_->isHeld();
    f.live = Store::checkMode() == CheckMode::live;
    if (panelModel_->watcher.active()) f.watch = ModeBar::watchDetail(panelModel_->watcher);
    return f;
}

QString AppDelegate::statusLineText() const { return statusLine(checkFacts()); }

// One snapshot serves both the quick menu and the posture menu. The report line stays empty when
// there is no report yet or when the study watch's line stands in for the check's, since the last
// result would then be out of date.
MenuFacts AppDelegate::menuFacts() const {
    MenuFacts f;
    const CheckFacts check = checkFacts();
    f.statusLine = statusLine(check);
    if (const auto& r = monitor_->report(); r && !showsWatch(check))
        f.reportLine = Fmt::clock(r->time) + u" · "_s + r->outcome.text();
    f.hasBaseline = monitor_->baseline().has_value();
    f.enabled = monitor_->enabled();
    f.idle = monitor_->phase() == Monitor::Phase::idle;
    f.held = monitor_->isHeld();
    for (const ModePreset& p : panelModel_->focus.presets())
        f.presets.push_back({p.id, p.name, p.symbol, p.watch});
    f.activeID = panelModel_->focus.activeID();
    f.watchActive = panelModel_->watcher.active();
    return f;
}

// Call this after anything the icon or the status line depends on has changed. The picture is
// redrawn only when eyes, ears or colour differ from the last one drawn, while the tooltip is set
// each time. A quick menu that is open is left alone, so its entries do not change under the
// pointer.
void AppDelegate::refresh() {
    if (!tray_) return;
    const int unseen = hooks_.unseenCameraEvents ? hooks_.unseenCameraEvents() : 0;
    const IconLook look = iconLook(monitor_->enabled(), monitor_->phase(), unseen);
    const PillEars ears = Store::pillEars();
    const QColor color = iconColor(look);
    // On Linux the colour is part of the picture, so a colour change redraws it too.
    if (!iconEyes_ || *iconEyes_ != look.eyes || !iconEars_ || *iconEars_ != ears || !iconColor_ ||
        *iconColor_ != color.rgba()) {
        iconEyes_ = look.eyes;
        iconEars_ = ears;
        // Kept as the packed 8-bit value, the same form the comparison above uses.
        iconColor_ = color.rgba();
        tray_->setIcon(StatusIcon::icon(look.eyes, ears, color));
    }
    // Must be stored on each refresh: the panel model's handler in makeTray() compares against it
    // to decide whether to call here again.
    trayStatus_ = statusLineText();
    tray_->setToolTip(trayTooltip(trayStatus_));
    // Some tray hosts never say a menu is about to open: keep it current.
    if (!quickMenu_.isVisible()) fillQuick();
}

// The entries keep the callback after this returns, so it holds a QPointer and does nothing once
// the delegate is gone.
void AppDelegate::fillQuick() {
    QPointer<AppDelegate> self(this);
    fillMenu(quickMenu_, sv::quickMenu(menuFacts()), [self](const MenuEntry& e) {
        if (self) self->run(e);
    });
}

void AppDelegate::fillPosture() {
    QPointer<AppDelegate> self(this);
    fillMenu(postureMenu_, sv::postureMenu(menuFacts()), [self](const MenuEntry& e) {
        if (self) self->run(e);
    });
}

// The bar is created without a parent and kept in menuBar_. Its entries, like those of both menus,
// end in run().
void AppDelegate::buildMenuBar() {
    auto* bar = new QMenuBar();
    menuBar_ = bar;
    // The main window paints itself dark; the bar keeps the desktop's own colours.
    QPalette pal = bar->palette();
    // Roles set explicitly on a widget's palette win over those it would inherit from a parent, so
    // the bar keeps these colours inside the dark window.
    const QPalette app = QApplication::palette();
    for (auto role :
         {QPalette::Window, QPalette::WindowText, QPalette::Button, QPalette::ButtonText,
          QPalette::Base, QPalette::Text, QPalette::Highlight, QPalette::HighlightedText})
        pal.setColor(role, app.color(role));
    bar->setPalette(pal);
    bar->setAutoFillBackground(true);
    // The bar only ever shows in the main window: its menus wear the window's look (the posture
    // menu is ours, not the bar's child).
    ui::darkPopups(*bar);
    ui::darkPopups(postureMenu_);
    QPointer<AppDelegate> self(this);
    connect(&postureMenu_, &QMenu::aboutToShow, this, [self] {
        if (self) self->fillPosture();
    });
    fillPosture();
    // The sv:: is needed: inside this method the bare name finds the member, which takes no
    // arguments.
    sv::buildMenuBar(*bar, &postureMenu_, [self](const MenuEntry& e) {
        if (self) self->run(e);
    });
}

// Each menu entry's choice arrives here, whichever menu it came from. Only pickMode reads the
// entry's data and only openPage reads its tag.
void AppDelegate::run(const MenuEntry& e) {
    switch (e.action) {
        case MenuAction::none:
            return;
        case MenuAction::toggle:
            toggle();
            return;
        case MenuAction::checkNow:
            checkNow();
            return;
        case MenuAction::relearn:
            relearn();
            return;
        case MenuAction::setupDesk:
            setupDesk();
            return;
        case MenuAction::pickMode:
            pickMode(e.data);
            return;
        case MenuAction::toggleWatch:
            toggleWatch();
            return;
        case MenuAction::startRoutine:
            startRoutine();
            return;
        case MenuAction::breatheNow:
            breathe();
            return;
        case MenuAction::openHome:
            present(panel::Page::home);
            return;
        case MenuAction::openPomiro:
            present(panel::Page::pomiro);
            return;
        case MenuAction::openSettings:
            present(panel::Page::settings);
            return;
        case MenuAction::openPage:
            // A tag that maps to no page does nothing.
            if (const auto page = panel::pageForShortcut(e.tag)) present(*page);
            return;
        case MenuAction::quit:
            quit();
            return;
        case MenuAction::hide:
            // The panel or its window may not exist yet, and then there is nothing to hide.
            if (panel_ && panel_->window()) panel_->window()->hide();
            return;
        case MenuAction::closeWindow:
            // Unlike hide(), close() sends a close event, which the window can handle or refuse.
            if (panel_ && panel_->window()) panel_->window()->close();
            return;
        case MenuAction::minimize:
            if (panel_) panel_->minimise();
            return;
    }
}

// Without a baseline there is no posture to compare with, so the learning guide opens and the
// switch stays as it was.
void AppDelegate::toggle() {
    if (!monitor_->baseline()) {
        openGuide(GuideStep::learn);
        return;
    }
    monitor_->setEnabled(!monitor_->enabled());
    // Read back from the monitor, so the pill tells the state it actually ended in.
    if (monitor_->enabled())
        showPill(Pill(QStringLiteral("figure.stand"), Theme::blue(), u"자세 확인 켜짐"_s,
                      u"바른 자세를 지켜볼게요"_s),
                 1.8);
    else
        showPill(Pill(QStringLiteral("pause.fill"), Theme::gray(), u"자세 확인 꺼짐"_s,
                      u"다시 켜기 전까지 카메라를 쓰지 않아요"_s),
                 1.8);
}

// An id that matches no preset changes nothing. A preset with the watch is activated first, then
// the window comes up and asks for the watch's setup.
void AppDelegate::pickMode(const QString& id) {
    for (const ModePreset& p : panelModel_->focus.presets()) {
        if (p.id != id) continue;
        panelModel_->focus.activate(id);
        if (p.watch) {
            present(std::nullopt);
            panelModel_->requestWatchSetup();
        }
        return;
    }
}

// Stopping ends the watch and the focus mode together. The other way round nothing starts here:
// the window is presented and the setup requested.
void AppDelegate::toggleWatch() {
    if (panelModel_->watcher.active()) {
        panelModel_->watcher.stop();
        panelModel_->focus.stop();
        return;
    }
    present(std::nullopt);
    panelModel_->requestWatchSetup();
}

void AppDelegate::checkNow() { monitor_->checkNow(); }
void AppDelegate::relearn() { openGuide(GuideStep::learn); }
void AppDelegate::setupDesk() { openGuide(GuideStep::setup); }

}  // namespace sv
