/*
 * Paints one decoration layer on a transparent widget through PillDecor::draw, always relative to
 * capsuleRect.
 */
#include "character/PillDecorView.h"

#include "character/PillDecor.h"

#include <QPainter>

namespace sv {

PillDecorView::PillDecorView(PillLook look, QSizeF size, bool front, QWidget* parent)
    : QWidget(parent), look_(look), size_(size), front_(front) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(sizeHint());
}

QSize PillDecorView::sizeHint() const {
    // 16 is 8 per side and 34 is 30 above plus 4 below, matching PillDecor's margins.
    return QSizeF(size_.width() + 16, size_.height() + 34).toSize();
}

void PillDecorView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    PillDecor::draw(p, look_, capsuleRect(), front_);
}

}  // namespace sv
