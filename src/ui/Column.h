#pragma once
// A list whose rows move when the list changes: rows that stay glide to their new places, new
// rows come in, rows taken out leave, and the list's length follows, all on one motion. It
// stacks top to bottom, or left to right when horizontal (a row of chips). The caller keeps its rows (by whatever identifies them) and hands the list the rows
// to show; a kept row is the same widget, updated in place.
#include "ui/Motion.h"

#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

namespace sv {

class MovingColumn : public QWidget {
    Q_OBJECT
public:
    // How a row comes and goes: fading where it stands, or fading while it slides in from (and
    // back out to) the list's top edge.
    enum class Entry { fade, fromTop };
    explicit MovingColumn(int spacing, Entry entry = Entry::fade, QWidget* parent = nullptr,
                          Qt::Orientation along = Qt::Vertical);
    ~MovingColumn() override;

    // Shows `rows` top to bottom (each a child of this list). A row no longer listed leaves
    // and is deleted once gone; `Anim::none()` (or a list not on screen) puts everything in
    // place at once. A row of no height takes no gap.
    void setRows(const std::vector<QWidget*>& rows, Anim anim);
    std::vector<QWidget*> rows() const;
    // What shows of a row now (0 gone … 1 fully in), and where it starts along the list; −1
    // for a row this list does not hold.
    double shown(const QWidget* row) const;
    double top(const QWidget* row) const;
    // The list's length now (its height, or its width when horizontal).
    double shownLength() const { return height_.value(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    struct Row;
    Row* find(const QWidget* w) const;
    int rowLength(QWidget* w) const;
    // Moves every row (and the height) toward where it belongs now; rows at rest jump there.
    void layoutRows(Anim anim, bool restJumps);
    void place(Row& r);

    int spacing_;
    Entry entry_;
    Qt::Orientation along_;
    Anim last_;
    std::vector<std::unique_ptr<Row>> rows_;     // shown, top to bottom
    std::vector<std::unique_ptr<Row>> leaving_;  // on their way out
    MotionValue<double> height_;  // the list's length
};

}  // namespace sv
