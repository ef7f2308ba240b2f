/*
 * Builds the account, the social service and the study-room tick once, and connects them to the
 * rest of the program through function members instead of direct dependencies. State flows in
 * through together.in, whose functions read the panel, watch, focus center and monitor at the
 * moment they are called. Account events flow to Social, and the panel's account section gets
 * functions that ask the account or Social. The tick is not started by install() itself but by the
 * launched hook, so the wiring is complete before it runs.
 */
#include "cloud/Install.h"

#include "desk/Places.h"

#include "focus/FocusCenter.h"
#include "focus/Install.h"
#include "focus/WatchEngine.h"
#include "panel/PanelModel.h"
#include "panel/Services.h"
#include "platform/desktop/Desktop.h"
#include "platform/http/Http.h"
#include "platform/portal/OpenUri.h"
#include "platform/secrets/SecretStore.h"
#include "posture/Monitor.h"
#include "posture/PostureLog.h"
#include "system/Power.h"

#include <QDBusConnection>
#include <QPointer>
#include <memory>

namespace sv::cloud {
namespace {

// Owns the platform pieces and the models for the life of the application.
class Holder : public QObject {
public:
    explicit Holder(PillCenter& pills)
        : secrets(QString::fromLatin1(Keychain::kService)),
          auth(new CloudAuth(secrets, http, this)),
          social(new Social(*auth, http, this)),
          together(new Together(*social, PostureLog::shared(), pills, this)),
          kit{*auth, *social, *together} {}
    ~Holder() override;

    // Members are initialised in this order, whatever the constructor's list says. Social is built
    // from *auth, Together from *social and the kit from all three, so moving a field above one it
    // uses would read a pointer that is not set yet.
    platform::LibsecretStore secrets;
    platform::QtHttpClient http;
    CloudAuth* auth;
    Social* social;
    Together* together;
    Kit kit;
};

// Points into the Holder and owns nothing; install() sets it and the Holder's destructor clears
// it.
Kit* current = nullptr;

Holder::~Holder() {
    // Cleared before anything is deleted, so kit() does not hand out dying objects. The comparison
    // leaves the pointer alone if a later install() has already moved it to another Holder.
    if (current == &kit) current = nullptr;
    // Users go before what they use: Together holds on to Social, and Social to the account.
    // Deleting here also matters because QObject removes children in its own destructor, which
    // runs after the members `secrets` and `http` are gone.
    delete together;
    delete social;
    delete auth;
}

}  // namespace

Kit* kit() { return current; }

void sayLapsed(const QDBusConnection& bus) {
    platform::notify(QStringLiteral("로그인이 만료됐어요"),
                     QStringLiteral("모임을 이어서 보려면 솔벨리막에서 다시 로그인해 주세요. 이 "
                                    "컴퓨터에 둔 기록은 그대로예요"),
                     bus);
}

void install(Services& s) {
    Holder& h = s.keep(std::make_unique<Holder>(s.pills));
    current = &h.kit;
    CloudAuth& auth = *h.auth;
    Social& social = *h.social;
    Together& together = *h.together;
    QPointer<Social> weakSocial(&social);
    // The shell, hooks and monitor are captured below as plain pointers into Services, so Services
    // must outlive these callbacks. The objects captured through QPointer may go earlier: their
    // callbacks then do nothing or give an empty answer.
    ShellActions* shell = &s.shell;
    PanelModel* panel = &s.panel;
    QPointer<PanelModel> weakPanel(panel);

    // Which way Qt reaches the services (a proxy or none) is learnt and said now, before the
    // first request: a failure at the proxy is then told as one.
    if (const auto& config = CloudConfig::current()) {
        platform::learnRoute(config->tokenService);
        platform::learnRoute(config->documentService);
    }
    auth.openBrowser = [](const QUrl& url, std::function<void(bool)> done) {
        platform::openUri(url, std::move(done));
    };
    auth.activate = [shell, weakPanel] {
        // Tested at each call, so the shell may set `present` after install() has run. Passing the
        // panel's own current page brings it forward without changing the page.
        if (weakPanel && shell->present) shell->present(weakPanel->page());
    };
    auth.onSignedIn = [weakSocial] {
        if (weakSocial) weakSocial->signedIn();
    };
    auth.onSignedOut = [weakSocial] {
        if (weakSocial) weakSocial->reset();
    };
    auth.onLapsed = [] { sayLapsed(QDBusConnection::sessionBus()); };
    // The panel is the context object, so Qt drops the connection when either the account or the
    // panel is destroyed.
    QObject::connect(&auth, &CloudAuth::changed, panel, [weakPanel] {
        if (weakPanel) weakPanel->notifyLinksChanged();
    });

    QPointer<Together> weakTogether(&together);
    // Together is built from Social, yet Social needs the status Together works out; a function
    // set afterwards closes that circle. Once Together is gone, as during the Holder's teardown,
    // Social gets a default status.
    social.status = [weakTogether] { return weakTogether ? weakTogether->myStatus() : MyStatus(); };

    // What the tick reads of the shell, the panel and the monitor.
    Monitor* monitor = &s.monitor;
    together.in.coachOpen = [weakPanel] { return weakPanel && weakPanel->session(); };
    together.in.watchRunning = [] {
        const focus::WatchEngine* w = focus::watcher();
        // Without pictures the judged state is stale: counted as a paused watch's time.
        return w && w->judging();
    };
    together.in.watchBlind = [] {
        const focus::WatchEngine* w = focus::watcher();
        // From its framing check on: a watch that has seen no picture yet counts no focus
        // either.
        return w && w->blind();
    };
    together.in.watchState = [] {
        const focus::WatchEngine* w = focus::watcher();
        // With no watch engine the state is desk, while the two functions above answer false.
        return w ? w->state() : MateState::desk;
    };
    // The work-life tracker's presence, when it is installed.
    Hooks* hooks = &s.hooks;
    together.in.present = [hooks] {
        // The hook wins whenever it is set, and is looked up on each call. Otherwise the idle time
        // decides: 120 seconds still counts as present, 121 does not.
        return hooks->present ? hooks->present() : Power::idleSeconds() <= 120;
    };
    // The focus coach: its clock, mode, minutes and the study watch's catches.
    together.in.placeName = []() -> std::optional<QString> {
        if (const Places* places = Places::existing()) return places->current().name;
        return std::nullopt;
    };
    together.in.focusRunning = [] { return focus::FocusCenter::shared().running(); };
    together.in.focusTick = [](MateState state, bool present) {
        focus::FocusCenter::shared().tick(state, present);
    };
    together.in.mode = [] { return focus::FocusCenter::shared().active().mode; };
    together.in.todayMinutes = [] { return focus::FocusCenter::shared().todayMinutes(); };
    together.in.weekMinutes = [] { return focus::FocusCenter::shared().weekMinutes(); };
    together.in.postureCatches = [] {
        return focus::FocusCenter::shared().habitCount(focus::WatchHabit::posture, clock().now());
    };
    together.in.phoneCatches = [] {
        return focus::FocusCenter::shared().habitCount(focus::WatchHabit::phone, clock().now());
    };
    together.in.presetShares = [] { return focus::FocusCenter::shared().active().share; };
    // Gives an issue only while the monitor is alerting, and then the first one in the reading.
    // The empty check must come before front(), which is undefined on an empty list.
    together.in.alertIssue = [monitor]() -> std::optional<IssueKind> {
        if (monitor->phase() != Monitor::Phase::alerting || !monitor->reading() ||
            monitor->reading()->issues.empty())
            return std::nullopt;
        return monitor->reading()->issues.front().kind;
    };
    // No report gives no check at all. A report with an outcome other than alerted or absent still
    // gives its time, with the kind left at the default of LastCheck.
    together.in.lastCheck = [monitor]() -> std::optional<TogetherInputs::LastCheck> {
        const auto& report = monitor->report();
        if (!report) return std::nullopt;
        TogetherInputs::LastCheck last;
        last.time = report->time;
        using K = Monitor::Outcome::Kind;
        if (report->outcome.kind == K::alerted) {
            last.kind = TogetherInputs::LastCheck::Kind::alerted;
            // An alert without a reading or issues is still reported as alerted, just without
            // naming an issue.
            if (report->outcome.reading && !report->outcome.reading->issues.empty())
                last.issue = report->outcome.reading->issues.front().kind;
        } else if (report->outcome.kind == K::absent) {
            last.kind = TogetherInputs::LastCheck::Kind::absent;
        }
        return last;
    };
    // A shell that has not set mayInterrupt counts as a no.
    together.mayInterrupt = [shell] { return shell->mayInterrupt && shell->mayInterrupt(); };
    together.openGroups = [shell] {
        if (shell->present) shell->present(panel::Page::groups);
    };

    QPointer<CloudAuth> weakAuth(&auth);
    s.panel.account.user = [weakAuth]() -> std::optional<sv::CloudUser> {
        if (!weakAuth || !weakAuth->user()) return std::nullopt;
        return sv::CloudUser{weakAuth->user()->name, weakAuth->user()->provider};
    };
    s.panel.account.signOut = [weakAuth] {
        if (weakAuth) weakAuth->signOut();
    };
    s.panel.account.lapsed = [weakAuth] { return weakAuth && weakAuth->lapsed(); };
    s.panel.account.republish = [weakSocial] {
        if (weakSocial) weakSocial->republish();
    };

    // Friends saw the status from before the sleep: it goes out again at the next tick.
    s.hooks.woke.push_back([weakSocial] {
        if (weakSocial) weakSocial->republish();
    });

    s.hooks.launched.push_back([weakAuth, weakSocial, weakTogether] {
        // An account already signed in at launch is passed to Social here, before the first tick.
        // Starting the tick does not depend on signing in.
        if (weakAuth && weakSocial && weakAuth->signedIn()) weakSocial->signedIn();
        // The study-room tick also feeds the focus clock.
        if (weakTogether) weakTogether->start();
    });
}

}  // namespace sv::cloud
