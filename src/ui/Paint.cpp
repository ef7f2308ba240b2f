/*
 * Builds shape paths, breaks text into lines, and paints blurred or faded layers. layer() has its
 * content drawn into an offscreen image in device pixels, blurs that image with gaussianBlur() and
 * puts it back through the caller's painter. onHelper() runs a drawing job on the global thread
 * pool while the caller waits, and oneHelperThread() limits that pool to a single thread.
 * lineBreaks() and wrapText() use the same wrap mode and minimum width, so they break the same
 * text alike.
 */
#include "ui/Paint.h"

#include <QImage>
#include <QPaintDevice>
#include <QFontMetricsF>
#include <QTextLayout>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <cmath>
#include <vector>

namespace sv::paint {

// Returns a start and length in `text` for each line.
std::vector<std::pair<int, int>> lineBreaks(const QString& text, const QFont& font, double width) {
    std::vector<std::pair<int, int>> out;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
        // The width has to be set before the line is read, as it decides where the line ends. The
        // floor of 1 covers zero and negative widths.
        l.setLineWidth(std::max(1.0, width));
        out.emplace_back(l.textStart(), l.textLength());
    }
    layout.endLayout();
    return out;
}

// d is the diameter, and ellipse() likewise takes full widths, not radii.
QPainterPath circle(QPointF c, double d) { return ellipse(c, d, d); }

QPainterPath ellipse(QPointF c, double a, double b) {
    return ellipseRect(QRectF(c.x() - a / 2, c.y() - b / 2, a, b));
}

QPainterPath ellipseRect(const QRectF& r) {
    QPainterPath path;
    path.addEllipse(r);
    return path;
}

QPainterPath roundedRect(const QRectF& r, double corner) {
    QPainterPath path;
    // Limits the corner to half the shorter side: a 40 × 10 rectangle asked for 8 gets 5. A
    // negative result becomes 0 below.
    const double c = std::min({corner, r.width() / 2, r.height() / 2});
    path.addRoundedRect(r, std::max(c, 0.0), std::max(c, 0.0));
    return path;
}

QPainterPath capsule(const QRectF& r) {
    return roundedRect(r, std::min(r.width(), r.height()) / 2);
}

QPainterPath line(QPointF a, QPointF b) {
    QPainterPath path;
    path.moveTo(a);
    path.lineTo(b);
    return path;
}

QPainterPath sparkle(QPointF c, double r, double q) {
    QPainterPath path;
    const double d = q / std::sqrt(2.0);
    path.moveTo(c.x(), c.y() - r);
    path.lineTo(c.x() + d, c.y() - d);
    path.lineTo(c.x() + r, c.y());
    path.lineTo(c.x() + d, c.y() + d);
    path.lineTo(c.x(), c.y() + r);
    path.lineTo(c.x() - d, c.y() + d);
    path.lineTo(c.x() - r, c.y());
    path.lineTo(c.x() - d, c.y() - d);
    path.closeSubpath();
    return path;
}

// Blurs in place with two one-dimensional passes, which cost far less than one square kernel. Work
// is done on premultiplied pixels, so the colour of transparent ones does not bleed into their
// neighbours; an image in another format is converted and stays so.
void gaussianBlur(QImage& img, double sigma) {
    if (sigma <= 0.05 || img.isNull()) return;
    if (img.format() != QImage::Format_ARGB32_Premultiplied)
        img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Three deviations hold nearly all of the curve's weight: sigma 2 gives radius 6 and 13
    // weights.
    const int radius = std::max(1, int(std::ceil(sigma * 3)));
    std::vector<float> kernel(2 * radius + 1);
    float sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        kernel[i + radius] = float(std::exp(-(i * i) / (2 * sigma * sigma)));
        sum += kernel[i + radius];
    }
    // Weights summing to 1 keep the overall brightness and opacity unchanged.
    for (float& k : kernel) k /= sum;
    const int w = img.width(), h = img.height();
    // Floats between the passes, so rounding to bytes happens only once, at the end.
    std::vector<float> buf(size_t(w) * h * 4);
    // Horizontal pass into buf.
    for (int y = 0; y < h; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            float a = 0, r = 0, g = 0, b = 0;
            for (int i = -radius; i <= radius; ++i) {
                const int xx = x + i;
                // Pixels past the edge count as transparent and the remaining weights are not
                // scaled up, so content touching the edge fades there. layer() adds a margin for
                // this reason.
                if (xx < 0 || xx >= w) continue;
                const QRgb px = line[xx];
                const float k = kernel[i + radius];
                a += k * qAlpha(px);
                r += k * qRed(px);
                g += k * qGreen(px);
                b += k * qBlue(px);
            }
            float* o = &buf[(size_t(y) * w + x) * 4];
            o[0] = a;
            o[1] = r;
            o[2] = g;
            o[3] = b;
        }
    }
    // Vertical pass back into the image.
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            float a = 0, r = 0, g = 0, b = 0;
            for (int i = -radius; i <= radius; ++i) {
                const int yy = y + i;
                if (yy < 0 || yy >= h) continue;
                const float* px = &buf[(size_t(yy) * w + x) * 4];
                const float k = kernel[i + radius];
                a += k * px[0];
                r += k * px[1];
                g += k * px[2];
                b += k * px[3];
            }
            auto c = [](float v) { return std::clamp(int(std::lround(v)), 0, 255); };
            const int A = c(a);
            // Premultiplied colours may not exceed their alpha; separate rounding could leave one
            // a step above it.
            line[x] = qRgba(std::min(c(r), A), std::min(c(g), A), std::min(c(b), A), A);
        }
    }
}

namespace {
// Device pixels the layer's image reaches past its bounds: the blur's three deviations, and a
// pixel either side for rounding.
int layerMargin(double sigma) { return int(std::ceil(sigma * 3)) + 2; }
}  // namespace

// How far, in the painter's units, a layer can reach past its bounds. With blur 4 at scale 2,
// sigma is 8 and the margin 26 pixels, or 13 units; this returns 13.5.
double layerReach(double blur, double scale) {
    // margin / scale, at most 3 blur + 3 / scale, and never more at a larger scale.
    return 3 * blur + 3 / scale;
}

void layer(QPainter& p, const QRectF& bounds, double blur, double opacity,
           const std::function<void(QPainter&)>& draw) {
    if (opacity <= 0 || !p.device()) return;
    // The painter's own coordinates: a child widget painted into its window carries the window
    // offset in the device transform, which the draw below would apply a second time.
    const QTransform dt = p.combinedTransform();
    // The determinant is the area factor, so its root is the length factor, also under rotation:
    // doubling both axes gives 4, hence 2. Uneven scaling yields the geometric mean.
    const double scale = std::sqrt(std::abs(dt.determinant()));
    const double sigma = blur * scale;
    const int margin = layerMargin(sigma);
    QRect dev = dt.mapRect(bounds).toAlignedRect().adjusted(-margin, -margin, margin, margin);
    const QPaintDevice* d = p.device();
    const double dpr = d->devicePixelRatioF();
    // The device area is widened by the margin too, because content just outside it can still blur
    // into view.
    const QRect deviceBounds(-margin, -margin, int(d->width() * dpr) + 2 * margin,
                             int(d->height() * dpr) + 2 * margin);
    dev &= deviceBounds;
    if (dev.isEmpty()) return;
    QImage img(dev.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be cleared before drawing.
    img.fill(Qt::transparent);
    {
        // Lives in its own block so that painting on img has ended before the blur touches the
        // pixels.
        QPainter lp(&img);
        lp.setRenderHint(QPainter::Antialiasing);
        // The shift comes after the full transform and moves the top left of `dev` to the image's
        // origin.
        lp.setTransform(dt * QTransform::fromTranslate(-dev.x(), -dev.y()));
        draw(lp);
    }
    gaussianBlur(img, sigma);
    // Set only now: the drawing above works in raw pixels, with the ratio already part of dt.
    img.setDevicePixelRatio(dpr);
    p.save();
    p.resetTransform();
    p.setOpacity(p.opacity() * opacity);
    // With the transform reset, positions are in device-independent units: at ratio 2, pixel 100
    // is drawn at 50, and image pixels land one to one.
    p.drawImage(QPointF(dev.x() / dpr, dev.y() / dpr), img);
    p.restore();
}

void oneHelperThread() { QThreadPool::globalInstance()->setMaxThreadCount(1); }

// Returns only once `draw` has run, which is why the job may capture locals by reference.
void onHelper(const std::function<void()>& draw) {
    QThreadPool* pool = QThreadPool::globalInstance();
    // Already on a pool thread, the job runs directly: with a single thread, queueing it and
    // waiting would block forever.
    if (pool->contains(QThread::currentThread())) {
        draw();
        return;
    }
    QSemaphore done;
    pool->start([&] {
        draw();
        done.release();
    });
    done.acquire();
}

// Lays out the text, draws it at `at` if there is a painter, and returns its height; a null
// painter only measures.
double wrapText(const QString& text, const QFont& font, double width, double extra, QPainter* p,
                QPointF at) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    const double lineHeight = QFontMetricsF(font).height();
    int count = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1.0, width));
        // The extra gap goes between lines, not before the first: three lines of 20 with an extra
        // of 4 give 68.
        if (count++) y += extra;
        line.setPosition(QPointF(0, y));
        y += lineHeight;
    }
    layout.endLayout();
    if (p) layout.draw(p, at);
    return y;
}

}  // namespace sv::paint
