/*
 * Lays out and paints stacked bars with a value scale on the right, and shows a floating card for
 * the hovered category. layout() turns data, style and widget size into rectangles; painting, hit
 * testing and card placement work from such a Layout, so they agree on where a category is. Mouse
 * moves go through setHover(), which repaints, updates the card and then calls onHover. New data,
 * a new style, a resize or a show asks for the card again, since each can move or change it.
 */
#include "ui/BarChart.h"

#include "system/Math.h"
#include "ui/Floater.h"
#include "ui/Paint.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace sv {

namespace {

double valueOf(const BarChartData& d, size_t i, size_t s) {
    // Rows may be shorter than the category or series list: a missing value counts as 0, as does a
    // negative, NaN or infinite one, so a stack never shrinks from one series to the next.
    if (i >= d.values.size() || s >= d.values[i].size()) return 0;
    const double v = d.values[i][s];
    return std::isfinite(v) && v > 0 ? v : 0;
}

QString shortest(double v) { return QString::number(v, 'g', 6); }

bool anyAnnotation(const BarChartData& d) {
    return std::any_of(d.annotations.begin(), d.annotations.end(),
                       [](const QString& s) { return !s.isEmpty(); });
}

}  // namespace

// Tooltip card ----------------------------------------------------------------------------------

QSizeF ChartTip::size() const {
    double w = 0, h = 0;
    for (size_t k = 0; k < lines.size(); ++k) {
        const QFontMetricsF fm(lines[k].font);
        w = std::max(w, fm.horizontalAdvance(lines[k].text));
        h += fm.height() + (k ? spacing : 0);
    }
    return {std::ceil(w + padding.left() + padding.right()),
            std::ceil(h + padding.top() + padding.bottom())};
}

void ChartTip::paint(QPainter& p, const QRectF& rect) const {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPath(paint::roundedRect(rect, corner));
    double y = rect.top() + padding.top();
    for (const Line& line : lines) {
        const QFontMetricsF fm(line.font);
        p.setFont(line.font);
        p.setPen(line.color);
        p.drawText(QRectF(rect.left() + padding.left(), y, rect.width(), fm.height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line.text);
        y += fm.height() + spacing;
    }
    p.restore();
}

// Geometry --------------------------------------------------------------------------------------

BarChart::Scale BarChart::autoScale(double largest) {
    // Zero, negative, NaN and infinite input all become 1, as the logarithm below needs a finite
    // positive number.
    if (!(largest > 0) || !std::isfinite(largest)) largest = 1;
    const double raw = largest / 4;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    const double r = raw / mag;
    // Rounds a quarter of the largest value up to 1, 2, 2.5, 5 or 10 times a power of ten. For
    // 120: raw 30, mag 10, r 3, so step 50, three steps and a top of 150. For 7: raw 1.75, step 2,
    // four steps, top 8.
    const double step = (r <= 1 ? 1 : r <= 2 ? 2 : r <= 2.5 ? 2.5 : r <= 5 ? 5 : 10) * mag;
    Scale s;
    // The 1e-9 keeps a quotient that rounding left just above a whole number from adding an empty
    // step.
    const int steps = std::max(1, int(std::ceil(largest / step - 1e-9)));
    s.top = steps * step;
    for (int k = 0; k <= steps; ++k) s.ticks.push_back(k * step);
    return s;
}

BarChart::Layout BarChart::layout(const QSizeF& size, const BarChartData& data,
                                  const BarChartStyle& style) {
    Layout l;
    const size_t n = data.categories.size();
    double largest = 0;
    for (size_t i = 0; i < n; ++i) {
        double total = 0;
        for (size_t s = 0; s < data.series.size(); ++s) total += valueOf(data, i, s);
        largest = std::max(largest, total);
    }
    if (style.yMax && std::isfinite(*style.yMax) && *style.yMax > 0) {
        l.scale.top = *style.yMax;
        l.scale.ticks = autoScale(*style.yMax).ticks;
    } else {
        l.scale = autoScale(largest);
    }
    if (!style.yTicks.empty()) {
        l.scale.ticks.clear();
        for (double t : style.yTicks)
            if (std::isfinite(t) && t >= 0 && t <= l.scale.top) l.scale.ticks.push_back(t);
    }

    const QFontMetricsF axis(style.axisFont);
    double labelWidth = 0;
    for (double t : l.scale.ticks)
        labelWidth = std::max(labelWidth,
                              axis.horizontalAdvance(style.yLabel ? style.yLabel(t) : shortest(t)));
    const double yAxis = labelWidth > 0 ? labelWidth + 8 : 0;
    // Room above the plot for an annotation over a full-height bar, or else for the upper half of
    // the top value label, which is centred on its grid line.
    const double top =
        anyAnnotation(data) ? QFontMetricsF(style.annotationFont).height() + 4 : axis.height() / 2;
    const double labelRow = axis.height() + 6;
    const double legendRow = style.legend && !data.series.empty() ? axis.height() + 10 : 0;
    l.plot = QRectF(0, top, std::max(0.0, size.width() - yAxis),
                    std::max(0.0, size.height() - top - labelRow - legendRow));
    if (legendRow > 0)
        l.legend = QRectF(0, size.height() - legendRow + 4, l.plot.width(), legendRow - 4);
    // With no categories the scale and plot are still filled in for the grid; going on would
    // divide by zero.
    if (n == 0) return l;

    l.band = l.plot.width() / double(n);
    const auto yOf = [&](double v) {
        // Clamped, so a stack past the top flattens: with top 8, values 5 and 6 draw from 0 to 5
        // and from 5 to 8, and a further series gets zero height.
        return l.plot.bottom() - l.plot.height() * std::min(v, l.scale.top) / l.scale.top;
    };
    const double w = l.band * clamp(style.barWidth, 0.0, 1.0);
    for (size_t i = 0; i < n; ++i) {
        const double cx = l.plot.left() + l.band * (double(i) + 0.5);
        std::vector<QRectF> stack;
        double base = 0;
        for (size_t s = 0; s < data.series.size(); ++s) {
            const double v = valueOf(data, i, s);
            const double y0 = yOf(base), y1 = yOf(base + v);
            stack.emplace_back(cx - w / 2, y1, w, y0 - y1);
            base += v;
        }
        l.bars.push_back(std::move(stack));
        l.labels.emplace_back(cx - l.band / 2, l.plot.bottom() + 3, l.band, axis.height());
    }
    return l;
}

std::optional<int> BarChart::categoryAt(const Layout& l, int count, double x) {
    if (count <= 0 || !(l.band > 0) || !std::isfinite(x)) return std::nullopt;
    const double rel = x - l.plot.left();
    if (rel < 0 || rel >= l.plot.width()) return std::nullopt;
    // With a plot 300 wide and 6 categories the band is 50, so x 120 gives 2. The min catches a
    // quotient rounded up to count at the right edge.
    return std::min(count - 1, int(rel / l.band));
}

QRectF BarChart::tooltipPlacement(const QSizeF& tip, double centreX, double plotTop, double width) {
    const double pw = tip.width();
    // Centres the card on the bar but keeps it within the width: for a card 80 wide in 200, centre
    // 10 gives left 0 and centre 190 gives left 120. A card wider than the chart ends at the right
    // edge and sticks out on the left.
    const double left = std::min(width - pw / 2, std::max(centreX, pw / 2)) - pw / 2;
    return QRectF(left, plotTop - tip.height(), pw, tip.height());
}

double BarChart::opacityFor(int i, std::optional<int> hover, double dimmed,
                            const std::function<bool(int, std::optional<int>)>& emphasised) {
    const bool full = emphasised ? emphasised(i, hover) : (!hover || *hover == i);
    return full ? 1.0 : dimmed;
}

// The view --------------------------------------------------------------------------------------

BarChart::BarChart(QWidget* parent) : QWidget(parent) {
    // Without tracking, move events come only while a button is held.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
}

BarChart::~BarChart() { delete tip_.data(); }

void BarChart::setData(BarChartData data) {
    data_ = std::move(data);
    // An index still in range stays hovered, though it may now stand for another category; the
    // card is asked for again below.
    const bool lost = hover_ && *hover_ >= int(data_.categories.size());
    if (lost) hover_.reset();
    update();
    showTip();
    // Told last, so a callback that reads the chart sees the new data and the cleared hover.
    if (lost && onHover) onHover(hover_);
}

void BarChart::setStyle(BarChartStyle style) {
    style_ = std::move(style);
    update();
    showTip();
}

void BarChart::setHover(std::optional<int> index) {
    if (index && (*index < 0 || *index >= int(data_.categories.size()))) index.reset();
    // Mouse moves within one band end here, without a repaint or another onHover call.
    if (index == hover_) return;
    hover_ = index;
    update();
    showTip();
    if (onHover) onHover(hover_);
}

double BarChart::barOpacity(int i) const {
    if (emphasis) {
        const double e = std::clamp(emphasis(i, hover_), 0.0, 1.0);
        // Blends between dimmed and full: with dimmed 0.4, emphasis 0.5 gives 0.4 + 0.6 * 0.5 =
        // 0.7. This graded rule wins over emphasised when both are set.
        return style_.dimmed + (1 - style_.dimmed) * e;
    }
    return opacityFor(i, hover_, style_.dimmed, emphasised);
}

QRectF BarChart::tooltipRect() const { return tip_ ? tip_->rectInAnchor() : QRectF(); }

void BarChart::showTip() {
    std::optional<ChartTip> tip;
    if (hover_ && tooltip && isVisible()) tip = tooltip(*hover_);
    if (!tip) {
        if (tip_) tip_->dismiss();
        return;
    }
    const Layout l = currentLayout();
    const double cx = l.plot.left() + l.band * (*hover_ + 0.5);
    const QRectF at = tooltipPlacement(tip->size(), cx, l.plot.top(), width());
    if (!tip_) tip_ = new Floater(this);
    // The card paints from its own copy of the tip, since the local one is gone once this method
    // returns.
    tip_->present(at, [t = *tip](QPainter& p, const QRectF& card) { t.paint(p, card); });
}

void BarChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Layout l = currentLayout();

    // Grid lines and value marks.
    const QFontMetricsF axis(style_.axisFont);
    p.setFont(style_.axisFont);
    for (double t : l.scale.ticks) {
        const double y = l.plot.bottom() - l.plot.height() * t / l.scale.top;
        p.setPen(QPen(style_.grid, 1));
        p.drawLine(QPointF(l.plot.left(), y), QPointF(l.plot.right(), y));
        p.setPen(style_.axisColor);
        p.drawText(QRectF(l.plot.right() + 6, y - axis.height() / 2, width(), axis.height()),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   style_.yLabel ? style_.yLabel(t) : shortest(t));
    }

    // Bars, their texts and the category labels.
    for (size_t i = 0; i < l.bars.size(); ++i) {
        p.setOpacity(barOpacity(int(i)));
        for (size_t s = 0; s < l.bars[i].size(); ++s) {
            const QRectF r = l.bars[i][s];
            if (r.height() <= 0 || r.width() <= 0) continue;
            const auto& series = data_.series[s];
            QLinearGradient g(r.bottomLeft(), r.topLeft());
            g.setColorAt(0, series.bottom);
            g.setColorAt(1, series.top);
            p.setPen(Qt::NoPen);
            p.setBrush(g);
            const double corner = std::min({style_.corner, r.width() / 2, r.height() / 2});
            p.drawPath(paint::roundedRect(r, corner));
        }
        p.setOpacity(1);
        if (i < data_.annotations.size() && !data_.annotations[i].isEmpty() && !l.bars[i].empty()) {
            // The last series' rectangle marks the top of the whole stack even when its own value
            // is 0, as layout() places it at the running total.
            const double top = l.bars[i].back().top();
            const QFontMetricsF fm(style_.annotationFont);
            p.setFont(style_.annotationFont);
            p.setPen(style_.annotationColor);
            p.drawText(QRectF(l.labels[i].left(), top - 2 - fm.height(), l.band, fm.height()),
                       Qt::AlignCenter, data_.annotations[i]);
        }
        const QString label = style_.xLabel ? style_.xLabel(int(i)) : data_.categories[i];
        if (!label.isEmpty()) {
            p.setFont(style_.axisFont);
            p.setPen(style_.axisColor);
            p.drawText(l.labels[i], Qt::AlignHCenter | Qt::AlignTop, label);
        }
    }

    // Legend: a dot and the name of each series.
    if (!l.legend.isEmpty()) {
        double x = l.legend.left();
        p.setFont(style_.axisFont);
        for (const auto& s : data_.series) {
            const double cy = l.legend.center().y();
            p.setPen(Qt::NoPen);
            p.setBrush(s.bottom);
            p.drawEllipse(QPointF(x + 4, cy), 4, 4);
            p.setPen(style_.axisColor);
            const double tw = axis.horizontalAdvance(s.name);
            p.drawText(QRectF(x + 12, l.legend.top(), tw + 2, l.legend.height()),
                       Qt::AlignLeft | Qt::AlignVCenter, s.name);
            x += 12 + tw + 14;
        }
    }
}

void BarChart::mouseMoveEvent(QMouseEvent* e) {
    // Only x counts, so the pointer may be above a short bar or over the labels and still select
    // its category.
    setHover(categoryAt(currentLayout(), int(data_.categories.size()), e->position().x()));
}

void BarChart::mousePressEvent(QMouseEvent* e) {
    const auto i = categoryAt(currentLayout(), int(data_.categories.size()), e->position().x());
    if (i && onClick) onClick(*i);
}

void BarChart::leaveEvent(QEvent*) { setHover(std::nullopt); }

void BarChart::resizeEvent(QResizeEvent*) { showTip(); }

// A hover set while the chart was hidden got no card, so it is asked for now.
void BarChart::showEvent(QShowEvent*) { showTip(); }

void BarChart::hideEvent(QHideEvent*) {
    if (tip_) tip_->dismiss();
}

}  // namespace sv
