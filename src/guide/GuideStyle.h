#pragma once
// The guide's colours for the light and dark card and the title block the pages share.
#include "ui/Controls.h"
#include "ui/Ink.h"
#include "ui/Theme.h"

#include <QLabel>
#include <QWidget>

namespace sv::guide {

// The neutral colours of the card.
using Ink = CardInk;

// Whether the desktop's palette is dark.
bool desktopIsDark();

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

}  // namespace sv::guide
