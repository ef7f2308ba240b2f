#pragma once
// The consult's small shared pieces, drawn the same wherever they appear: the stethoscope
// badge, the gradient card of the launcher and the sheet, the two press effects of its buttons,
// wrapped paragraphs and the tinted-icon list row.
#include "system/Clock.h"
#include "ui/Controls.h"
#include "ui/Motion.h"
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

// A button whose label shrinks when pressed: `press` to 0.97; `lift` also grows to 1.02 and
// brightens while the pointer is over its shape. Subclasses paint their label in paintLabel,
// already scaled; the brightening is laid over `shape()`.
//
// A lifting label rests kLiftRoom inside the button and grows into that room, never past the
// button's edges, where it would be cut off straight: layouts set lifting buttons that much
// closer together and further out.
class LiftButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { press, lift };
    static constexpr int kLiftRoom = 6;  // 1.02 of a label up to 600 points wide
    explicit LiftButton(Kind kind, QWidget* parent = nullptr);

    // The room around the label: kLiftRoom for `lift`, none for `press`.
    int room() const { return kind_ == Kind::lift ? kLiftRoom : 0; }
    // The label's rectangle at rest.
    QRectF labelRect() const;

    bool hovering() const { return hover_; }
    // The target scale for the current state and the scale drawn now.
    double targetScale() const;
    double currentScale() const { return scale_.value(); }
    // The white laid over the label: 0.04 under the pointer, moving on the scale's springs.
    double targetBrightness() const { return kind_ == Kind::lift && hover_ ? 0.04 : 0.0; }
    double brightness() const { return std::max(0.0, bright_.value()); }
    void setHovering(bool hover);  // as the pointer would

protected:
    virtual void paintLabel(QPainter& p, const QRectF& rect) = 0;
    virtual QPainterPath shape(const QRectF& rect) const;
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* e) override;
    bool hitButton(const QPoint& pos) const override;
    // Springs toward the target scale with the feel of what changed.
    void retarget(double response, double damping);

private:
    Kind kind_;
    bool hover_ = false;
    MotionValue<double> scale_{1.0};
    MotionValue<double> bright_{0.0};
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
