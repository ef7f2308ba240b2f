#include "ui/Shadow.h"

#include <QPainter>
#include <QPaintDevice>
#include <QPixmap>

// Qt Widgets' own blur, the one its drop shadow uses (exported, not in a public header): the
// shadow made here is the same picture as Qt's effect draws.
Q_DECL_IMPORT void qt_blurImage(QPainter* p, QImage& blurImage, qreal radius, bool quality,
                                bool alphaOnly, int transposed = 0);

namespace sv {

StillShadow::StillShadow(QColor color, double blurRadius, QPointF offset, QObject* parent)
    : QGraphicsEffect(parent), color_(color), blur_(blurRadius), offset_(offset) {}

QRectF StillShadow::boundingRectFor(const QRectF& rect) const {
    return rect.united(rect.translated(offset_).adjusted(-blur_, -blur_, blur_, blur_));
}

void StillShadow::draw(QPainter* painter) {
    const QSize size = sourceBoundingRect(Qt::LogicalCoordinates).size().toSize();
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    if (shadow_.isNull() || size != madeFor_ || dpr != madeAt_) {
        // The widget's picture, padded to where the shadow reaches, in its own coordinates.
        QPoint at;
        const QPixmap picture = sourcePixmap(Qt::LogicalCoordinates, &at, PadToEffectiveBoundingRect);
        if (picture.isNull()) return;
        QImage moved(picture.size(), QImage::Format_ARGB32_Premultiplied);
        moved.setDevicePixelRatio(picture.devicePixelRatio());
        moved.fill(0);
        QPainter mp(&moved);
        mp.setCompositionMode(QPainter::CompositionMode_Source);
        mp.drawPixmap(offset_, picture);
        mp.end();
        QImage blurred(moved.size(), QImage::Format_ARGB32_Premultiplied);
        blurred.setDevicePixelRatio(moved.devicePixelRatio());
        blurred.fill(0);
        QPainter bp(&blurred);
        qt_blurImage(&bp, moved, blur_, false, true);
        bp.end();
        QPainter cp(&blurred);
        cp.setCompositionMode(QPainter::CompositionMode_SourceIn);
        cp.fillRect(blurred.rect(), color_);
        cp.end();
        shadow_ = std::move(blurred);
        shadowAt_ = at;
        madeFor_ = size;
        madeAt_ = dpr;
        ++made_;
    }
    painter->drawImage(shadowAt_, shadow_);
    // Only the part being repainted is drawn, straight onto the painter.
    drawSource(painter);
}

}  // namespace sv
