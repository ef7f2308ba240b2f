/*
 * Measures and draws a title with an optional smaller line above it. Both rectangles come from
 * font metrics at call time, and sizeHint() and paintEvent() use the same ones, so the space asked
 * for matches what is drawn.
 */
#include "panel/PageTitle.h"

#include "ui/Ink.h"
#include "ui/Theme.h"

#include <QFontMetricsF>
#include <QPainter>

namespace sv {

namespace {
QFont subtitleFont() { return Theme::system(13, QFont::DemiBold); }
QFont titleFont() { return Theme::rounded(32, QFont::Bold); }
constexpr double kGap = 4;
constexpr double kBottom = 4;
}  // namespace

PageTitle::PageTitle(QString title, std::optional<QString> subtitle, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), subtitle_(std::move(subtitle)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PageTitle::setSubtitle(std::optional<QString> s) {
    subtitle_ = std::move(s);
    // A subtitle that comes or goes changes the height, so the layout is told as well as the
    // painter.
    updateGeometry();
    update();
}

QRectF PageTitle::subtitleRect() const {
    if (!subtitle_) return {};
    const QFontMetricsF fm(subtitleFont());
    return QRectF(0, 0, fm.horizontalAdvance(*subtitle_), fm.height());
}

QRectF PageTitle::titleRect() const {
    const QFontMetricsF fm(titleFont());
    const QRectF sub = subtitleRect();
    // A subtitle 16 high puts the title at 16 + 4 = 20; without one it starts at 0.
    const double top = subtitle_ ? sub.bottom() + kGap : 0;
    return QRectF(0, top, fm.horizontalAdvance(title_), fm.height());
}

QSize PageTitle::sizeHint() const {
    const QRectF t = titleRect();
    const double w = std::max(t.width(), subtitleRect().width());
    // Rounded up, as a dropped fraction would cut the text.
    return QSize(int(std::ceil(w)), int(std::ceil(t.bottom() + kBottom)));
}

void PageTitle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (subtitle_) {
        p.setFont(subtitleFont());
        p.setPen(Ink::sub());
        p.drawText(subtitleRect().adjusted(0, 0, width(), 0), Qt::AlignLeft | Qt::AlignVCenter,
                   *subtitle_);
    }
    p.setFont(titleFont());
    p.setPen(Qt::white);
    p.drawText(titleRect().adjusted(0, 0, width(), 0), Qt::AlignLeft | Qt::AlignVCenter, title_);
}

}  // namespace sv
