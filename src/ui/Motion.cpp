/*
 * Moves numbers over time and draws text that rolls from one value to the next. An Animated keeps
 * its target apart from the offsets still to be covered, so its value is target plus spring offset
 * plus ease offsets, and a new target need not disturb what already runs. MotionValue::to() sets
 * such channels and wakes the one shared driver, whose timer calls advance() on each motion until
 * it reports rest. RollingText builds on a MotionValue that runs from 0 to 1 and mixes the old and
 * new text by it.
 */
#include "ui/Motion.h"

#include "system/Clock.h"

#include <QFontMetricsF>
#include <QObject>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace sv {

// ---- Spring ----

void Spring::step(double dt) {
    // Written as a negation so that NaN is turned away along with zero and negative times.
    if (!(dt > 0)) return;
    dt = std::min(dt, 0.1);  // a long stall must not fling the value
    // The floor keeps a zero response from dividing by zero below.
    const double r = std::max(response, 1e-3);
    // Stiffness and drag for a unit mass: k = (2π/r)² and c = 2 · damping · √k. A response of 0.5
    // with damping 1 gives k ≈ 158 and c ≈ 25.1.
    const double k = std::pow(2 * std::numbers::pi / r, 2);
    const double c = 4 * std::numbers::pi * std::max(damping, 0.0) / r;
    // Steps of at most a millisecond: a 1/60 s frame is cut into 17.
    const int n = std::max(1, int(std::ceil(dt / 0.001)));
    const double h = dt / n;
    for (int i = 0; i < n; ++i) {
        const double a = -k * (value - target) - c * velocity;
        // The new velocity, not the old one, moves the value; this order keeps the oscillation
        // from gaining energy as plain Euler steps would.
        velocity += a * h;
        value += velocity * h;
    }
}

// Both tests are needed: a spring swinging through its target has no distance left but plenty of
// speed.
bool Spring::settled(double eps) const {
    return std::abs(value - target) < eps && std::abs(velocity) < eps * 10;
}

// ---- Anim ----

QEasingCurve Anim::curve() const {
    // Each segment starts implicitly at (0, 0); the three points are two controls and the end.
    // Kinds other than the three shaped eases fall through to linear.
    QEasingCurve c(QEasingCurve::BezierSpline);
    switch (kind) {
        case Kind::easeIn:
            c.addCubicBezierSegment({0.42, 0}, {1, 1}, {1, 1});
            return c;
        case Kind::easeOut:
            c.addCubicBezierSegment({0, 0}, {0.58, 1}, {1, 1});
            return c;
        case Kind::easeInOut:
            c.addCubicBezierSegment({0.42, 0}, {0.58, 1}, {1, 1});
            return c;
        default:
            return QEasingCurve(QEasingCurve::Linear);
    }
}

// ---- Animated ----

namespace {
constexpr double kSettle = 1e-4;
}

// Brings the spring offset up to `now`. Spring::step() cuts any dt to 0.1 s, so longer gaps are
// fed in slices: 0.25 s becomes 0.1, 0.1 and 0.05. A settled offset is then set to exactly 0,
// which moving() relies on.
void Animated::advanceSpring(double now) {
    if (now <= last_) return;
    // Sampled rarely (a hidden view), the spring still covers the whole time.
    while (now - last_ > 1e-9 && !spring_.settled(kSettle)) {
        const double d = std::min(0.1, now - last_);
        spring_.step(d);
        last_ += d;
    }
    last_ = now;
    if (spring_.settled(kSettle)) spring_.value = spring_.velocity = 0;
}

// Sums what each ease still lacks. Clamping progress at 0 before the start leaves the full -delta
// in place, which is what holds a delayed ease at its old value.
double Animated::easeOffset(double now) const {
    double off = 0;
    for (const Ease& e : eases_) {
        const double x = std::clamp((now - e.start) / e.duration, 0.0, 1.0);
        off -= e.delta * (1 - e.curve.valueForProgress(x));
    }
    return off;
}

void Animated::set(double target, Anim anim, double now) {
    // Must come before velocity(): sampling brings the spring to `now` and drops finished eases.
    const double here = value(now);
    if (!anim.moves()) return jump(target);
    const double speed = velocity(now);
    // Measured from the old target, not from the current value, since the running offsets stay. An
    // ease from 0 to 10 that has reached 5 has offset -5; retargeted to 20 by another ease, the
    // sum is 20 - 5 - 10 = 5, so nothing jumps.
    const double delta = target - target_;
    target_ = target;
    if (anim.kind == Anim::Kind::spring) {
        // The spring takes over all that is left, at the current speed.
        eases_.clear();
        spring_.response = anim.response;
        spring_.damping = anim.damping;
        spring_.target = 0;
        // The spring runs on the distance to the target: at 4 and heading for 10 it starts at -6
        // and moves to 0.
        spring_.value = here - target;
        spring_.velocity = speed;
        // Without this the next sample would also integrate the time before the spring was
        // started.
        last_ = now;
    } else if (delta != 0) {
        // An ease adds its own way to the new target on top of what still runs.
        eases_.push_back({delta, now + std::max(0.0, anim.delay), anim.response, anim.curve()});
    }
}

void Animated::jump(double value) {
    target_ = value;
    eases_.clear();
    spring_.value = spring_.velocity = 0;
}

double Animated::value(double now) {
    advanceSpring(now);
    // A finished ease contributes no offset any more, so removing it does not change the value.
    std::erase_if(eases_, [now](const Ease& e) { return now - e.start >= e.duration; });
    return target_ + spring_.value + easeOffset(now);
}

double Animated::velocity(double now) const {
    double v = spring_.velocity;
    for (const Ease& e : eases_) {
        if (now < e.start) continue;  // held back: not moving yet
        const double x = std::clamp((now - e.start) / e.duration, 0.0, 1.0);
        // Slope by a small difference either side of x; at the ends of the curve the window is cut
        // to one side. Dividing by the duration turns it into units per second: a linear 10 over 2
        // s gives 5.
        const double h = 1e-4;
        const double a = std::max(0.0, x - h), b = std::min(1.0, x + h);
        if (b > a)
            v += e.delta * (e.curve.valueForProgress(b) - e.curve.valueForProgress(a)) /
                 ((b - a) * e.duration);
    }
    return v;
}

// The exact comparison with 0 works because advanceSpring() and jump() write true zeros. An ease
// still waiting out its delay counts as moving, which keeps the driver ticking until it starts.
bool Animated::moving(double now) const {
    if (spring_.value != 0 || spring_.velocity != 0) return true;
    return std::any_of(eases_.begin(), eases_.end(),
                       [now](const Ease& e) { return now - e.start < e.duration; });
}

// ---- the driver ----

double motionNow() { return clock().awake(); }

// Only the colour handed out is clamped; the channels keep their overshoot, so the spring's path
// is undisturbed.
QColor MotionTraits<QColor>::join(const std::array<double, 4>& a) {
    auto c = [](double v) { return float(std::clamp(v, 0.0, 1.0)); };
    return QColor::fromRgbF(c(a[0]), c(a[1]), c(a[2]), c(a[3]));
}

// One repeating frame timer for every motion, alive only while something moves.
class MotionDriver {
public:
    static MotionDriver& get() {
        static MotionDriver d;
        return d;
    }

    void add(Moving* m) {
        // The flag keeps a motion from being listed twice, however often it is woken.
        if (!m->awake_) {
            m->awake_ = true;
            motions_.push_back(m);
        }
        // Tests install a new scheduler: a timer made on an earlier one is dropped.
        if (!timer_.isActive() || on_ != &scheduler()) {
            timer_.cancel();
            on_ = &scheduler();
            timer_ = scheduler().every(1.0 / 60.0, &context_, [this] { tick(); });
        }
    }
    void remove(Moving* m) {
        // The slot is emptied rather than erased because tick() may be walking the list, and
        // erasing would shift the entries after it.
        std::replace(motions_.begin(), motions_.end(), m, static_cast<Moving*>(nullptr));
        m->awake_ = false;
        // The last motion went with its view: no frame is left to ask for.
        if (std::all_of(motions_.begin(), motions_.end(), [](Moving* x) { return !x; }))
            timer_.cancel();
    }
    bool running() const { return timer_.isActive() && on_ == &scheduler(); }

private:
    void tick() {
        const double now = clock().awake();
        // Frame callbacks may start or end motions: walk by index and skip the ended.
        for (size_t i = 0; i < motions_.size(); ++i) {
            Moving* m = motions_[i];
            // Checks the slot again because the frame callback inside advance() may have destroyed
            // m; remove() has then emptied the slot, and m must not be touched.
            if (m && !m->advance(now) && motions_[i] == m) {
                m->awake_ = false;
                motions_[i] = nullptr;
            }
        }
        // Emptied slots are swept only after the walk, when no index is in use.
        std::erase(motions_, nullptr);
        if (motions_.empty()) timer_.cancel();
    }

    QObject context_;
    Timer timer_;
    const Scheduler* on_ = nullptr;
    std::vector<Moving*> motions_;
};

// The driver holds plain pointers, so a motion has to leave its list before its memory goes.
Moving::~Moving() {
    if (awake_) MotionDriver::get().remove(this);
}

void Moving::wake() { MotionDriver::get().add(this); }

bool Moving::anyRunning() { return MotionDriver::get().running(); }

// ---- CrossFade, RollingText ----

RollingText::RollingText(QString text, std::function<void()> onFrame)
    : from_(text), to_(std::move(text)), progress_(1, std::move(onFrame)) {}

void RollingText::set(const QString& text, bool up, Anim anim) {
    if (text == to_) return;
    // Mid-roll, the text that shows most is the one that rolls away.
    from_ = progress() < 0.5 ? from_ : to_;
    to_ = text;
    up_ = up;
    // Restarts the roll from rest. If `anim` does not move, to() jumps straight to 1 and the new
    // text stands at once.
    progress_.jump(0);
    progress_.to(1, anim);
}

// Progress is clamped, so an overshooting spring cannot push the width past either text: from 30
// to 20 at a quarter of the way it is 27.5.
double RollingText::width(const QFontMetricsF& fm) const {
    const double a = fm.horizontalAdvance(from_), b = fm.horizontalAdvance(to_);
    return a + (b - a) * progress();
}

void RollingText::paint(QPainter& p, const QRectF& rect, Qt::Alignment align) const {
    const QFontMetricsF fm(p.font());
    const double t = progress();
    // Alignment uses the new text's full width, so its characters keep their horizontal places
    // throughout the roll.
    const double w = fm.horizontalAdvance(to_);
    double x = rect.left();
    if (align & Qt::AlignRight)
        x = rect.right() - w;
    else if (align & Qt::AlignHCenter)
        x = rect.center().x() - w / 2;
    const double line = fm.height();
    const double base = rect.center().y() - line / 2 + fm.ascent();
    // With 1, old characters leave upward and new ones rise from a line below; -1 mirrors both.
    const double dir = up_ ? 1 : -1;
    const double opacity = p.opacity();
    p.save();
    // One line tall, so rolling characters vanish at its edges; a line's height of room on both
    // sides lets leftover leading characters show.
    p.setClipRect(QRectF(rect.left() - line, rect.center().y() - line / 2, rect.width() + 2 * line,
                         line),
                  Qt::IntersectClip);
    const qsizetype n = to_.size(), m = from_.size();
    // Characters of a longer old text with no place in the new one ("11" → "0") roll away
    // to the left of the new text.
    if (m > n && t < 1) {
        const QString extra = from_.left(m - n);
        const double left = x - fm.horizontalAdvance(extra);
        p.setOpacity(opacity * (1 - t));
        for (qsizetype k = 0; k < extra.size(); ++k)
            p.drawText(QPointF(left + fm.horizontalAdvance(extra.left(k)), base - dir * t * line),
                       extra.mid(k, 1));
    }
    for (qsizetype i = 0; i < n; ++i) {
        const QString now = to_.mid(i, 1);
        // For "9" → "10", i = 0 gives j = -1, so the "1" has no predecessor and just rolls in,
        // while i = 1 gives j = 0 and pairs "0" with "9".
        const qsizetype j = i - (n - m);  // the same place counted from the end
        const QString before = j >= 0 && j < m ? from_.mid(j, 1) : QString();
        const double cx = x + fm.horizontalAdvance(to_.left(i));
        if (now == before || t >= 1) {
            p.setOpacity(opacity);
            p.drawText(QPointF(cx, base), now);
            continue;
        }
        if (!before.isEmpty()) {
            p.setOpacity(opacity * (1 - t));
            p.drawText(QPointF(cx, base - dir * t * line), before);
        }
        p.setOpacity(opacity * t);
        p.drawText(QPointF(cx, base + dir * (1 - t) * line), now);
    }
    p.restore();
}

}  // namespace sv
