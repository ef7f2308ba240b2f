#pragma once
// The four shared controls: capsule button, round icon button, progress ring and tag.
#include "ui/Motion.h"
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QBrush>
#include <QSpinBox>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QLayout;
class QVBoxLayout;

namespace sv {

// The capsule button style: tint, label colour and height.
struct PillButtonStyle {
    QColor tint = Theme::blue();
    QColor foreground = Qt::white;
    double height = 50;
    // A 1-pixel line inside the capsule's edge, over the button: it stays put while the
    // button shrinks and fades on a press.
    QColor outline = Qt::transparent;
};

// The capsule button: full-width label on a tinted capsule; pressing shrinks it to 97 % and
// fades it to 88 % with a quick spring.
class PillButton : public QAbstractButton {
    Q_OBJECT
public:
    using Style = PillButtonStyle;
    explicit PillButton(const QString& text, Style style = Style(), QWidget* parent = nullptr);
    const Style& style() const { return style_; }
    void setStyle(const Style& s);
    void setLabelFont(const QFont& f);
    // A symbol drawn before the text, at the label's size.
    void setSymbol(const QString& symbol);
    const QString& symbol() const { return symbol_; }
    // 0 = released, 1 = fully pressed; drives scale and opacity.
    double pressAmount() const { return press_.value(); }
    double currentScale() const { return 1.0 - 0.03 * press_.value(); }
    double currentOpacity() const { return 1.0 - 0.12 * press_.value(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;

private:
    void paintLabel(QPainter& p, const QRectF& r);
    Style style_;
    QFont font_;
    QString symbol_;
    MotionValue<double> press_;
};

// How a capsule button looks: font, height, padding, colours off and on.
struct CapsuleLook {
    QFont font = Theme::system(13, QFont::DemiBold);
    double height = 32;
    double padding = 14;          // left and right
    std::optional<double> width;  // fixed width, else fitted to the content
    bool fitted = false;
    QColor fill = Qt::transparent;  // the off look (the only one of a plain button)
    QColor foreground = Qt::white;
    QColor onFill = Qt::transparent;
    QColor onForeground = Qt::white;
};

// A capsule button with an optional leading symbol before its text, both centred on a filled
// capsule. One that can be turned on draws its on look over its off one as far as it has
// turned (a chip picked in a row). By default it is as wide as its content and may grow (a
// segment sharing a row); `fitted` keeps it at that width.
class Capsule : public QAbstractButton {
    Q_OBJECT
public:
    using Look = CapsuleLook;
    explicit Capsule(const QString& text, QString symbol = {}, Look look = Look(),
                     QWidget* parent = nullptr);
    // Changes to the look show at the next paint.
    Look look;
    const QString& symbol() const { return symbol_; }
    // A click turns a chip with a short spring; what the model sets it to just shows.
    void setOn(bool on, Anim anim = Anim::none());
    bool isOn() const { return on_; }
    // How far the on look shows over the off one (0…1).
    double onLevel() const { return level_.value(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QString symbol_;
    bool on_ = false;
    MotionValue<double> level_;
};

// A rounded rectangle filled with a brush behind whatever it holds. A gradient is given over
// the unit square and stretched to the surface; a border, when set, is a one-pixel line.
class Surface : public QWidget {
public:
    explicit Surface(QBrush fill, double radius, QWidget* parent = nullptr);
    // A fill going evenly through `stops` from the top left corner toward `to` (in the unit
    // square: {0, 1} straight down, {1, 1} to the bottom right corner).
    static QBrush gradient(const std::vector<QColor>& stops, QPointF to = {0, 1});
    void setFill(QBrush fill);
    void setBorder(const QColor& c);
    const QBrush& fill() const { return fill_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QBrush fill_;
    double radius_;
    QColor border_ = Qt::transparent;
};

// A rounded panel card filled with the window's translucent card colour.
class CardSurface : public Surface {
public:
    explicit CardSurface(double radius = 18, QWidget* parent = nullptr);
};

// A symbol drawn `size` pixels wide in a colour, centred in a `box`-point square, over a disc
// filling the square when one is set. It never takes the pointer.
class SymbolView : public QWidget {
public:
    SymbolView(QString symbol, QColor color, double size, double box, QWidget* parent = nullptr);
    SymbolView(QString symbol, QColor color, double size, QColor disc, double box,
               QWidget* parent = nullptr);
    void setDisc(const QColor& disc);
    void setSymbol(const QString& symbol);
    const QString& symbol() const { return symbol_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString symbol_;
    QColor color_;
    QColor disc_ = Qt::transparent;
    double size_;
};

// A round icon button: the symbol at 42 % of the size, on a filled disc; the whole disc clicks.
class CircleIconButton : public QAbstractButton {
    Q_OBJECT
public:
    CircleIconButton(QString symbol, std::function<void()> action, double size = 30,
                     QColor tint = Theme::secondaryLabel(),
                     QColor fill = withAlpha(Theme::primary(), 0.07), QWidget* parent = nullptr);
    void setSymbol(const QString& s) {
        symbol_ = s;
        update();
    }
    const QString& symbol() const { return symbol_; }
    // The symbol's colour and the circle's fill (a card that turns moves them).
    void setColors(const QColor& tint, const QColor& fill) {
        if (tint == tint_ && fill == fill_) return;
        tint_ = tint;
        fill_ = fill;
        update();
    }
    double symbolSize() const { return size_ * 0.42; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QString symbol_;
    double size_;
    QColor tint_, fill_;
};

// The progress ring: a track circle and a gradient arc from 12 o'clock, clockwise.
class RingView : public QWidget {
    Q_OBJECT
public:
    explicit RingView(double progress = 0, double lineWidth = 12,
                      std::vector<QColor> colors = {Theme::coral(), Theme::pink()},
                      QColor track = withAlpha(Theme::primary(), 0.1), QWidget* parent = nullptr);
    void setProgress(double p);
    double progress() const { return progress_; }
    // The arc's drawn fraction: progress at most 1, at least 0.001 (an empty ring shows a dot).
    static double arcFraction(double progress);
    // Paints the ring into rect (used by other views that draw rings themselves).
    static void paintRing(QPainter& p, const QRectF& rect, double progress, double lineWidth,
                          const std::vector<QColor>& colors, const QColor& track);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double progress_;
    double lineWidth_;
    std::vector<QColor> colors_;
    QColor track_;
};

// A small capsule label: text in a font and colour on a filled capsule, padded. The plain
// one is the tint's own colour on a 14 % tint capsule.
class Tag : public QWidget {
    Q_OBJECT
public:
    explicit Tag(QString text, QColor tint = Theme::coral(), QWidget* parent = nullptr);
    Tag(QString text, QFont font, QColor color, QColor fill, double padX, double padY,
        QWidget* parent = nullptr);
    QSize sizeHint() const override;
    const QString& text() const { return text_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    QFont font_;
    QColor color_, fill_;
    double padX_, padY_;
};

// A number field with up and down arrows in the window's dark look (a length in minutes): the
// value and its suffix in white on a faint rounded field, the arrows drawn by the field itself,
// dimmed at the ends of the range (styled by a style sheet, Qt draws the step buttons without
// arrows).
class Stepper : public QSpinBox {
    Q_OBJECT
public:
    explicit Stepper(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The capsule button at a fixed width (none when 0) and height, in a tint.
PillButton* pillButton(const QString& label, QColor tint, double width, double height,
                       QWidget* parent = nullptr, QColor foreground = Qt::white);

// A plain widget laying its children out in a row or a column, without margins.
QWidget* row(QWidget* parent, int spacing, QHBoxLayout** layout);
QWidget* column(QWidget* parent, int spacing, QVBoxLayout** layout);
// A vertical stack set on `on` itself, with a spacing and the same margin on every side.
QVBoxLayout* vbox(QWidget* on, int spacing, int margin = 0);
// A row whose children share the width evenly; a null child is an equal share of space.
QWidget* evenRow(const std::vector<QWidget*>& children, int spacing, QWidget* parent = nullptr);

// Puts `next` where `body` stands in `page`'s layout (at its end when there is none yet) and
// lets the old one go: a page built anew keeps its place among its neighbours.
void replaceBody(QWidget* page, QWidget*& body, QWidget* next);

// Empties a layout built anew: its widgets are hidden and let go once the event that asked
// for the rebuild has returned, nested layouts are emptied the same way.
void clearLayout(QLayout* layout);

// A label that shows its text as plain text (outside text never turns into markup), in a font
// and colour; a wrapping one takes the lines it needs.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent,
                   bool wrap = false);
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent,
                   Qt::Alignment align, bool wrap = false);
void setLabelColor(QLabel* label, const QColor& color);

// Text that other people wrote (a name, a title) kept from moving what surrounds it: wrapped in
// a first-strong isolate, so its direction stays inside.
QString isolated(const QString& outside);

// Text that other people wrote kept on one line where it fits in `width` at `font`: word
// joiners between its characters, so a wrapping label breaks its line before or after it, not
// at a hyphen or a space inside it. Text wider than that is returned as it is, free to break.
QString keptWhole(const QString& outside, const QFont& font, int width);

// One line holding other people's text between this program's own `before` and `after`: the
// outside part is isolated and cut with "…" to the width the label gets, the own parts stay
// whole, and the label never asks its layout for more than those and three characters, so no
// name can push a page wider. text() is the whole text, plain.
QLabel* outsideLabel(const QString& outside, const QFont& font, const QColor& color,
                     QWidget* parent, const QString& before = {}, const QString& after = {});

}  // namespace sv
