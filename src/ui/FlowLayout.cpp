/*
 * Wraps children into rows in two passes that share one breaking rule: fit() adds up the height
 * for a width, and place() produces the frames. The size queries go through idealSizes(), and
 * setGeometry() gathers the same visible children before it places them. Both passes have to see
 * the same sizes and spacing, or the height reserved would not match the rows laid out.
 */
#include "ui/FlowLayout.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

namespace sv {

FlowLayout::FlowLayout(QWidget* parent, double spacing) : QLayout(parent), spacing_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

// takeAt() returns null once the list is empty, which ends the loop. The items belong to the
// layout; their widgets do not.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

QSizeF FlowLayout::fit(const std::vector<QSizeF>& sizes, std::optional<double> width,
                       double spacing) {
    const double w = width.value_or(kUnboundedWidth);
    double x = 0, y = 0, h = 0;
    for (const QSizeF& s : sizes) {
        // The first child of a row never wraps, however wide. At width 100 and spacing 8, children
        // 50x20, 40x30 and 30x10 put two in the first row (58 + 40 = 98) and one in the second,
        // giving a height of 30 + 8 + 10 = 48.
        if (x > 0 && x + s.width() > w) {
            y += h + spacing;
            x = 0;
            h = 0;
        }
        x += s.width() + spacing;
        h = std::max(h, s.height());
    }
    return {w, y + h};
}

std::vector<QRectF> FlowLayout::place(const std::vector<QSizeF>& sizes, const QRectF& bounds,
                                      double spacing) {
    std::vector<QRectF> out;
    out.reserve(sizes.size());
    double x = bounds.left(), y = bounds.top(), h = 0;
    for (const QSizeF& s : sizes) {
        // Has to break exactly where fit() does, so change both together.
        if (x > bounds.left() && x + s.width() > bounds.right()) {
            x = bounds.left();
            y += h + spacing;
            h = 0;
        }
        out.emplace_back(QPointF(x, y), s);
        x += s.width() + spacing;
        h = std::max(h, s.height());
    }
    return out;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

std::vector<QSizeF> FlowLayout::idealSizes() const {
    std::vector<QSizeF> out;
    for (QLayoutItem* item : items_) {
        // A hidden child takes no room.
        if (item->isEmpty()) continue;
        out.emplace_back(item->sizeHint());
    }
    return out;
}

int FlowLayout::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    // A width smaller than the margins counts as 0, which gives each child its own row.
    const double inner = std::max(0, width - m.left() - m.right());
    return int(std::ceil(fit(idealSizes(), inner, spacing_).height())) + m.top() + m.bottom();
}

QSize FlowLayout::sizeHint() const {
    const QMargins m = contentsMargins();
    const QSizeF s = fit(idealSizes(), std::nullopt, spacing_);
    return {int(std::ceil(s.width())) + m.left() + m.right(),
            int(std::ceil(s.height())) + m.top() + m.bottom()};
}

QSize FlowLayout::minimumSize() const {
    // As narrow as its widest child, so a window can shrink until rows hold one child each.
    const QMargins m = contentsMargins();
    double w = 0;
    for (const QSizeF& s : idealSizes()) w = std::max(w, s.width());
    // The height is left at 0 because it depends on the width and comes from heightForWidth().
    return {int(std::ceil(w)) + m.left() + m.right(), 0};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    // Converted to QRectF first, because QRect::right() is one less than left plus width and would
    // wrap a row that fits exactly.
    const QRectF inner = QRectF(rect).marginsRemoved(QMarginsF(contentsMargins()));
    std::vector<QLayoutItem*> shown;
    std::vector<QSizeF> sizes;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        shown.push_back(item);
        sizes.emplace_back(item->sizeHint());
    }
    const std::vector<QRectF> frames = place(sizes, inner, spacing_);
    // place() returns one frame per size in the same order, so one index serves both lists.
    for (size_t i = 0; i < shown.size(); ++i) shown[i]->setGeometry(frames[i].toRect());
}

}  // namespace sv
