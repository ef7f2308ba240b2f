#include "guide/GuideStyle.h"

#include <QApplication>
#include <QPainterPath>
#include <QPalette>
#include <QVBoxLayout>
#include "ui/Paint.h"

namespace sv::guide {

bool desktopIsDark() { return QApplication::palette().color(QPalette::Window).lightness() < 128; }

void setLabelColor(QLabel* l, const QColor& c) {
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, c);
    pal.setColor(QPalette::Text, c);
    l->setPalette(pal);
}

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent,
              Qt::Alignment align, bool wrap) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(font);
    l->setAlignment(align);
    l->setWordWrap(wrap);
    setLabelColor(l, color);
    return l;
}

Titles::Titles(const QString& title, const QString& text, Ink ink, QWidget* parent)
    : QWidget(parent) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(12, 0, 12, 0);
    box->setSpacing(10);
    title_ =
        label(title, Theme::system(27, QFont::Bold), ink.primary(), this, Qt::AlignCenter, true);
    text_ = label(text, Theme::system(14.5), ink.secondary(), this, Qt::AlignCenter, true);
    box->addWidget(title_);
    box->addWidget(text_);
}

void Titles::set(const QString& title, const QString& text) {
    if (title_->text() != title) title_->setText(title);
    if (text_->text() != text) text_->setText(text);
}

QPainterPath roundedPath(const QRectF& r, double radius) { return paint::roundedRect(r, radius); }

}  // namespace sv::guide
