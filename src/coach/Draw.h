#pragma once
// Drawing helpers the coach views share: symbols, tags, text buttons and white at an opacity.
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QAbstractButton>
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

// A tag capsule with its top-left corner at `at`; returns its width.
double drawTag(QPainter& p, QPointF at, const QString& text, const QColor& tint);
double tagWidth(const QString& text);

// A plain button that is only its text.
class TextButton : public QAbstractButton {
    Q_OBJECT
public:
    TextButton(const QString& text, QFont font, QColor color, QWidget* parent = nullptr);
    void setLook(const QString& text, const QColor& color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QFont font_;
    QColor color_;
};

}  // namespace sv::coach
