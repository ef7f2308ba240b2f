#pragma once
// Small drawing helpers the character's drawings share: shapes by centre and size, blurred
// and composited layers, the four-point sparkle.
#include "system/Math.h"

#include <QPainter>
#include <QPainterPath>
#include <functional>
#include <utility>
#include <vector>

class QFont;
class QString;

namespace sv::paint {

inline double smoothstep(double x) { return x * x * (3 - 2 * x); }
using ::sv::clamp;  // limits to lo…hi; a value that is not a number gives lo

// The ellipse inscribed in the square of side d centred at c.
QPainterPath circle(QPointF c, double d);
// The ellipse inscribed in the a × b rectangle centred at c.
QPainterPath ellipse(QPointF c, double a, double b);
QPainterPath ellipseRect(const QRectF& r);
QPainterPath roundedRect(const QRectF& r, double corner);
// A rounded rectangle whose ends are half circles.
QPainterPath capsule(const QRectF& r);
QPainterPath line(QPointF a, QPointF b);
// Four outer corners at distance r (up, right, down, left) and four inner ones on the
// diagonals at distance q.
QPainterPath sparkle(QPointF c, double r, double q);

// Where one paragraph breaks into lines no wider than `width`: at word boundaries, anywhere
// inside a word longer than the width. Each line as its start and length in `text`.
std::vector<std::pair<int, int>> lineBreaks(const QString& text, const QFont& font, double width);

// Wraps `text` into `width` the same way, `extra` points between lines; returns the height and
// draws it at `at` when given a painter.
double wrapText(const QString& text, const QFont& font, double width, double extra,
                QPainter* p = nullptr, QPointF at = {});

// Paints `draw` into a separate layer covering `bounds` (in the painter's current
// coordinates), blurs it by a Gaussian of `blur` points and composites it at `opacity`.
// The layer starts transparent, so `draw` may erase with CompositionMode_DestinationOut.
void layer(QPainter& p, const QRectF& bounds, double blur, double opacity,
           const std::function<void(QPainter&)>& draw);
// How far past its bounds such a layer may draw (its blur), in the painter's units, when it is
// painted at `scale` device pixels per unit or more.
double layerReach(double blur, double scale = 1);

// A separable Gaussian blur of a premultiplied image (sigma in pixels), in place.
void gaussianBlur(QImage& image, double sigma);

// Qt's raster painter hands every large fill and image conversion to the global thread pool,
// split in pieces, and waits for them: for small windows painted beside the camera's work the
// wake-ups cost more CPU than the parallel pieces save (a stretching session drew at half the
// CPU on one helper). Keeps the pool to one thread; call once the application object exists.
void oneHelperThread();

// Runs `draw` on that helper and waits for it. Painting there, Qt splits nothing further:
// a drawing of many large fills (the demonstrator figure) pays one hand-off for the whole
// instead of one for each fill. `draw` may paint only into its own images.
void onHelper(const std::function<void()>& draw);

}  // namespace sv::paint
