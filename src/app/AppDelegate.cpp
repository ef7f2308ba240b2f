#include "app/AppDelegate.h"

#include "app/Reopen.h"
#include "character/BuddySight.h"
#include "overlays/PillCenter.h"
#include "panel/PanelController.h"
#include "platform/session/SessionEvents.h"
#include "platform/session/StopSignals.h"
#include "posture/CaptureLink.h"
#include "system/CaptureShield.h"
#include "system/LoginItem.h"
#include "system/Power.h"
#include "system/Store.h"
#include "system/Timing.h"
#include "ui/Ink.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QLayout>
#include <QMenuBar>
#include <QSystemTrayIcon>

namespace sv {

namespace {

// The pill for a settings file the start could not read or write, if any, once the start's
// writes have come back (a file started afresh is kept aside by then).
std::optional<Pill> settingsFilePill() {
    Defaults& d = Store::defaults();
    const auto pill = [](const char* title, const char* detail) {
        return Pill(QStringLiteral("exclamationmark.triangle.fill"), Theme::orange(),
                    QString::fromUtf8(title), QString::fromUtf8(detail));
    };
    if (d.leftAsItIs())
        return pill("설정을 읽지 못했어요", "설정 파일은 그대로 두고 처음부터 시작해요");
    // Another writer's file a save cut short had swapped out of the settings file's place: kept,
    // and where.
    if (!d.displacedKept().isEmpty())
        return Pill(
            QStringLiteral("exclamationmark.triangle.fill"), Theme::orange(),
            QStringLiteral("설정 파일 자리에 있던 파일을 따로 두었어요"),
            QStringLiteral("지우지 않고 %1에 보관했어요").arg(d.displacedKept().join(", ")));
    if (d.heldAside() && d.startedFrom() == Defaults::StartedFrom::ours)
        return pill("설정 파일이 병합 충돌 상태예요",
                    "이 컴퓨터 쪽 설정으로 시작해요 · 파일은 그대로 두고 충돌이 풀리면 합쳐요");
    if (d.heldAside() && d.startedFrom() == Defaults::StartedFrom::copy)
        return pill("설정 파일이 병합 충돌 상태예요",
                    "앱이 보관한 최근 사본으로 시작해요 · 파일은 그대로 두고 충돌이 풀리면 합쳐요");
    // Nothing whole to start from: the history and settings are in the file still, out of
    // sight until the conflict is resolved (a first-run guide here is no lost profile).
    if (d.heldAside() && d.inConflict())
        return pill("설정 파일이 병합 충돌 상태예요",
                    "지난 기록과 설정은 파일에 그대로 있어요 · 충돌이 풀리면 다시 보이고 이번 "
                    "실행과 합쳐요");
    if (d.heldAside())
        return pill("설정 파일을 읽지 못했어요",
                    "파일은 그대로 두고, 이번 실행은 따로 두었다가 파일이 다시 읽히면 합쳐요");
    if (d.writeFailing())
        return pill("설정을 저장하지 못했어요", "바꾼 설정은 앱을 끝내면 사라져요");
    if (d.startedAfresh())
        return pill("설정을 읽지 못했어요", "읽지 못한 설정은 따로 보관하고 처음부터 시작해요");
    // What earlier runs kept when the file could not take it, said once: the start that merged.
    const Defaults::EarlierRuns& earlier = d.earlierRuns();
    // What was really taken: the records joined and those the user removed (not those that
    // only aged out meanwhile).
    const int removed = earlier.removed - earlier.aged;
    if (earlier.said || (earlier.records == 0 && removed == 0 && earlier.offered.isEmpty()))
        return std::nullopt;
    QString detail;
    if (earlier.records > 0 && removed > 0)
        detail = QStringLiteral("설정 파일에 쓰지 못했던 기록 %1개를 합치고 %2개를 지웠어요")
                     .arg(earlier.records)
                     .arg(removed);
    else if (earlier.records > 0)
        detail =
            QStringLiteral("설정 파일에 쓰지 못했던 기록 %1개를 합쳤어요").arg(earlier.records);
    else if (removed > 0)
        detail = QStringLiteral("그때 지운 기록 %1개를 설정 파일에서도 지웠어요").arg(removed);
    else
        detail = QStringLiteral("설정 파일에 쓰지 못했던 설정이 남아 있어요");
    if (!earlier.offered.isEmpty()) detail += QStringLiteral(" · 그때 설정은 설정에서 가져올 수 있어요");
    return Pill(QStringLiteral("arrow.triangle.2.circlepath"), Theme::blue(),
                QStringLiteral("지난 실행의 기록을 되찾았어요"), detail);
}

}  // namespace

AppDelegate::AppDelegate(Lockdown lock, LogLink* logLink, QObject* parent)
    : AppDelegate(lock, logLink, Options{}, parent) {}

AppDelegate::AppDelegate(Lockdown lock, LogLink* logLink, Options options, QObject* parent)
    : QObject(parent),
      lock_(lock),
      options_(std::move(options)),
      logLink_(logLink),
      pills_(PillCenter::shared()),
      lastBuddy_(Store::kDistantPast),
      lastCloser_(Store::kDistantPast) {
    // A later launch shows this copy's window instead of starting a second one: the name is
    // claimed before anything loads, and a call that comes meanwhile waits for the event loop.
    if (options_.reopenService) {
        QPointer<AppDelegate> self(this);
        reopenService_ = std::make_unique<ReopenService>([self] {
            if (self) self->reopen();
        });
    }
    build();
}

AppDelegate::~AppDelegate() {
    // Features first: they hold references to the components below.
    while (!featureObjects_.empty()) featureObjects_.pop_back();
    // The tray item refers to the menu, which goes first among the members.
    delete tray_;
    tray_ = nullptr;
    if (menuBar_ && !menuBar_->parent()) delete menuBar_.data();
    // Nothing the monitor says while it winds down may reach a root that is going.
    if (monitor_) {
        monitor_->onChange = nullptr;
        monitor_->onAlert = nullptr;
        monitor_->onSeverity = nullptr;
        monitor_->onPhase = nullptr;
        monitor_->onSuggest = nullptr;
        monitor_->onFrame = nullptr;
        monitor_->canRelearn = nullptr;
        monitor_->rested = nullptr;
    }
    // The monitor and the feed write the camera's callbacks; drop them before the camera goes.
    if (capture_) {
        capture_->onMeasurement = nullptr;
        capture_->onStateChange = nullptr;
    }
}

void AppDelegate::build() {
    capture_ = std::make_unique<Capture>(options_.reader, options_.sources);
    lid_ = std::make_unique<LidSensor>();
    border_ = std::make_unique<BorderAlert>();
    blur_ = std::make_unique<BlurAlert>();
    quickMenu_.setTitle(QString());
    postureMenu_.setTitle(QString::fromUtf8("자세"));
    cameraLink_ = std::make_unique<CaptureLink>(*capture_);
    monitor_ = std::make_unique<Monitor>(*cameraLink_, *lid_);
    // The camera watch is made here, over logLink_, once it exists.
    feed_ = std::make_unique<LiveFeed>(*capture_, *lid_);
    panelModel_ = std::make_unique<PanelModel>();
    if (!options_.guide) options_.guide = guideMaker();
    panelModel_->attachMonitor(*monitor_);
    panelModel_->attachFeed(*feed_);
    panelModel_->setLock(lock_);

    QPointer<AppDelegate> self(this);
    panelModel_->openGuide = [self](GuideStep step) {
        if (self) self->openGuide(step);
    };
    panelModel_->quit = [self] {
        if (self) self->quit();
    };
    panelModel_->breathe = [self] {
        if (self) self->breathe();
    };
    panelModel_->previewBuddy = [self] {
        if (self) self->previewBuddy();
    };
    panelModel_->previewAlert = [self](AlertStyle style) {
        if (self) self->previewAlert(style);
    };

    offerShellActions();
    Services services{*capture_, *lid_,    *monitor_, *feed_,        pills_, *panelModel_,
                      lock_,     logLink_, hooks_,    shellActions_, nullptr};
    services.keepObject = [self](std::unique_ptr<QObject> object) -> QObject* {
        QObject* raw = object.get();
        if (self) self->featureObjects_.push_back(std::move(object));
        return raw;
    };
    installFeatures(services);
}

void AppDelegate::offerShellActions() {
    QPointer<AppDelegate> self(this);
    shellActions_.canNudge = [self] { return self && self->canNudge(); };
    shellActions_.nudge = [self](const Nudge& n) {
        if (self) self->nudge(n);
    };
    shellActions_.announce = [self](const CameraUse& event, bool resolved) {
        if (self) self->announce(event, resolved);
    };
    shellActions_.refresh = [self] {
        if (self) self->refresh();
    };
    shellActions_.mayInterrupt = [self] { return self && self->mayInterrupt(); };
    shellActions_.present = [self](panel::Page page) {
        if (self) self->present(page);
    };
}

void AppDelegate::launch(const QStringList& arguments) {
    if (launched_) return;
    launched_ = true;
    QPointer<AppDelegate> self(this);

    // 1. A login launch carries the autostart entry's marker.
    loginLaunch_ = LoginItem::launchedAtLogin(arguments);

    // 2, 3. The menus and the tray item.
    buildMenuBar();
    if (options_.tray) makeTray();

    // 4. The camera's state.
    capture_->onStateChange = [self](bool running) {
        if (!self) return;
        if (self->hooks_.cameraSelfActive) self->hooks_.cameraSelfActive(running);
        self->refresh();
    };

    // 5. The posture monitor.
    wireMonitor();

    // 6–7, 9. Work life, camera watch, study rooms: what the features start at launch.
    for (const auto& start : hooks_.launched) start();

    // 8. Lock, display and sleep.
    observeSystem();

    // 11.
    refresh();

    // What became of a settings file that could not be read, or written: said once, when the
    // start's writes have come back (the program writes on a thread of the store's own).
    // A file started afresh is kept aside now, so that the pill says what became of it.
    // (Of one read in part, the log says what was set aside.)
    Defaults& settings = Store::defaults();
    if (settings.startedAfresh() && !settings.leftAsItIs() && !settings.keptAside() &&
        !settings.writeFailing())
        settings.save();
    settings.whenWritten(this, [self] {
        if (!self) return;
        if (const std::optional<Pill> pill = settingsFilePill()) self->showPill(*pill, 8);
    });

    // 12. Without a baseline the guide opens instead of checking.
    if (!monitor_->baseline()) {
        openGuide(Store::guideDone() ? GuideStep::learn : GuideStep::welcome);
        return;
    }
    // 13. The first check comes 8 s later.
    monitor_->start();
    // 14, 15.
    if (!loginLaunch_) present(panel::Page::home);
    startAsked(arguments);
}

void AppDelegate::startAsked(const QStringList& arguments) {
    const QStringList given = arguments.mid(1);
    if (given.contains(QLatin1String("--start=stretch"))) {
        routineTap();
        if (CoachSessionLink* session = panelModel_->session()) session->begin();
    } else if (given.contains(QLatin1String("--start=pages"))) {
        // A look through the window: a few pages, a second each, then the window is closed.
        QPointer<AppDelegate> self(this);
        const panel::Page pages[] = {panel::Page::home, panel::Page::focus, panel::Page::groups,
                                     panel::Page::history, panel::Page::settings};
        double at = 0;
        for (panel::Page page : pages) {
            later(
                at,
                [self, page] {
                    if (self) self->present(page);
                },
                this);
            at += 1;
        }
        later(
            at,
            [self] {
                if (self && self->panel_) self->panel_->window()->close();
            },
            this);
    } else if (given.contains(QLatin1String("--start=watch"))) {
        for (const ModePreset& p : panelModel_->focus.presets())
            if (p.watch) {
                panelModel_->focus.activate(p.id);
                panelModel_->watcher.start();
                break;
            }
    }
}

void AppDelegate::wireMonitor() {
    QPointer<AppDelegate> self(this);
    Monitor& m = *monitor_;
    m.onChange = [self] {
        if (!self) return;
        self->refresh();
        for (const auto& f : self->hooks_.monitorChanged) f();
    };
    m.onAlert = [self](const std::optional<Issue>& issue, bool corrected) {
        if (self) self->alert(issue, corrected);
    };
    m.onSeverity = [self](double value) {
        if (self) self->severity(value);
    };
    m.onPhase = [self](Monitor::Phase phase, const std::optional<Monitor::Outcome>& outcome) {
        if (self) self->phaseChanged(phase, outcome);
    };
    m.onSuggest = [self](const Monitor::Suggestion& s) {
        if (self) self->suggest(s);
    };
    m.onFrame = [self](const std::optional<Measurement>& ms, const std::optional<Metrics>& mt) {
        if (self) self->buddyLooks(ms, mt);
    };
    m.canRelearn = [self] { return self && self->canRelearn(); };
    m.rested = [self] {
        if (self && self->hooks_.rested) self->hooks_.rested(RestKind::stretch);
    };
}

void AppDelegate::openGuide(GuideStep step) {
    if (guide_) {
        guide_->go(step);
        return;
    }
    if (!options_.guide) return;  // no guide to open
    panelModel_->follow(false);
    panelModel_->stopSession();
    monitor_->hold(QStringLiteral("guide"));
    const bool firstRun = !Store::guideDone();
    QPointer<AppDelegate> self(this);
    guide_ = options_.guide(step, [self, firstRun] {
        if (self) self->guideClosed(firstRun);
    });
    if (!guide_) {
        monitor_->release(QStringLiteral("guide"));
        return;
    }
    guide_->present();
}

void AppDelegate::guideClosed(bool firstRun) {
    // The guide calls this from inside itself: it goes once that call has returned.
    if (guide_) {
        // Kept until then, so a guide whose deletion never came (the app went first) goes with us.
        closingGuide_ = std::move(guide_);
        later(0, [this] { closingGuide_.reset(); }, this);
    }
    monitor_->release(QStringLiteral("guide"));
    const bool learned = monitor_->baseline().has_value();
    if (learned && !Store::guideDone()) Store::setGuideDone(true);
    if (firstRun && learned) present(panel::Page::home);
    refresh();
}

PanelController& AppDelegate::panelController() {
    if (!panel_) {
        panel_ = std::make_unique<PanelController>(*panelModel_);
        // The main menu lives in the main window's menu bar.
        if (menuBar_ && panel_->window() && panel_->window()->layout()) {
            panel_->window()->layout()->setMenuBar(menuBar_);
            // The window is always dark: its menu bar too, whatever the desktop's theme.
            QPalette dark = menuBar_->palette();
            dark.setColor(QPalette::Window, Ink::background());
            dark.setColor(QPalette::Button, Ink::background());
            dark.setColor(QPalette::WindowText, Qt::white);
            dark.setColor(QPalette::ButtonText, Qt::white);
            dark.setColor(QPalette::Highlight, Ink::surface());
            dark.setColor(QPalette::HighlightedText, Qt::white);
            menuBar_->setPalette(dark);
            menuBar_->setAutoFillBackground(true);
        }
    }
    return *panel_;
}

void AppDelegate::present(std::optional<panel::Page> page) { panelController().present(page); }

void AppDelegate::reopen() {
    if (guide_) return;
    present(std::nullopt);
}

void AppDelegate::previewBuddy() {
    if (alerting_) return;
    BuddySight::shared().clear();
    const Pill p(Pill::Art::buddy(Mood::looking), QColor(Qt::white));
    pills_.show(p, std::nullopt);
    QPointer<AppDelegate> self(this);
    for (int i = 0; i < 12; ++i) {
        later(
            1.8 + 0.1 * i,
            [self, p] {
                if (self && self->pills_.current() == p) BuddySight::shared().set(0, 0.6);
            },
            this);
    }
    later(
        3.2,
        [self, p] {
            if (self && self->pills_.current() == p)
                self->pills_.show(Pill(Pill::Art::buddy(Mood::happy), QColor(Qt::white)), 1.1);
        },
        this);
}

void AppDelegate::previewAlert(AlertStyle style) {
    if (style == AlertStyle::blur) {
        blur_->preview();
        return;
    }
    border_->show();
    QPointer<AppDelegate> self(this);
    later(
        2.2,
        [self] {
            if (self && !self->alerting_) self->border_->hide();
        },
        this);
}

void AppDelegate::showPill(const Pill& pill, std::optional<double> seconds,
                           std::function<void()> action) {
    pills_.show(pill, seconds, std::move(action));
}

bool AppDelegate::quietScreen() const {
    return !Power::screenLocked() && !Power::displaysAsleep() && !Power::fullscreenFront() &&
           !Power::displayHeldAwake() && !capture_->inUseElsewhere();
}

bool AppDelegate::mayInterrupt() const {
    return !alerting_ && !guide_ && !Power::screenLocked() && !Power::displaysAsleep();
}

void AppDelegate::quit() { QCoreApplication::quit(); }

}  // namespace sv
