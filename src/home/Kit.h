#pragma once
// The small view pieces the home and report pages are built from: rounded panels, plain-text
// labels, symbol discs, titled blocks, stat cells and a container that rebuilds its content
// whenever one of its models announces a change.
#include "home/Report.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>

class QBoxLayout;
class QVBoxLayout;

namespace sv::home {

// A rounded rectangle behind its children.
class Panel : public QWidget {
    Q_OBJECT
public:
    Panel(double radius, QColor fill, QWidget* parent = nullptr);
    void setFill(const QColor& c) {
        fill_ = c;
        update();
    }
    void setBorder(const QColor& c) {
        border_ = c;
        update();
    }
    // A gradient from the top leading to the bottom trailing corner (empty: the fill).
    std::vector<QColor> gradient;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double radius_;
    QColor fill_;
    QColor border_ = Qt::transparent;
};

// Outside text is never read as markup.
QLabel* label(const QString& text, const QFont& font, const QColor& color,
              QWidget* parent = nullptr, bool wrap = false);

// A symbol centred on a disc.
class SymbolDisc : public QWidget {
    Q_OBJECT
public:
    SymbolDisc(QString symbol, QColor symbolColor, QColor disc, double size, double symbolSize,
               QWidget* parent = nullptr);
    const QString& symbol() const { return symbol_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString symbol_;
    QColor color_, disc_;
    double symbolSize_;
};

// A titled section panel: white at 5 %, radius 20, padding 20.
QWidget* block(const QString& title, QWidget* content, QWidget* parent = nullptr);
// Value over label, leading.
QWidget* statCell(const Stat& s, QWidget* parent = nullptr);
// A row of stat cells sharing the width.
QWidget* statRow(const std::vector<Stat>& stats, QWidget* parent = nullptr);
// A vertical stack with the given spacing and margins.
QVBoxLayout* column(QWidget* w, double spacing, double margin = 0);
QWidget* row(const std::vector<QWidget*>& children, double spacing, QWidget* parent = nullptr);

// Rebuilds its content with `fill` now and after every `changed` of the objects it is told to
// follow (the old content goes at the next turn, so a button may rebuild its own card).
class Live : public QWidget {
    Q_OBJECT
public:
    using Fill = std::function<void(QVBoxLayout*, QWidget* owner)>;
    explicit Live(Fill fill, QWidget* parent = nullptr);
    template <class T>
    void follow(T* model) {
        connect(model, &T::changed, this, &Live::rebuild);
    }
    // Any object with a changed() signal.
    void followAny(QObject* model);
    Q_SLOT void rebuild();
    // What the content shows, in short; when set, a change that leaves it the same keeps the
    // content as it is (models that announce often cost no rebuild).
    std::function<QString()> key;

private:
    Fill fill_;
    QString lastKey_;
    QWidget* inner_ = nullptr;
};

}  // namespace sv::home
