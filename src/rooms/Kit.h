#pragma once
// Small building blocks of the study-room views: a filled rounded card, texts in the panel's
// fonts, a capsule switch entry, the sheets' frame, and presenting a sheet over a window.
#include "ui/Controls.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QLabel>
#include <QWidget>
#include <functional>

class QDialog;

namespace sv::rooms {

// A rounded rectangle filled with a colour (or a vertical gradient) behind its children.
class Card : public QWidget {
    Q_OBJECT
public:
    Card(double radius, QColor fill, QWidget* parent = nullptr);
    void setGradient(QColor top, QColor bottom);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double radius_;
    QColor fill_, top_, bottom_;
};

// A label of outside or fixed text, always plain text.
QLabel* text(const QString& s, const QFont& font, const QColor& color, QWidget* parent = nullptr);
QFont systemFont(double size, QFont::Weight weight = QFont::Normal);
// A symbol drawn at a size in a colour.
QLabel* symbol(const QString& name, double size, const QColor& color, QWidget* parent = nullptr);

// A capsule button with an optional leading symbol, tint and label colours.
class Capsule : public QAbstractButton {
    Q_OBJECT
public:
    Capsule(QString label, QString symbol, QWidget* parent = nullptr);
    QColor fill = Qt::transparent;
    QColor foreground = Qt::white;
    QFont font;
    double height = 32;
    double padding = 14;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString symbol_;
};

// A PillButton of a fixed width and height with the label at a font.
PillButton* pill(const QString& label, QColor tint, double width, double height,
                 QWidget* parent = nullptr, QColor foreground = Qt::white);

// The sheets' frame: a fixed width, 26 points of padding on the panel's background; its layout
// is a vertical stack with the given spacing and alignment.
QWidget* sheetFrame(double width, int spacing, QVBoxLayout** layout, QWidget* parent = nullptr);
QLabel* sheetTitle(const QString& s, QWidget* parent = nullptr);

// Presents a sheet in a window-modal dialog over `over`'s window. make gets the close action
// and the dialog as parent. Returns the dialog (deleted when closed).
QDialog* present(QWidget* over,
                 const std::function<QWidget*(std::function<void()> close, QWidget* parent)>& make);

}  // namespace sv::rooms
