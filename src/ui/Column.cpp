/*
 * Lays out child widgets along one axis and animates their positions, opacity and total length.
 * setRows() sorts widgets into kept, returning, new and leaving rows, layoutRows() sets the
 * targets, and place() turns the current motion values into geometry and opacity on each frame.
 * The animated length feeds sizeHint(), so the surrounding layout follows the motion. The last
 * animation is remembered, because later size changes of a row or of the list reuse it.
 */
#include "ui/Column.h"

#include "ui/Opacity.h"

#include <QEvent>
#include <algorithm>
#include <cmath>

namespace sv {

// The motion callbacks hold a raw pointer to their Row, so a Row must keep its address; that is
// why the lists store unique_ptr and only the pointers move between them.
struct MovingColumn::Row {
    // Becomes null when the widget is deleted, which the loops over the rows check before using
    // it.
    QPointer<QWidget> widget;
    MotionValue<double> y;
    MotionValue<double> in;  // 0 out … 1 in
    // The extent along the list, so it is a width when the list is horizontal.
    int height = 0;
    bool fresh = true;  // not placed yet
};

MovingColumn::MovingColumn(int spacing, Entry entry, QWidget* parent, Qt::Orientation along)
    : QWidget(parent), spacing_(spacing), entry_(entry), along_(along) {
    if (along_ == Qt::Horizontal) {
        entry_ = Entry::fade;
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    } else {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    // Each frame of the length makes the parent layout ask sizeHint() again.
    height_.onFrame([this] { updateGeometry(); });
}

MovingColumn::~MovingColumn() = default;

MovingColumn::Row* MovingColumn::find(const QWidget* w) const {
    for (const auto& r : rows_)
        if (r->widget == w) return r.get();
    // Leaving rows are searched too, so shown() and top() can still report on a row while it fades
    // out.
    for (const auto& r : leaving_)
        if (r->widget == w) return r.get();
    return nullptr;
}

std::vector<QWidget*> MovingColumn::rows() const {
    std::vector<QWidget*> out;
    for (const auto& r : rows_)
        if (r->widget) out.push_back(r->widget);
    return out;
}

double MovingColumn::shown(const QWidget* row) const {
    const Row* r = find(row);
    return r ? std::clamp(r->in.value(), 0.0, 1.0) : -1;
}

double MovingColumn::top(const QWidget* row) const {
    const Row* r = find(row);
    return r ? r->y.value() : -1;
}

int MovingColumn::rowLength(QWidget* w) const {
    if (along_ == Qt::Horizontal)
        return std::clamp(w->sizeHint().width(), w->minimumWidth(), w->maximumWidth());
    const int width = this->width() > 0 ? this->width() : w->sizeHint().width();
    int h = w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
    // A negative heightForWidth() means the widget has no preference for that width.
    if (h < 0) h = w->sizeHint().height();
    return std::clamp(h, w->minimumHeight(), w->maximumHeight());
}

void MovingColumn::setRows(const std::vector<QWidget*>& rows, Anim anim) {
    if (!isVisible()) anim = Anim::none();  // nobody would see it move
    last_ = anim;
    std::vector<std::unique_ptr<Row>> kept;
    for (QWidget* w : rows) {
        auto it = std::find_if(rows_.begin(), rows_.end(),
                               [w](const auto& r) { return r->widget == w; });
        if (it != rows_.end()) {
            kept.push_back(std::move(*it));
            rows_.erase(it);
            continue;
        }
        // A row on its way out that is listed again comes back from where it is.
        auto back = std::find_if(leaving_.begin(), leaving_.end(),
                                 [w](const auto& r) { return r->widget == w; });
        if (back != leaving_.end()) {
            Row* raw = back->get();
            // The leaving callback has to be replaced here, since it would hide and delete the
            // widget as soon as the fade back in came to rest.
            raw->in.onFrame([this, raw] { place(*raw); });
            raw->widget->setAttribute(Qt::WA_TransparentForMouseEvents, false);
            kept.push_back(std::move(*back));
            leaving_.erase(back);
            continue;
        }
        auto row = std::make_unique<Row>();
        row->widget = w;
        w->setParent(this);
        Row* raw = row.get();
        row->y.onFrame([this, raw] { place(*raw); });
        row->in.onFrame([this, raw] { place(*raw); });
        row->in.jump(anim.moves() ? 0 : 1);
        kept.push_back(std::move(row));
    }
    // What is left goes.
    for (auto& r : rows_) {
        if (!r->widget) continue;
        if (!anim.moves()) {
            r->widget->hide();
            // Deletion waits for the event loop, so a row may cause its own removal from one of
            // its signals.
            r->widget->deleteLater();
            continue;
        }
        r->widget->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        Row* raw = r.get();
        r->in.onFrame([this, raw] {
            place(*raw);
            if (raw->in.moving()) return;
            // Gone: dropped once this frame is over.
            QPointer<QWidget> w = raw->widget;
            if (w) {
                w->hide();
                w->deleteLater();
            }
        });
        r->in.to(0, anim);
        // With height 40 and spacing 8 the row heads for -48, the same spot a new row slides in
        // from.
        if (entry_ == Entry::fromTop) r->y.to(-r->height - spacing_, anim);
        leaving_.push_back(std::move(r));
    }
    rows_ = std::move(kept);
    // Rows fully gone are forgotten.
    std::erase_if(leaving_, [](const auto& r) { return !r->widget; });
    layoutRows(anim, false);
    for (auto& r : rows_) {
        // setParent() hid the new rows; they are shown after layoutRows() has given them a
        // starting position.
        if (r->widget && !r->widget->isVisible()) r->widget->show();
        place(*r);
    }
}

// Walks the rows with a running offset. With spacing 8 and heights 40, 0, 3 and 20, the rows start
// at 0, 40, 43 and 54 and the length becomes 74.
void MovingColumn::layoutRows(Anim anim, bool restJumps) {
    double y = 0;
    bool first = true;
    for (auto& r : rows_) {
        if (!r->widget) continue;
        r->height = rowLength(r->widget);
        // A row of no height (an empty list inside) takes no gap either; a shorter one than
        // the gap takes as much gap as it is tall, so a list shrinking to nothing closes up
        // without a jump.
        if (!first) y += std::min(double(spacing_), double(r->height));
        if (r->height > 0) first = false;
        if (r->fresh) {
            r->fresh = false;
            // A new row starts at its place, or above the top edge when it slides in.
            r->y.jump(entry_ == Entry::fromTop && anim.moves() ? -r->height - spacing_ : y);
            r->y.to(y, anim);
            r->in.to(1, anim);
        } else if (r->y.target() != y) {
            // When the cause is a size change, a resting row jumps, so it keeps up with a
            // neighbour that grows frame by frame; one already gliding is only given a new target.
            if (restJumps && !r->y.moving())
                r->y.jump(y);
            else
                r->y.to(y, anim);
        }
        // Catches rows that returned from leaving, whose fade still aims at 0.
        if (r->in.target() < 1) r->in.to(1, anim);
        y += r->height;
    }
    if (height_.target() != y) {
        if (restJumps && !height_.moving())
            height_.jump(y);
        else
            height_.to(y, anim);
    }
    updateGeometry();
}

void MovingColumn::place(Row& r) {
    if (!r.widget) return;
    const int at = int(std::lround(std::max(r.y.value(), -1e4)));
    if (along_ == Qt::Horizontal)
        r.widget->setGeometry(at, 0, r.height, height());
    else
        r.widget->setGeometry(0, at, width(), r.height);
    setOpacity(r.widget, std::clamp(r.in.value(), 0.0, 1.0));
}

QSize MovingColumn::sizeHint() const {
    const bool across = along_ == Qt::Horizontal;
    int thick = 0;
    for (const auto& r : rows_)
        if (r->widget) {
            const QSize s = r->widget->sizeHint();
            thick = std::max(thick, across ? s.height() : s.width());
        }
    // Uses the animated length rather than its target, rounded up so a fraction of a pixel is not
    // cut off.
    const int length = int(std::ceil(std::max(0.0, height_.value())));
    return across ? QSize(length, thick) : QSize(thick, length);
}

bool MovingColumn::event(QEvent* e) {
    // A row's size changed (its text, its own moving parts): its neighbours follow.
    if (e->type() == QEvent::LayoutRequest) {
        // A child's updateGeometry() posts this event to its parent. The list's own call goes to
        // the list's parent, so relayout here does not trigger itself.
        layoutRows(last_, true);
        for (auto& r : rows_) place(*r);
    }
    return QWidget::event(e);
}

void MovingColumn::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // A new width can change the height of wrapping rows, so the offsets are worked out again
    // before placing.
    layoutRows(last_, true);
    for (auto& r : rows_) place(*r);
    for (auto& r : leaving_) place(*r);
}

}  // namespace sv
