/*
 * Tells whether the desktop is dark and builds the centred title block, whose two labels take new
 * text in place.
 */
#include "guide/GuideStyle.h"

#include <QApplication>
#include <QPalette>
#include <QVBoxLayout>

namespace sv::guide {

// Lightness runs from 0 to 255, so 128 splits the range in half.
bool desktopIsDark() { return QApplication::palette().color(QPalette::Window).lightness() < 128; }

Titles::Titles(const QString& title, const QString& text, Ink ink, QWidget* parent)
    : QWidget(parent) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(12, 0, 12, 0);
    box->setSpacing(10);
    title_ = plainLabel(title, Theme::system(27, QFont::Bold), ink.primary(), this, Qt::AlignCenter,
                        true);
    text_ = plainLabel(text, Theme::system(14.5), ink.secondary(), this, Qt::AlignCenter, true);
    box->addWidget(title_);
    box->addWidget(text_);
}

void Titles::set(const QString& title, const QString& text) {
    // A label that already shows the text is left alone.
    if (title_->text() != title) title_->setText(title);
    if (text_->text() != text) text_->setText(text);
}

}  // namespace sv::guide
