#pragma once
// Drawing helpers the coach views share: symbols, tags, text buttons and white at an opacity.
#include "ui/Icons.h"
#include "ui/Motion.h"
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QPointer>
#include <QPainter>
#include <cmath>

namespace sv::coach {

inline QColor white(double alpha) { return withAlpha(Qt::white, alpha); }

// A symbol of `size` points centred on `centre`.
inline void drawSymbol(QPainter& p, const QString& symbol, const QColor& color, QPointF centre,
                       double size) {
    const QPixmap pm =
        ui::icon(symbol, color, int(std::lround(size)), p.device()->devicePixelRatioF());
    p.drawPixmap(QPointF(centre.x() - size / 2, centre.y() - size / 2), pm);
}

// A tag capsule with its top-left corner at `at`; returns its width. Its faint tint lies over
// `under` where one is given (the tag then reads the same over any picture).
double drawTag(QPainter& p, QPointF at, const QString& text, const QColor& tint,
               const QColor& under = Qt::transparent);
double tagWidth(const QString& text);

// A plain button that is only its text. A new look cross-fades the text and moves the colour
// with `anim`.
class TextButton : public QAbstractButton {
    Q_OBJECT
public:
    TextButton(const QString& text, QFont font, QColor color, QWidget* parent = nullptr);
    void setLook(const QString& text, const QColor& color, Anim anim = Anim::none());
    QSize sizeHint() const override;
    // How far the last change of look has come, 0 … 1.
    double lookChange() const { return shown_.progress(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QFont font_;
    CrossFade<QString> shown_;
    MotionValue<QColor> color_;
};

// Shows and hides a widget with a fade, and with a move by `shift` (the widget slides from
// there as it comes and goes there as it leaves). While it moves an opacity effect is
// set on the widget; at rest there is none, and a widget faded out is hidden.
class Fader {
public:
    explicit Fader(QWidget* widget, QPoint shift = {});
    // Fades to shown or hidden with `anim` (at once for Anim::none()).
    void setShown(bool on, Anim anim);
    bool shown() const { return shown_; }
    // 0 hidden … 1 shown.
    double opacity() const { return std::clamp(value_.value(), 0.0, 1.0); }
    bool moving() const { return value_.moving(); }
    // Where the widget stands when shown: moves follow from there.
    void setHome(QPoint at);

private:
    void frame();

    QPointer<QWidget> widget_;
    QPoint shift_;
    QPoint home_;
    bool shown_;
    MotionValue<double> value_;
};

}  // namespace sv::coach
