#pragma once
// The composition root of the tray application: makes every long-lived component, points
// their callbacks at its own handlers, owns the tray item and the menus, and at launch opens
// the first-run guide or starts checking. The handlers live in AlertRouting.cpp (alerts and
// check phases), Rests.cpp (breathing rest, routine start, sit-closer hint, nudges and camera
// announcements), TrayMenus.cpp (status icon, menus and their actions) and SystemObservers.cpp.
#include "app/Menus.h"
#include "app/StatusText.h"
#include "character/StatusIcon.h"
#include "overlays/Alerts.h"
#include "overlays/Pill.h"
#include "panel/PanelModel.h"
#include "panel/Services.h"
#include "posture/Monitor.h"
#include "system/LidSensor.h"
#include "system/Lockdown.h"
#include "vision/Capture.h"
#include "vision/CaptureApi.h"
#include "vision/LiveFeed.h"

#include <QMenu>
#include <QMenuBar>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QSystemTrayIcon;

namespace sv {

class LogLink;  // the camera watch's link to its log helper
class PanelController;
class PillCenter;
class ReopenService;
namespace platform {
class SessionEvents;
class StopSignals;
}

// How the tray icon looks for the monitor's state: eyes closed when checking is off, open
// when idle, looking during a check; red while alerting, orange with unseen camera events,
// the accent colour during a check, the plain colour otherwise.
enum class IconTint { none, red, orange, accent };
struct IconLook {
    StatusIcon::Eyes eyes = StatusIcon::Eyes::open;
    IconTint tint = IconTint::none;
    bool disabled = false;
    bool operator==(const IconLook&) const = default;
};
IconLook iconLook(bool enabled, Monitor::Phase phase, int unseen);
QColor iconColor(const IconLook& look);

// The first-run guide as the shell drives it.
class GuideWindow {
public:
    virtual ~GuideWindow() = default;
    // Brings the guide window to the front.
    virtual void present() = 0;
    // Moves the open guide to a step and brings it to the front.
    virtual void go(GuideStep step) = 0;
};
// Makes a guide at a start step; onClose runs after the guide has hidden its window.
using GuideMaker =
    std::function<std::unique_ptr<GuideWindow>(GuideStep start, std::function<void()> onClose)>;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    // What tests replace; production leaves each member empty.
    struct Options {
        Capture::Reader reader;                      // empty: the pose reader
        Capture::SourceFactory sources;              // empty: the camera or $SORVELIMAK_CAMERA
        platform::SessionEvents* session = nullptr;  // empty: logind, screen saver, DPMS
        GuideMaker guide;                            // empty: the guide subsystem's window
        bool tray = true;                            // make the tray item
        bool reopenService = true;                   // answer later launches over the session bus
    };

    AppDelegate(Lockdown lock, LogLink* logLink, QObject* parent = nullptr);
    AppDelegate(Lockdown lock, LogLink* logLink, Options options, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The end of start-up: menus, tray item, callbacks, observers, then the guide or the
    // first check (and the main window unless started at login). arguments: the process's.
    void launch(const QStringList& arguments);

    // Opens the first-run guide at a step, or moves the open one there.
    void openGuide(GuideStep step);
    // Shows the main window on a page (none keeps its page); makes it on first use.
    void present(std::optional<panel::Page> page);
    // A second launch or a click on the application: shows the main window unless the guide
    // is open.
    void reopen();

    // Posture alert routing.
    void alert(const std::optional<Issue>& issue, bool corrected);
    void severity(double value);
    void suggest(const Monitor::Suggestion& suggestion);
    void buddyLooks(const std::optional<Measurement>& m, const std::optional<Metrics>& metrics);
    bool canRelearn() const;
    void phaseChanged(Monitor::Phase phase, const std::optional<Monitor::Outcome>& outcome);

    // Work-life nudges and camera announcements.
    bool canNudge() const;
    void nudge(const Nudge& n);
    void announce(const CameraUse& event, bool resolved);

    // Rests.
    void breathe();
    void startRoutine();
    void closer(bool force);

    // The panel's demonstrations.
    void previewBuddy();
    void previewAlert(AlertStyle style);

    // The tray item: icon, colour and tooltip, and the menus rebuilt.
    void refresh();
    CheckFacts checkFacts() const;
    QString statusLineText() const;
    MenuFacts menuFacts() const;

    // Menu actions.
    void run(const MenuEntry& entry);
    void toggle();
    // The tray's focus mode items: a preset by id (the watch mode then offers its setup), and
    // the study watch on or off.
    void pickMode(const QString& id);
    void toggleWatch();
    void checkNow();
    void relearn();
    void setupDesk();
    void quit();
    // The application is ending: the features' quitting hooks run, once.
    void ending();

    // System state reactions.
    void screenLocked();
    void screenUnlocked();
    void displaysAsleep();
    void displaysAwake();
    void willSleep();
    void didWake();

    // The components, for the views and tests.
    Capture& capture() { return *capture_; }
    LidSensor& lid() { return *lid_; }
    Monitor& monitor() { return *monitor_; }
    LiveFeed& feed() { return *feed_; }
    PanelModel& panelModel() { return *panelModel_; }
    PillCenter& pills() { return pills_; }
    BorderAlert& border() { return *border_; }
    BlurAlert& blur() { return *blur_; }
    PanelController* panel() const { return panel_.get(); }
    GuideWindow* guide() const { return guide_.get(); }
    QSystemTrayIcon* tray() const { return tray_; }
    QMenu& quickMenu() { return quickMenu_; }
    QMenu& postureMenu() { return postureMenu_; }
    QMenuBar* menuBar() const { return menuBar_; }
    Hooks& hooks() { return hooks_; }
    const Lockdown& lock() const { return lock_; }

    bool alerting() const { return alerting_; }
    double lastBuddy() const { return lastBuddy_; }
    double lastCloser() const { return lastCloser_; }
    bool launchedAtLogin() const { return loginLaunch_; }
    std::optional<StatusIcon::Eyes> iconEyes() const { return iconEyes_; }

private:
    void build();
    // The guide subsystem's window over the feed and the monitor.
    GuideMaker guideMaker();
    void wireMonitor();
    // The root's reactions that features call.
    void offerShellActions();
    // Every feature's install(), in layer order (Features.cpp).
    void installFeatures(Services& services);
    void observeSystem();
    void buildMenuBar();
    void makeTray();
    void fillQuick();
    void fillPosture();
    void routineTap();
    // A measuring run's --start=stretch or --start=watch: that session begins at once.
    void startAsked(const QStringList& arguments);
    PanelController& panelController();
    void guideClosed(bool firstRun);
    bool quietScreen() const;
    // Shell-raised pills show only while nothing more important is on screen.
    bool mayInterrupt() const;
    void showPill(const Pill& pill, std::optional<double> seconds,
                  std::function<void()> action = {});

    Lockdown lock_;
    Options options_;
    LogLink* logLink_ = nullptr;

    std::unique_ptr<Capture> capture_;
    std::unique_ptr<LidSensor> lid_;
    PillCenter& pills_;
    std::unique_ptr<BorderAlert> border_;
    std::unique_ptr<BlurAlert> blur_;
    std::unique_ptr<CaptureApi> cameraLink_;
    std::unique_ptr<Monitor> monitor_;
    std::unique_ptr<LiveFeed> feed_;
    std::unique_ptr<PanelModel> panelModel_;

    QSystemTrayIcon* tray_ = nullptr;
    QMenu quickMenu_;
    QMenu postureMenu_;
    QPointer<QMenuBar> menuBar_;
    std::unique_ptr<GuideWindow> guide_;
    std::unique_ptr<GuideWindow> closingGuide_;  // closed, deleted on the next turn
    std::unique_ptr<PanelController> panel_;
    std::unique_ptr<platform::SessionEvents> ownSession_;
    std::unique_ptr<platform::StopSignals> stopSignals_;
    std::unique_ptr<ReopenService> reopenService_;
    platform::SessionEvents* session_ = nullptr;

    bool alerting_ = false;
    double lastBuddy_;  // elapsed clock
    SeverityBlur severity_;
    double lastCloser_;  // elapsed clock
    std::optional<StatusIcon::Eyes> iconEyes_;
    std::optional<PillEars> iconEars_;
    std::optional<QRgb> iconColor_;
    QString trayStatus_;  // the status line the tray shows now
    bool loginLaunch_ = false;
    bool launched_ = false;
    bool ended_ = false;

    // The breathing rest now running: its pill, and a number that tells its steps apart from
    // those of an earlier rest.
    std::optional<Pill> breathPill_;
    quint64 breathRest_ = 0;

    Hooks hooks_;
    ShellActions shellActions_;
    // What the features own; it goes before the root's own components.
    std::vector<std::unique_ptr<QObject>> featureObjects_;
};

}  // namespace sv
