#pragma once
// What the panel needs of the subsystems it shows but sits below: the posture monitor, the
// live feed, the focus coach, the camera watch, the account, the places, the mascot and the
// shell's platform facts. The composition root fills these in; every member has a harmless
// default, so a panel without a wired subsystem still runs (its page shows the header only).
#include "posture/Baseline.h"
#include "system/LoginItem.h"
#include "system/Store.h"
#include "system/StoreTypes.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QRectF;
class QWidget;

namespace sv {

// The facts of the learned baseline the panel shows.
struct BaselineFacts {
    double learnedAt = 0;  // Unix seconds
    bool hasShoulders = true;
    static BaselineFacts of(const Baseline& b) { return {b.learnedAt, b.hasShoulders()}; }
};

// The posture monitor as the panel drives it.
struct MonitorLink {
    std::function<bool()> enabled = [] { return Store::enabled(); };
    std::function<void(bool)> setEnabled = [](bool on) { Store::setEnabled(on); };
    std::function<std::optional<BaselineFacts>()> baseline = [] {
        return std::optional<BaselineFacts>();
    };
    std::function<bool()> isHeld = [] { return false; };
    // The monitor's phase is idle.
    std::function<bool()> idle = [] { return true; };
    std::function<Sensitivity()> sensitivity = [] { return Store::sensitivity(); };
    std::function<void(const QString&)> hold = [](const QString&) {};
    std::function<void(const QString&)> release = [](const QString&) {};
};

// The shared live camera feed as face-follow uses it.
struct FeedLink {
    // Starts the feed at a frame interval with arm tracking off.
    std::function<void(double interval)> start = [](double) {};
    std::function<void()> stop = [] {};
    // true: every measured frame moves the character's gaze target; false: clears the
    // feed's per-frame callback.
    std::function<void(bool)> aimGaze = [](bool) {};
    // Clears the character's gaze target.
    std::function<void()> clearGaze = [] {};
    // Why the camera file stopped being read, in the user's words; empty while it reads.
    std::function<QString()> cameraEnding = [] { return QString(); };
};

// What the shell knows of the desktop and the process.
struct ShellLink {
    std::function<bool()> cameraAuthorized = [] { return false; };
    std::function<bool()> appActive;  // empty: the application's own state
    std::function<double()> idleSeconds = [] { return 0.0; };
    // The short power-state line.
    std::function<QString()> powerLabel = [] { return QString(); };
    // The privacy lock is in force.
    std::function<bool()> sandboxed = [] { return false; };
    // Keeping camera windows out of screen captures has an effect on this desktop.
    std::function<bool()> captureShieldWorks = [] { return false; };
    std::function<void()> applyCaptureShield = [] {};
    // Where the launch-at-login entry lives.
    QString autostartFolder = LoginItem::defaultFolder();
};

// The focus coach's study watcher.
enum class WatchPhase { calibrating, off, setup, running };
struct WatcherLink {
    std::function<WatchPhase()> phase = [] { return WatchPhase::off; };
    std::function<bool()> paused = [] { return false; };
    // Its camera gives no pictures (it is opened again meanwhile).
    std::function<bool()> blind = [] { return false; };
    // The title of the user's judged state while watching.
    std::function<QString()> stateTitle = [] { return QString(); };
    std::function<void()> stop = [] {};
    // The active watch preset's watch, begun without its setup sheet (a measuring run's
    // --start=watch).
    std::function<void()> start = [] {};
    bool active() const { return phase() != WatchPhase::off; }
};

// One focus mode as the mode bar shows it.
struct ModePreset {
    QString id;
    QString name;
    QString symbol = QStringLiteral("laptopcomputer");
    bool watch = false;  // the study-watch mode, else laptop mode
    QColor color;
    QString modeDetail;  // one sentence about the mode
};

struct FocusLink {
    std::function<std::vector<ModePreset>()> presets = [] { return std::vector<ModePreset>(); };
    std::function<QString()> activeID = [] { return QString(); };
    std::function<void(const QString& id)> activate = [](const QString&) {};
    // Ends the running focus session.
    std::function<void()> stop = [] {};
    // The focus clock capsule at a height; null for none.
    std::function<QWidget*(double height, QWidget* parent)> statusPill;
};

// The camera-use watch.
struct CameraWatchLink {
    std::function<int()> unseen = [] { return 0; };
    std::function<QString()> statusLine = [] { return QString(); };
    std::function<bool()> notify = [] { return Store::notifyCamera(); };
    std::function<void(bool)> setNotify = [](bool on) { Store::setNotifyCamera(on); };
};

struct CloudUser {
    QString name;
    QString provider;  // "google" or "apple"
};

// The account, the study-room status and the places.
struct AccountLink {
    std::function<std::optional<CloudUser>()> user = [] { return std::optional<CloudUser>(); };
    std::function<void()> signOut = [] {};
    // Signed out because the sign-in lapsed, not by the user.
    std::function<bool()> lapsed = [] { return false; };
    // Forgets the last published status so the next one is written again.
    std::function<void()> republish = [] {};
    std::function<QStringList()> placeNames = [] { return QStringList(); };
    std::function<QString()> currentPlace = [] { return QString(); };
    // The sheet that edits the room character; it calls close when done. Null for none.
    std::function<QWidget*(std::function<void()> close, QWidget* parent)> meSheet;
};

// The mascot companion.
struct MascotLink {
    std::function<bool()> hasNews = [] { return false; };
    // Draws the small mascot figure into a rect; empty: a plain stand-in.
    std::function<void(QPainter&, const QRectF&, PillEars, bool awake)> drawMini;
};

}  // namespace sv
