#pragma once
// The guide's colours for the light and dark card, its text helpers and the title block the
// pages share.
#include "ui/Ink.h"
#include "ui/Theme.h"

#include <QLabel>
#include <QWidget>

namespace sv::guide {

// The neutral colours of the card.
using Ink = CardInk;

// Whether the desktop's palette is dark.
bool desktopIsDark();

// A plain-text label in a font and colour; centred and wrapping when asked.
QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent,
              Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter, bool wrap = false);
void setLabelColor(QLabel* l, const QColor& c);

// The title block: a bold 27-point title over a 14.5-point secondary text, centred.
class Titles : public QWidget {
    Q_OBJECT
public:
    Titles(const QString& title, const QString& text, Ink ink, QWidget* parent = nullptr);
    void set(const QString& title, const QString& text);
    QString title() const { return title_->text(); }
    QString text() const { return text_->text(); }

private:
    QLabel* title_;
    QLabel* text_;
};

// Rounded-corner clip used by the camera boxes.
QPainterPath roundedPath(const QRectF& r, double radius);

}  // namespace sv::guide
