#pragma once
// The motion kit: how every view moves.
//
// - `Anim` says how a change moves: a spring of a response and a damping fraction, an ease of
//   a duration, or not at all.
// - `Animated` is one number moving to its target, sampled at any time; it starts no timers
//   (drawings that already run on a timeline read it every frame).
// - `MotionValue<T>` is a number, colour, point, size or rectangle that moves on its own: the
//   shared driver ticks it on the injected scheduler while it moves and calls its frame
//   callback; when every motion has settled the driver's timer is cancelled.
// - `CrossFade<T>` fades from one symbol or text to the next; `RollingText` rolls the digits
//   that changed.
//
// A new target mid-flight continues from the current value and speed: the spring keeps its
// offset and velocity, and an ease adds its own offset on top of whatever still runs.
#include "system/Clock.h"

#include <QColor>
#include <QEasingCurve>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <algorithm>
#include <array>
#include <functional>
#include <vector>

namespace sv {

// A damped spring: `response` is the period of the undamped oscillation, `damping` the damping
// fraction (1 = critically damped, no overshoot).
struct Spring {
    double response = 0.3;
    double damping = 0.8;
    double value = 0;
    double velocity = 0;
    double target = 0;

    // Advances by dt seconds (sub-stepped for stability).
    void step(double dt);
    bool settled(double eps = 1e-3) const;
};

struct Anim {
    enum class Kind { none, spring, easeIn, easeOut, easeInOut, linear };
    Kind kind = Kind::none;
    double response = 0;  // spring period, or duration of an ease
    double damping = 1;
    double delay = 0;  // an ease starts this many seconds later

    static constexpr Anim none() { return {}; }
    static constexpr Anim spring(double response, double damping) {
        return {Kind::spring, response, damping};
    }
    static constexpr Anim easeIn(double d) { return {Kind::easeIn, d, 1}; }
    static constexpr Anim easeOut(double d) { return {Kind::easeOut, d, 1}; }
    static constexpr Anim easeInOut(double d) { return {Kind::easeInOut, d, 1}; }
    static constexpr Anim linear(double d) { return {Kind::linear, d, 1}; }
    // The motion of a change that names none of its own: a smooth spring of half a second.
    // `speed` plays it faster (2 = twice as fast).
    static constexpr Anim standard(double speed = 1) { return spring(0.5 / speed, 1.0); }
    // The same ease held back by `seconds` (the value stays put meanwhile).
    constexpr Anim after(double seconds) const {
        Anim a = *this;
        a.delay = seconds;
        return a;
    }
    bool operator==(const Anim&) const = default;

    bool moves() const { return kind != Kind::none && response > 0; }
    // The standard timing curves (cubic Béziers) of the eases.
    QEasingCurve curve() const;
};

class Animated {
public:
    explicit Animated(double value = 0) : target_(value) {}

    // Moves toward `target` from wherever the value is at `now`, keeping its speed.
    void set(double target, Anim anim, double now);
    void jump(double value);
    double value(double now);
    // Units per second at `now` (after value(now) has been sampled).
    double velocity(double now) const;
    double target() const { return target_; }
    bool moving(double now) const;

private:
    struct Ease {
        double delta;  // the offset still to cover at the start, falling to 0 along the curve
        double start;
        double duration;
        QEasingCurve curve;
    };
    double easeOffset(double now) const;
    void advanceSpring(double now);

    double target_;
    Spring spring_;  // moves the offset from the target to 0
    double last_ = 0;
    std::vector<Ease> eases_;
};

// Something the shared driver ticks while it moves.
class Moving {
public:
    Moving() = default;
    Moving(const Moving&) = delete;
    Moving& operator=(const Moving&) = delete;
    virtual ~Moving();

    // Whether the driver ticks any motion now; tests check that it stops at rest.
    static bool anyRunning();

protected:
    // Asks the driver for frames until advance() returns false.
    void wake();
    // Called once a frame; returns whether the motion still moves.
    virtual bool advance(double now) = 0;

private:
    friend class MotionDriver;
    bool awake_ = false;
};

template <class T>
struct MotionTraits;

template <>
struct MotionTraits<double> {
    static constexpr int n = 1;
    static std::array<double, 4> split(double v) { return {v, 0, 0, 0}; }
    static double join(const std::array<double, 4>& a) { return a[0]; }
};
template <>
struct MotionTraits<QPointF> {
    static constexpr int n = 2;
    static std::array<double, 4> split(QPointF p) { return {p.x(), p.y(), 0, 0}; }
    static QPointF join(const std::array<double, 4>& a) { return {a[0], a[1]}; }
};
template <>
struct MotionTraits<QSizeF> {
    static constexpr int n = 2;
    static std::array<double, 4> split(QSizeF s) { return {s.width(), s.height(), 0, 0}; }
    static QSizeF join(const std::array<double, 4>& a) { return {a[0], a[1]}; }
};
template <>
struct MotionTraits<QRectF> {
    static constexpr int n = 4;
    static std::array<double, 4> split(const QRectF& r) {
        return {r.x(), r.y(), r.width(), r.height()};
    }
    static QRectF join(const std::array<double, 4>& a) { return {a[0], a[1], a[2], a[3]}; }
};
template <>
struct MotionTraits<QColor> {
    static constexpr int n = 4;
    static std::array<double, 4> split(const QColor& c) {
        const QColor s = c.toRgb();
        return {s.redF(), s.greenF(), s.blueF(), s.alphaF()};
    }
    // Springs overshoot: channels are kept inside 0…1.
    static QColor join(const std::array<double, 4>& a);
};

double motionNow();

template <class T>
class MotionValue : public Moving {
    using Tr = MotionTraits<T>;

public:
    explicit MotionValue(T value = T(), std::function<void()> onFrame = {})
        : onFrame_(std::move(onFrame)) {
        const auto s = Tr::split(value);
        for (int i = 0; i < Tr::n; ++i) channels_[i] = Animated(s[i]);
        current_ = value;
    }

    // Called on every frame while the value moves (a view's update()).
    void onFrame(std::function<void()> fn) { onFrame_ = std::move(fn); }

    void to(const T& target, Anim anim) {
        if (!anim.moves()) return jump(target);
        const double now = motionNow();
        const auto s = Tr::split(target);
        for (int i = 0; i < Tr::n; ++i) channels_[i].set(s[i], anim, now);
        wake();
    }
    void jump(const T& value) {
        const auto s = Tr::split(value);
        for (int i = 0; i < Tr::n; ++i) channels_[i].jump(s[i]);
        current_ = value;
        if (onFrame_) onFrame_();
    }

    const T& value() const { return current_; }
    T target() const {
        std::array<double, 4> a{};
        for (int i = 0; i < Tr::n; ++i) a[i] = channels_[i].target();
        return Tr::join(a);
    }
    bool moving() const {
        const double now = motionNow();
        for (int i = 0; i < Tr::n; ++i)
            if (channels_[i].moving(now)) return true;
        return false;
    }

protected:
    bool advance(double now) override {
        std::array<double, 4> a{};
        bool moving = false;
        for (int i = 0; i < Tr::n; ++i) {
            a[i] = channels_[i].value(now);
            moving = moving || channels_[i].moving(now);
        }
        current_ = Tr::join(a);
        if (onFrame_) onFrame_();
        return moving;
    }

private:
    std::array<Animated, 4> channels_;
    T current_;
    std::function<void()> onFrame_;
};

// Two things shown one over the other while one fades into the next: a symbol swap, a text
// that changes with a fade.
template <class T>
class CrossFade {
public:
    explicit CrossFade(T value = T(), std::function<void()> onFrame = {})
        : from_(value), to_(value), progress_(1, std::move(onFrame)) {}

    void onFrame(std::function<void()> fn) { progress_.onFrame(std::move(fn)); }

    // A change mid-fade keeps the one that shows most at its opacity and fades the new one in.
    void set(const T& value, Anim anim) {
        if (value == to_) return;
        const double p = progress_.value();
        if (p < 0.5) to_ = from_;
        const double shown = std::max(p, 1 - p);
        from_ = to_;
        to_ = value;
        progress_.jump(1 - shown);
        progress_.to(1, anim);
    }

    // Shows `value` at once, ending any fade.
    void jump(const T& value) {
        from_ = to_ = value;
        progress_.jump(1);
    }

    const T& from() const { return from_; }
    const T& current() const { return to_; }
    // Opacity of the outgoing (from) and incoming (current) values.
    double fromOpacity() const { return from_ == to_ ? 0 : 1 - progress(); }
    double currentOpacity() const { return from_ == to_ ? 1 : progress(); }
    double progress() const { return std::clamp(progress_.value(), 0.0, 1.0); }
    bool moving() const { return progress_.moving(); }

    // Draws both with their opacities.
    void paint(QPainter& p, const std::function<void(QPainter&, const T&)>& draw) const {
        const double base = p.opacity();
        if (fromOpacity() > 0) {
            p.setOpacity(base * fromOpacity());
            draw(p, from_);
        }
        p.setOpacity(base * currentOpacity());
        draw(p, to_);
        p.setOpacity(base);
    }

private:
    T from_;
    T to_;
    MotionValue<double> progress_;
};

// Text whose changed characters roll: a number counting up slides its new digits in from
// below and the old ones out upward (down when counting down); characters that stay still
// stay put. Characters line up from the end, so "9" → "10" rolls the last digit and brings
// the "1" in.
class RollingText {
public:
    explicit RollingText(QString text = {}, std::function<void()> onFrame = {});
    void onFrame(std::function<void()> fn) { progress_.onFrame(std::move(fn)); }

    // `up`: the value grew (new characters come from below).
    void set(const QString& text, bool up, Anim anim);
    // Shows `text` at once, ending any roll.
    void jump(const QString& text) {
        from_ = to_ = text;
        progress_.jump(1);
    }
    const QString& text() const { return to_; }
    // Whether the latest change rolls as counting up.
    bool up() const { return up_; }
    bool moving() const { return progress_.moving(); }
    double progress() const { return std::clamp(progress_.value(), 0.0, 1.0); }
    // How wide the text stands now in `fm`: from the old text's width to the new one's as it
    // rolls, so what follows it moves along rather than jumping ("100" → "99").
    double width(const QFontMetricsF& fm) const;

    // Draws the text in `rect` with the painter's font and pen, aligned as `align` says
    // (horizontal alignment; vertically centred), clipped to the line.
    void paint(QPainter& p, const QRectF& rect, Qt::Alignment align = Qt::AlignLeft) const;

private:
    QString from_;
    QString to_;
    bool up_ = true;
    MotionValue<double> progress_;
};

}  // namespace sv
