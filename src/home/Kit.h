#pragma once
// The small view pieces the home and report pages are built from: titled blocks, stat cells
// and a container that rebuilds its content whenever one of its models announces a change.
#include "home/Report.h"
#include "ui/Controls.h"

#include <QLabel>
#include <QWidget>
#include <functional>

class QVBoxLayout;

namespace sv::home {

// A wrapping label taking only the height its width needs, so a card's text stays close under
// its title; returns the label.
QLabel* fitted(QLabel* wrapping);
// A titled section panel: white at 5 %, radius 20, padding 20.
QWidget* block(const QString& title, QWidget* content, QWidget* parent = nullptr);
// Value over label, leading.
QWidget* statCell(const Stat& s, QWidget* parent = nullptr);
// A row of stat cells sharing the width.
QWidget* statRow(const std::vector<Stat>& stats, QWidget* parent = nullptr);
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
    // Brings up to date in place what the key leaves out (a figure that rolls in its own
    // widget); runs on every change that keeps the content.
    std::function<void()> refresh;

private:
    Fill fill_;
    QString lastKey_;
    QWidget* inner_ = nullptr;
};

}  // namespace sv::home
