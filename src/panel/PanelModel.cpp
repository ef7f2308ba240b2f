/*
 * Holds the window's state and announces changes by signal, upon which the view reads the new
 * values back through the getters. attachMonitor and attachFeed fill the link structs with
 * lambdas, and the rest of the class reaches both subsystems through those links. A coach session
 * and face-follow each hold the monitor under their own token, and starting a session ends
 * face-follow first. A home card and the consult close in two steps: a shrink is announced at
 * once, and a delayed step clears the state after checking that it still applies.
 */
#include "panel/PanelModel.h"

#include "character/BuddySight.h"
#include "posture/Monitor.h"
#include "posture/PostureLog.h"
#include "system/CaptureShield.h"
#include "system/Lockdown.h"
#include "system/Power.h"
#include "system/Store.h"
#include "system/Timing.h"
#include "vision/Capture.h"
#include "vision/LiveFeed.h"

#include <QGuiApplication>
#include <QPointer>

namespace sv {

namespace {
const QString kCoach = QStringLiteral("coach");
const QString kPomiro = QStringLiteral("pomiro");
constexpr double kFollowPoll = 1.0;
constexpr double kFollowInterval = 0.15;
constexpr double kFollowIdle = 60;
}  // namespace

PanelModel::PanelModel(QObject* parent) : QObject(parent) {
    shell.cameraAuthorized = [] { return Capture::authorized(); };
    shell.idleSeconds = [] { return Power::idleSeconds(); };
    shell.powerLabel = [] { return Power::label(); };
    shell.captureShieldWorks = [] { return CaptureShield::effective(); };
    shell.applyCaptureShield = [] { CaptureShield::apply(); };
}

void PanelModel::attachMonitor(Monitor& m) {
    // The lambdas may outlive the monitor. Once it is destroyed the pointer reads null, so the
    // queries fall back to false, no baseline or the stored sensitivity, and the commands do
    // nothing.
    QPointer<Monitor> p(&m);
    monitor.enabled = [p] { return p && p->enabled(); };
    monitor.setEnabled = [p](bool on) {
        if (p) p->setEnabled(on);
    };
    monitor.baseline = [p]() -> std::optional<BaselineFacts> {
        if (!p || !p->baseline()) return std::nullopt;
        return BaselineFacts::of(*p->baseline());
    };
    monitor.isHeld = [p] { return p && p->isHeld(); };
    monitor.idle = [p] { return p && p->phase() == Monitor::Phase::idle; };
    monitor.sensitivity = [p] { return p ? p->sensitivity() : Store::sensitivity(); };
    monitor.hold = [p](const QString& token) {
        if (p) p->hold(token);
    };
    monitor.release = [p](const QString& token) {
        if (p) p->release(token);
    };
    connect(&m, &Monitor::changed, this, [this] { notifyLinksChanged(); });
}

void PanelModel::attachFeed(LiveFeed& live) {
    QPointer<LiveFeed> f(&live);
    feed.start = [f](double interval) {
        if (f) f->start(interval, false);
    };
    feed.stop = [f] {
        if (f) f->stop();
    };
    feed.cameraEnding = [f] { return f ? f->capture().sourceEndingText() : QString(); };
    feed.aimGaze = [f](bool on) {
        if (!f) return;
        if (!on) {
            f->onMeasure = nullptr;
            return;
        }
        f->onMeasure = [](std::optional<Measurement> m) {
            // A report without a measurement leaves the gaze where the last one put it.
            if (!m) return;
            const QPointF t = BuddySight::face(m->eyeMid(), m->size);
            BuddySight::shared().set(t.x(), t.y());
        };
    };
    feed.clearGaze = [] { BuddySight::shared().clear(); };
}

void PanelModel::setLock(const Lockdown& lock) {
    // Read once and captured by value, so the link keeps no reference to the lock; a later change
    // in it shows only after another setLock.
    const bool sandboxed = lock.sandboxed();
    shell.sandboxed = [sandboxed] { return sandboxed; };
}

PanelModel::~PanelModel() {
    followTimer_.cancel();
    // A session that outlives the model must not call back into it.
    if (session_) session_->onClose = nullptr;
}

PostureLog& PanelModel::log() const { return PostureLog::shared(); }

void PanelModel::setPage(Page p, Anim motion) {
    if (p == page_) return;
    // The overlays belong to the page they were opened over (a home card, the consult): a page
    // asked for by a shortcut, the tray or an alert takes them away with it.
    dropOverlays();
    // Page and motion are both set before the signal, because the view builds the new page from
    // them inside pageChanged.
    page_ = p;
    pageMotion_ = motion;
    Q_EMIT pageChanged(p);
    Q_EMIT changed();
}

void PanelModel::start(const SessionMaker& make) {
    if (session_ || !make) return;
    follow(false);
    // Held before the session is made; if make() yields nothing, the hold is given back.
    monitor.hold(kCoach);
    std::shared_ptr<CoachSessionLink> s = make();
    if (!s) {
        monitor.release(kCoach);
        return;
    }
    QPointer<PanelModel> self(this);
    // A raw pointer, used only to compare identities: a shared one stored in the session's own
    // callback would keep the session alive for ever.
    CoachSessionLink* raw = s.get();
    s->onClose = [self, raw] {
        if (self) self->endSession(raw);
    };
    session_ = std::move(s);
    Q_EMIT sessionChanged();
    Q_EMIT changed();
}

void PanelModel::endSession(CoachSessionLink* which) {
    // A late close from a session that already ended must not end a newer one.
    if (!session_ || session_.get() != which) return;
    // Moved out first, so slots already see no session while the object itself lives on in this
    // local.
    std::shared_ptr<CoachSessionLink> ended = std::move(session_);
    session_.reset();
    Q_EMIT sessionChanged();
    Q_EMIT changed();
    monitor.release(kCoach);
    // The session may still be inside its own close(); let it return before it goes.
    later(
        0, [ended] {}, nullptr);
}

void PanelModel::stopSession() {
    if (session_) {
        // close() calls onClose, which empties session_ through endSession; this copy keeps the
        // object alive until close() returns.
        std::shared_ptr<CoachSessionLink> keep = session_;
        keep->close();
    }
}

bool PanelModel::appActive() const {
    if (shell.appActive) return shell.appActive();
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void PanelModel::follow(bool on) {
    if (on) {
        if (following_ || session_ || page_ != Page::pomiro || !Store::followFace()) return;
        if (!shell.cameraAuthorized() || !appActive() || !monitor.idle()) return;
        // Idle time must be under the limit to start: 59 seconds passes, 60 does not.
        if (!(shell.idleSeconds() < kFollowIdle)) return;
        following_ = true;
        monitor.hold(kPomiro);
        feed.clearGaze();
        // The handler is in place before the feed starts, so the first measurement already has
        // somewhere to go.
        feed.aimGaze(true);
        feed.start(kFollowInterval);
        // Fires once; checkFollow arms the next one for as long as the conditions hold.
        followTimer_ = mainTimer(
            kFollowPoll, [this] { checkFollow(); }, this);
        Q_EMIT changed();
        return;
    }
    if (!following_) return;
    // Cleared first, so a repeated call or a late checkFollow returns at its guard.
    following_ = false;
    followTimer_.cancel();
    followTimer_ = Timer();
    // The handler goes before the gaze is cleared, otherwise a late measurement could set it
    // again.
    feed.aimGaze(false);
    feed.stop();
    feed.clearGaze();
    monitor.release(kPomiro);
    Q_EMIT changed();
}

void PanelModel::checkFollow() {
    if (!following_) return;
    // Looser than the start: at exactly 60 seconds a running follow goes on, though a new one
    // would be refused. The monitor's phase is not asked again, as follow() itself holds the
    // monitor by now.
    const bool keep = page_ == Page::pomiro && !session_ && appActive() &&
                      !(shell.idleSeconds() > kFollowIdle) && Store::followFace();
    if (keep)
        followTimer_ = mainTimer(
            kFollowPoll, [this] { checkFollow(); }, this);
    else
        follow(false);
}

void PanelModel::openHomeCard(HomeCard card) {
    // A second card is ignored until the first has been cleared.
    if (homeCard_) return;
    homeCardExit_ = Anim::easeOut(0.13);
    // The card is first mounted collapsed; expandHomeCard then starts its growth.
    homeCardOpen_ = false;
    homeCardCover_ = true;
    homeCard_ = card;
    Q_EMIT changed();
}

void PanelModel::expandHomeCard() {
    if (homeCardOpen_) return;
    homeCardOpen_ = true;
    Q_EMIT changed();
}

void PanelModel::closeHomeCard(std::function<void()> then) {
    // A call while the card is already shrinking returns here, and its `then` is not run.
    if (!homeCard_ || !homeCardOpen_) return;
    homeCardCover_ = false;
    homeCardOpen_ = false;
    Q_EMIT changed();
    // Remembered to recognise the card 0.27 seconds later: if posture was closing but was
    // dismissed and alerts opened meanwhile, the two differ and alerts stays.
    const HomeCard closing = *homeCard_;
    later(
        kCloseSpring,
        [this, closing, then = std::move(then)] {
            // A card opened again meanwhile stays.
            if (homeCard_ == closing && !homeCardOpen_) {
                // Set before the card is cleared, since the view reads the exit motion when it
                // finds the card gone.
                homeCardExit_ = Anim::easeOut(0.09);
                homeCard_.reset();
                Q_EMIT changed();
            }
            // Runs even if the card was not cleared here.
            if (then) then();
        },
        this);
}

void PanelModel::dismissHomeCard() {
    if (!homeCardOpen_ && !homeCard_) return;
    homeCardOpen_ = false;
    homeCard_.reset();
    Q_EMIT changed();
}

void PanelModel::openConsult() {
    if (consultOpen_) return;
    consultExpanded_ = false;
    consultOpen_ = true;
    Q_EMIT changed();
}

void PanelModel::expandConsult() {
    if (consultExpanded_) return;
    consultExpanded_ = true;
    Q_EMIT changed();
}

void PanelModel::closeConsult(std::function<void()> then) {
    if (!consultOpen_ || !consultExpanded_) return;
    consultExpanded_ = false;
    Q_EMIT changed();
    later(
        kCloseSpring,
        [this, then = std::move(then)] {
            // A consult expanded again during the delay stays open; `then` runs either way.
            if (consultOpen_ && !consultExpanded_) {
                consultOpen_ = false;
                Q_EMIT changed();
            }
            if (then) then();
        },
        this);
}

void PanelModel::requestWatchSetup() {
    if (watcher.active()) return;
    setWatchSetupOpen(true);
}

void PanelModel::setWatchSetupOpen(bool open) {
    // Closing the sheet calls back into this with false; the unchanged value stops that round trip
    // here.
    if (open == watchSetupOpen_) return;
    watchSetupOpen_ = open;
    Q_EMIT changed();
}

void PanelModel::dropOverlays() {
    // Emits nothing: the callers signal once the page is settled too.
    consultExpanded_ = false;
    consultOpen_ = false;
    homeCardOpen_ = false;
    homeCard_.reset();
}

void PanelModel::navigate(Page p, Anim motion) {
    // Unlike setPage, this closes the overlays even when the page is already the current one, so
    // changed goes out in both cases.
    dropOverlays();
    if (p != page_) {
        page_ = p;
        pageMotion_ = motion;
        Q_EMIT pageChanged(p);
    }
    Q_EMIT changed();
}

void PanelModel::setVisible(bool v) {
    if (v == visible_) return;
    visible_ = v;
    Q_EMIT changed();
}

}  // namespace sv
