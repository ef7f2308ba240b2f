// Posture alerts, suggestions, the mascot's gaze, the relearn gate and the reactions to the
// monitor's check phases.
#include "app/AppDelegate.h"

#include "character/BuddySight.h"
#include "overlays/PillCenter.h"
#include "panel/PanelController.h"
#include "system/Power.h"
#include "system/Store.h"
#include "ui/Theme.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace sv {

namespace {
const QColor kWhite(Qt::white);
}  // namespace

void AppDelegate::routineTap() {
    if (guide_) return;
    panelController().startRoutine();
}

void AppDelegate::alert(const std::optional<Issue>& issue, bool corrected) {
    if (issue) {
        const Pill fixPill(Pill::Art::fix(issue->kind), Theme::red(), fix(issue->kind),
                           issue->detail);
        if (!alerting_) {
            alerting_ = true;
            severity_.reset();
            if (Store::alertStyle() == AlertStyle::border) border_->show();
        }
        if (pills_.current() && pills_.current()->art == fixPill.art) return;
        QPointer<AppDelegate> self(this);
        showPill(fixPill, std::nullopt, [self] {
            if (self) self->routineTap();
        });
        return;
    }
    if (!alerting_) return;
    alerting_ = false;
    border_->hide();
    blur_->hide();
    if (corrected)
        showPill(Pill(QStringLiteral("checkmark"), Theme::green(), u"좋아요, 바른 자세예요"_s),
                 1.6);
    else
        pills_.hide();
}

void AppDelegate::severity(double value) {
    if (!alerting_ || Store::alertStyle() != AlertStyle::blur) return;
    blur_->show(severity_.feed(value));
}

void AppDelegate::suggest(const Monitor::Suggestion& s) {
    if (alerting_ || guide_ || panelModel_->session()) return;
    if (s.kind == Monitor::Suggestion::Kind::closer || !s.issue) {
        closer(false);
        return;
    }
    const IssueKind kind = *s.issue;
    QPointer<AppDelegate> self(this);
    showPill(Pill(symbol(kind), Theme::coral(), title(kind) + u"이 자주 보여요"_s,
                  u"눌러서 맞춤 스트레칭을 해 봐요"_s),
             8, [self] {
                 if (self) self->routineTap();
             });
}

void AppDelegate::buddyLooks(const std::optional<Measurement>& m,
                             const std::optional<Metrics>& metrics) {
    if (!pills_.current() || !pills_.current()->isBuddy() || !m || !metrics) return;
    QPointF target;
    if (metrics->lookingAway)
        target = QPointF(metrics->gazeSide.value_or(0) / 30, metrics->gazeDown.value_or(0) / 30);
    else
        target = BuddySight::face(m->eyeMid(), m->size);
    BuddySight::shared().set(target.x(), target.y());
}

bool AppDelegate::canRelearn() const {
    return !Power::screenLocked() && !Power::displaysAsleep() && !Power::fullscreenFront() &&
           !Power::displayHeldAwake() && !capture_->inUseElsewhere() && !guide_ &&
           !panelModel_->session();
}

void AppDelegate::phaseChanged(Monitor::Phase phase,
                               const std::optional<Monitor::Outcome>& outcome) {
    using Phase = Monitor::Phase;
    using Kind = Monitor::Outcome::Kind;
    QPointer<AppDelegate> self(this);
    const auto toMascot = [self] {
        if (self) self->present(panel::Page::pomiro);
    };

    // 1. The mascot's points include this check.
    if (phase == Phase::idle && outcome) {
        if (hooks_.mascotRefresh) hooks_.mascotRefresh();
        for (const auto& f : hooks_.afterCheck) f();
    }

    // 2–4. Relearning and its result.
    if (phase == Phase::relearning) {
        const int seconds = int(Monitor::relearnPrep + Monitor::relearnSpan);
        showPill(Pill(Pill::Art::countdown(seconds), Theme::green(), u"바른 자세로 앉아 주세요"_s,
                      u"화면을 보고 등을 펴면 기준을 다시 잡아요"_s),
                 std::nullopt);
        return;
    }
    if (phase == Phase::idle && outcome && outcome->kind == Kind::relearned) {
        showPill(Pill(QStringLiteral("checkmark"), Theme::green(), u"바른 자세를 다시 잡았어요"_s),
                 1.6);
        return;
    }
    if (phase == Phase::idle && outcome && outcome->kind == Kind::relearnNeeded &&
        outcome->message) {
        showPill(Pill(QStringLiteral("figure.stand"), Theme::orange(),
                      u"바른 자세를 잡지 못했어요"_s, *outcome->message + u" · 눌러서 다시 학습"_s),
                 8, [self] {
                     if (self) self->openGuide(GuideStep::learn);
                 });
        return;
    }

    // 5. Too far for a good look.
    if (phase == Phase::idle && outcome && outcome->kind == Kind::tooFar && !pills_.current())
        closer(monitor_->manualRun());

    // 6.
    if (!Store::peekEyes()) return;

    // 7. The mascot.
    switch (phase) {
        case Phase::idle: {
            if (!pills_.current() || !pills_.current()->isBuddy()) return;
            if (!outcome) {
                pills_.hide();
                return;
            }
            switch (outcome->kind) {
                case Kind::tooFar:
                    closer(true);
                    return;
                case Kind::lookingAway:
                    showPill(Pill(Pill::Art::buddy(Mood::curious), kWhite), 1.3);
                    return;
                case Kind::good: {
                    const int level = hooks_.mascotLevel ? hooks_.mascotLevel() : 0;
                    if (level > Store::pomiroCelebrated()) {
                        Store::setPomiroCelebrated(level);
                        showPill(Pill(Pill::Art::buddy(Mood::love), kWhite), 1.8, toMascot);
                    } else {
                        showPill(Pill(Pill::Art::buddy(Mood::happy), kWhite), 0.9);
                    }
                    return;
                }
                default:
                    pills_.hide();
                    return;
            }
        }
        case Phase::sampling: {
            if (pills_.current() || !quietScreen()) return;
            const double now = clock().now();
            const double mono = clock().elapsed();
            if (!monitor_->manualRun() && !Store::buddyOften() && mono - lastBuddy_ < 900) return;
            lastBuddy_ = mono;
            BuddySight::shared().clear();
            const int hour = clock().local(now).time().hour();
            const Mood mood = (hour >= 23 || hour < 5) ? Mood::sleepy : Mood::looking;
            showPill(Pill(Pill::Art::buddy(mood), kWhite), std::nullopt, toMascot);
            return;
        }
        case Phase::rechecking:
            if (!quietScreen()) return;
            if (pills_.current() && !pills_.current()->isBuddy()) return;
            showPill(Pill(Pill::Art::buddy(Mood::focus), kWhite), std::nullopt, toMascot);
            return;
        case Phase::watching:
        case Phase::alerting:
        case Phase::relearning:
            return;
    }
}

}  // namespace sv
