// The breathing rest, the routine start, the sit-closer hint, the work-life nudges and the
// announcement of another application's camera use.
#include "app/AppDelegate.h"

#include "overlays/PillCenter.h"
#include "panel/PanelController.h"
#include "posture/PostureLog.h"
#include "system/Power.h"
#include "system/Store.h"
#include "system/Timing.h"
#include "ui/Theme.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace sv {

namespace {
const QString kBreathe = QStringLiteral("breathe");
}  // namespace

void AppDelegate::breathe() {
    if (alerting_) return;
    // A second start while this rest's pill shows would let the first rest's end drop the
    // hold mid-rest; the running rest simply goes on.
    if (breathPill_ && pills_.current() == breathPill_) return;
    const Pill pill(Pill::Art::breathe(60), Theme::green());
    breathPill_ = pill;
    const quint64 rest = ++breathRest_;
    monitor_->hold(kBreathe);
    QPointer<AppDelegate> self(this);
    // Only the latest rest gives the hold back: an earlier rest's steps must not end a newer
    // one.
    pills_.show(pill, std::nullopt, [self, rest] {
        if (self && self->breathRest_ == rest) self->monitor_->release(kBreathe);
    });
    // A suspend in the middle is no minute of breathing: the rest ends at the wake, uncounted.
    const double slept = clock().slept();
    later(
        60,
        [self, pill, rest, slept] {
            if (!self || self->breathRest_ != rest) return;
            self->monitor_->release(kBreathe);
            self->breathPill_.reset();
            if (self->pills_.current() != pill) return;
            if (clock().sleptSince(slept)) {
                self->pills_.hide();
                return;
            }
            if (self->hooks_.rested) self->hooks_.rested(RestKind::breathe);
            self->pills_.show(Pill(QStringLiteral("leaf.fill"), Theme::green(), u"잘했어요"_s,
                                   u"숨이 고르면 목과 어깨 힘도 풀려요"_s),
                              2);
        },
        this);
}

void AppDelegate::startRoutine() {
    if (guide_) return;
    panelController().startRoutine();
}

void AppDelegate::closer(bool force) {
    if (alerting_ || Power::screenLocked() || Power::displaysAsleep() || Power::fullscreenFront() ||
        Power::displayHeldAwake() || capture_->inUseElsewhere())
        return;
    const double now = clock().elapsed();
    if (!force && now - lastCloser_ < 600) return;
    lastCloser_ = now;
    showPill(Pill(QStringLiteral("viewfinder"), Theme::blue(), u"화면 가까이 앉아 주세요"_s,
                  u"멀어서 자세를 정확히 보기 어려워요"_s),
             3);
}

bool AppDelegate::canNudge() const {
    return !alerting_ && !guide_ && !panelModel_->session() && !pills_.current() &&
           !capture_->inUseElsewhere() && !Power::screenLocked() && !Power::displaysAsleep() &&
           !Power::fullscreenFront();
}

void AppDelegate::nudge(const Nudge& n) {
    QPointer<AppDelegate> self(this);
    if (n.kind == Nudge::Kind::wrapUp) {
        // Halves away from zero; a non-finite total is no total.
        const qint64 m = std::isfinite(n.seated) ? qint64(std::llround(n.seated)) : 0;
        const QString title = u"오늘 "_s + QString::number(m / 60) + u"시간 "_s +
                              QString::number(m % 60) + u"분 앉아 있었어요"_s;
        QString detail = u"눌러서 리포트 보기"_s;
        if (const auto r = PostureLog::shared().day(clock().now()).ratio())
            detail = u"바른 자세 "_s + QString::number(std::llround(*r * 100)) + u"% · "_s + detail;
        if (!mayInterrupt()) return;
        showPill(Pill(Pill::Art::say(Mood::happy), QColor(Qt::white), title, detail), 10, [self] {
            if (self) self->present(panel::Page::history);
        });
        return;
    }
    if (!hooks_.standReminders || !hooks_.standReminders()) return;
    if (!mayInterrupt()) return;
    showPill(Pill(Pill::Art::say(Mood::curious), QColor(Qt::white),
                  QString::number(n.minutes) + u"분째 앉아 있어요"_s,
                  u"같이 스트레칭할래요? 누르면 3분 루틴을 시작해요"_s),
             12, [self] {
                 if (self) self->routineTap();
             });
}

void AppDelegate::announce(const CameraUse& event, bool resolved) {
    const bool wanted = hooks_.notifyCamera ? hooks_.notifyCamera() : Store::notifyCamera();
    if (!wanted || Power::screenLocked() || Power::displaysAsleep() || alerting_) return;
    QString detail = u"어떤 앱인지 확인하는 중…"_s;
    if (resolved) {
        detail = event.app;
        if (event.suspicious) detail += u" · "_s + *event.suspicious;
    }
    const bool warn = event.suspicious.has_value();
    QPointer<AppDelegate> self(this);
    showPill(
        Pill(warn ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("video.fill"),
             warn ? Theme::orange() : Theme::blue(),
             warn ? u"주의: 카메라가 켜졌어요"_s : u"다른 앱이 카메라를 켰어요"_s, detail),
        5, [self] {
            if (self) self->present(panel::Page::camera);
        });
}

}  // namespace sv
