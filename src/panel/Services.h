#pragma once
// What a feature gets when it wires itself in: the long-lived components the root made, the
// root's own reactions, and the hooks through which the root (and features below) reach the
// feature. Each feature folder has one `install(Services&)` that the root calls once; it makes
// the feature's models, sets their callbacks, fills its hooks and adds its views to the panel's
// registries. Nothing else wires a feature.
#include "panel/Pages.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sv {

class Capture;
class LidSensor;
class LiveFeed;
class LogLink;
class Lockdown;
class Monitor;
class PanelModel;
class PillCenter;

// The kinds of rest the work-life tracker counts.
enum class RestKind { eyes, breathe, stretch };

// Another application's camera use as the camera watch reports it.
struct CameraUse {
    QString app;                        // the application's display name
    std::optional<QString> suspicious;  // a warning about the event
};

// A work-life nudge: a stand-up reminder after long sitting or the day's summary.
struct Nudge {
    enum class Kind { stand, wrapUp };
    Kind kind = Kind::stand;
    int minutes = 0;    // stand: the sitting streak, whole minutes
    double seated = 0;  // wrapUp: today's minutes seated
};

// Calls into features that the root (or a feature installed earlier) makes. A feature's
// install() sets its own members; an empty member means that feature is absent.
struct Hooks {
    // Work life.
    std::function<void(RestKind)> rested;  // counts a rest in today's record
    std::function<void()> workRefresh;     // runs the tracker's tick now
    std::function<bool()> present;         // the user counts as at the desk now
    // Mascot.
    std::function<void()> mascotRefresh;  // recounts the mascot's points
    std::function<int()> mascotLevel;     // 1…8
    // Focus coach: the active mode's stand-up stretching reminder.
    std::function<bool()> standReminders;
    // Camera watch.
    std::function<void(bool)> cameraSelfActive;
    std::function<void(bool)> watchPaused;
    std::function<int()> unseenCameraEvents;
    std::function<bool()> notifyCamera;  // announcements wanted
    // Runs after every posture check and after the monitor's state changes (several features
    // may add to these).
    std::vector<std::function<void()>> afterCheck;
    std::vector<std::function<void()>> monitorChanged;
    // Runs as the machine wakes from a suspend, after the timers the sleep held back were given
    // their due.
    std::vector<std::function<void()>> woke;
    // Runs once at the end of launch, after every callback is set (timers start here, not in
    // install()).
    std::vector<std::function<void()>> launched;
    // Runs once when the application ends — a quit from its menus, a stop signal, the login
    // session closing — while every component still exists: what must not be lost is saved
    // here.
    std::vector<std::function<void()>> quitting;
};

// The root's reactions that only it can perform; all set before any install() runs.
struct ShellActions {
    std::function<bool()> canNudge;
    std::function<void(const Nudge&)> nudge;
    std::function<void(const CameraUse&, bool resolved)> announce;
    // Redraws the tray icon and rebuilds its menus.
    std::function<void()> refresh;
    // Shell-raised pills may show now (no alert, no guide, screen unlocked and awake).
    std::function<bool()> mayInterrupt;
    // Shows the main window on a page and brings the application to the front.
    std::function<void(panel::Page)> present;
};

// The root's components, handed to each feature's install().
struct Services {
    Capture& capture;
    LidSensor& lid;
    Monitor& monitor;
    LiveFeed& feed;
    PillCenter& pills;
    PanelModel& panel;
    const Lockdown& lock;
    LogLink* logLink;  // the camera watch's helper link; null when none runs
    Hooks& hooks;
    ShellActions& shell;
    // Keeps a feature's long-lived object until the root goes (before the root's own
    // components, so nothing a feature owns outlives what it was given).
    std::function<QObject*(std::unique_ptr<QObject>)> keepObject;

    template <class T>
    T& keep(std::unique_ptr<T> object) {
        T* raw = object.get();
        keepObject(std::unique_ptr<QObject>(std::move(object)));
        return *raw;
    }
};

}  // namespace sv
