/*
 * Draws the tray character as a one-colour silhouette with the eyes cut out of it. The shapes are
 * laid out on a 20 × 18 design canvas with y growing downwards; image() maps that canvas onto the
 * requested pixels, fills the body bar and the path from earsPath(), then erases the eyes. icon()
 * repeats this for a list of square sizes. Nothing is kept between calls, so each image follows
 * from its arguments alone.
 */
#include "character/StatusIcon.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include "ui/Paint.h"

namespace sv {

namespace {

QPainterPath triangle(QPointF a, QPointF b, QPointF c) {
    QPainterPath p;
    p.moveTo(a);
    p.lineTo(b);
    p.lineTo(c);
    p.closeSubpath();
    return p;
}
QPainterPath oval(double x, double y, double w, double h) {
    return paint::ellipseRect(QRectF(x, y, w, h));
}
QPainterPath rounded(double x, double y, double w, double h, double r) {
    return paint::roundedRect(QRectF(x, y, w, h), r);
}

// Each shape reaches below y = 7, the top edge of the body bar in image(), so ears and body join
// without a gap. Keep that overlap when changing coordinates.
QPainterPath earsPath(PillEars ears) {
    QPainterPath p;
    switch (ears) {
        case PillEars::cat:
            p.addPath(triangle({2.6, 8.5}, {5, 2.2}, {8.6, 8.5}));
            p.addPath(triangle({11.4, 8.5}, {15, 2.2}, {17.4, 8.5}));
            break;
        case PillEars::bear:
            p.addPath(oval(2.9, 4.4, 5.4, 5.4));
            p.addPath(oval(11.7, 4.4, 5.4, 5.4));
            break;
        case PillEars::bunny:
            p.addPath(rounded(4.1, 0.8, 3, 8, 1.5));
            p.addPath(rounded(12.9, 0.8, 3, 8, 1.5));
            break;
        case PillEars::mouse:
            p.addPath(oval(1.5, 3.6, 6.6, 6.6));
            p.addPath(oval(11.9, 3.6, 6.6, 6.6));
            break;
        case PillEars::hamster:
            p.addPath(oval(2.2, 5.4, 4, 4));
            p.addPath(oval(13.8, 5.4, 4, 4));
            break;
        case PillEars::koala:
            p.addPath(oval(0.5, 3.4, 7, 6.4));
            p.addPath(oval(12.5, 3.4, 7, 6.4));
            break;
        case PillEars::dog:
            p.addPath(rounded(1.3, 6, 3.4, 7, 1.7));
            p.addPath(rounded(15.3, 6, 3.4, 7, 1.7));
            break;
        case PillEars::fox:
            p.addPath(triangle({2.9, 8.5}, {4.4, 1.2}, {8.3, 8.5}));
            p.addPath(triangle({11.7, 8.5}, {15.6, 1.2}, {17.1, 8.5}));
            break;
        case PillEars::horns:
            p.addPath(triangle({3.8, 8}, {4.1, 3.6}, {7.4, 8}));
            p.addPath(triangle({12.6, 8}, {15.9, 3.6}, {16.2, 8}));
            break;
        case PillEars::antenna:
            p.addRect(QRectF(9.4, 3, 1.2, 4.5));
            p.addPath(oval(8.2, 0.6, 3.6, 3.6));
            break;
        case PillEars::unicorn:
            p.addPath(triangle({8.4, 7.5}, {10, 0.4}, {11.6, 7.5}));
            break;
        case PillEars::antlers:
        case PillEars::none:
            break;
    }
    // Subpaths may overlap: the antenna's ball ends at y = 4.2 while its stem starts at 3. Under
    // the default odd-even rule that shared area would become a hole.
    p.setFillRule(Qt::WindingFill);
    return p;
}

}  // namespace

QColor StatusIcon::defaultColor() {
    // A palette needs the application object; without one the colour is plain black.
    if (qGuiApp) return QGuiApplication::palette().color(QPalette::WindowText);
    return Qt::black;
}

QImage StatusIcon::image(Eyes eyes, PillEars ears, const QColor& color, QSize size) {
    // An empty size gives a null image, before a painter is opened on it.
    if (size.width() <= 0 || size.height() <= 0) return QImage();
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The smaller ratio keeps the whole canvas visible. For 22 × 22 it is min(1.1, 1.22) = 1.1:
    // the drawing is 22 × 19.8 and moves down by 1.1.
    const double scale = std::min(size.width() / kWidth, size.height() / kHeight);
    p.translate((size.width() - kWidth * scale) / 2, (size.height() - kHeight * scale) / 2);
    p.scale(scale, scale);
    QColor solid = color;
    // Body and ears are two overlapping fills, so a translucent colour would show a darker seam
    // where they meet.
    solid.setAlphaF(1);
    p.fillPath(rounded(1.5, 7, 17, 10, 5), solid);
    p.fillPath(earsPath(ears), solid);

    QRectF left, right;
    switch (eyes) {
        case Eyes::open:
            left = {5, 9.6, 2.8, 4.2};
            right = {12.2, 9.6, 2.8, 4.2};
            break;
        case Eyes::looking:
            left = {6.3, 9.6, 2.8, 4.2};
            right = {13.5, 9.6, 2.8, 4.2};
            break;
        case Eyes::closed:
            left = {4.6, 11.6, 3.6, 1.3};
            right = {11.8, 11.6, 3.6, 1.3};
            break;
    }
    // Clear mode sets the covered pixels to transparent whatever the brush colour, so the black
    // below never shows. It has to follow the body fill, which would otherwise cover the holes.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.fillPath(rounded(left.x(), left.y(), left.width(), left.height(), 1.1), Qt::black);
    p.fillPath(rounded(right.x(), right.y(), right.width(), right.height(), 1.1), Qt::black);
    return img;
}

QIcon StatusIcon::icon(Eyes eyes, PillEars ears, const QColor& color) {
    QIcon out;
    for (int h : {16, 18, 22, 24, 32, 48, 64})
        out.addPixmap(QPixmap::fromImage(image(eyes, ears, color, QSize(h, h))));
    return out;
}

}  // namespace sv
