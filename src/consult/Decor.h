#pragma once
// The consult's small shared pieces, drawn the same wherever they appear: the stethoscope
// badge, the gradient card of the launcher and the sheet, the two press effects of its buttons,
// wrapped paragraphs and the tinted-icon list row.
#include "system/Clock.h"
#include "ui/Controls.h"
#include "ui/Spring.h"
#include "ui/figure/Pose.h"

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QPainterPath>
#include <QWidget>
#include <cstdint>
#include <functional>

namespace sv::consult {

inline constexpr uint32_t kAccent = 0xE2436E;

// The badge: a stethoscope on a 58-point white-at-20 % disc.
inline constexpr double kIconSize = 58;
void paintConsultIcon(QPainter& p, const QPointF& topLeft);
class ConsultIcon : public QWidget {
public:
    explicit ConsultIcon(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

// The orange-to-pink card with its shadow; `expanded` 0 is the launcher's look (radius 26,
// light shadow), 1 the open sheet's (radius 30, deep shadow); values between blend.
void paintConsultBackground(QPainter& p, const QRectF& rect, double expanded);
double consultRadius(double expanded);

// A value eased out toward a target over a duration after an optional delay, on the
// injected clock; `changed` runs on every step.
class Ease : public QObject {
public:
    explicit Ease(double value, QObject* parent = nullptr) : QObject(parent), value_(value) {}
    double value() const { return value_; }
    double target() const { return to_; }
    void animateTo(double target, double duration, double delay = 0);
    void jumpTo(double value);
    std::function<void()> changed;

private:
    void tick();
    double value_, from_ = 0, to_ = 0, start_ = 0, duration_ = 0;
    Timer timer_;
};

// A value driven by a spring whose feel is given with each new target, on the injected clock.
class SpringValue : public QObject {
public:
    explicit SpringValue(double value, QObject* parent = nullptr);
    double value() const { return spring_.value; }
    double target() const { return spring_.target; }
    bool running() const { return timer_.isActive(); }
    void animateTo(double target, double response, double damping);
    void jumpTo(double value);
    std::function<void()> changed;

private:
    void tick();
    Spring spring_;
    Timer timer_;
    double last_ = 0;
};

// A button whose label shrinks when pressed: `press` to 0.97; `lift` also grows to 1.02 and
// brightens while the pointer is over it. Subclasses paint their label in paintLabel, already
// scaled; the brightening is laid over `shape()`.
class LiftButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { press, lift };
    explicit LiftButton(Kind kind, QWidget* parent = nullptr);

    bool hovering() const { return hover_; }
    // The target scale for the current state and the scale drawn now.
    double targetScale() const;
    double currentScale() const { return scale_.value(); }
    double brightness() const { return kind_ == Kind::lift && hover_ ? 0.04 : 0.0; }
    void setHovering(bool hover);  // as the pointer would

protected:
    virtual void paintLabel(QPainter& p, const QRectF& rect) = 0;
    virtual QPainterPath shape(const QRectF& rect) const;
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    bool hitButton(const QPoint& pos) const override;
    // Springs toward the target scale with the feel of what changed.
    void retarget(double response, double damping);

private:
    Kind kind_;
    bool hover_ = false;
    SpringValue scale_{1.0};
};

// Plain text wrapped over as many lines as it needs, `leading` points between lines.
class Para : public QWidget {
public:
    Para(QString text, QFont font, QColor color, double leading, QWidget* parent = nullptr);
    const QString& text() const { return text_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    // Lays the text out at a width; calls `line` with each line's text range and top.
    double layout(double width,
                  const std::function<void(int start, int length, double top)>& line) const;
    QString text_;
    QFont font_;
    QColor color_;
    double leading_;
};

// Brings a widget in: it fades in while its content slides `offset` points into place
// (positive: up from below, negative: down from above), on a spring.
void arrive(QWidget* widget, double offset, double response, double damping);

// The figure's rounded backdrop with the figure standing still over it, clipped to the corners.
void paintFigureStage(QPainter& p, const QRectF& rect, double corner, Stage stage,
                      const Motion& motion, const std::vector<Focus>& focus, double inset,
                      double zoom = 1, QPointF anchor = {0.5, 0.5});

// A list row: the symbol in the tint (11 bold, 16 wide) beside the wrapping title, aligned on
// the first line.
QWidget* tintedRow(const QString& symbol, const QString& text, const QFont& font,
                   const QColor& textColor, const QColor& tint, QWidget* parent);

}  // namespace sv::consult
