#pragma once
// A categorical bar chart painted with QPainter: one band per category, one bar per band
// (stacked segments when there are several series), a value axis with grid lines on the
// trailing side, category labels below, an optional legend and optional texts above bars.
// Pointing at the chart picks the category under the pointer by its horizontal position
// alone; the chart then dims the other bars (by an injected rule) and shows an injected
// tooltip above the plot, kept inside the chart's width. The geometry lives in pure functions
// so callers and tests can ask where things are without painting.
#include "ui/Theme.h"

#include <QColor>
#include <QFont>
#include <QMarginsF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

namespace sv {

class Floater;

struct BarChartData {
    // A series' fill: a vertical gradient over each bar, bottom to top (equal colours: solid).
    struct Series {
        QString name;
        QColor bottom;
        QColor top;
    };
    std::vector<Series> series;       // stacking order, lowest first
    std::vector<QString> categories;  // left to right
    // values[i][s]: category i, series s. Missing, negative or non-finite values draw nothing.
    std::vector<std::vector<double>> values;
    // Text centred above category i's bar; missing or empty: none.
    std::vector<QString> annotations;
};

struct BarChartStyle {
    double corner = 6;      // bar corner radius
    double barWidth = 0.6;  // share of the category band
    double dimmed = 0.45;   // opacity of bars that are not emphasised
    QColor grid = QColor::fromRgbF(1, 1, 1, 0.08f);
    QFont axisFont = Theme::system(10);
    QColor axisColor = Theme::secondaryLabel();
    QFont annotationFont = Theme::system(10, QFont::DemiBold);
    QColor annotationColor = QColor::fromRgbF(1, 1, 1, 0.58f);
    // A fixed top of the value scale; none: a round number above the largest bar.
    std::optional<double> yMax;
    // Fixed value marks; empty: automatic marks for the scale.
    std::vector<double> yTicks;
    // A value mark's text; unset: the number in its shortest form.
    std::function<QString(double)> yLabel;
    // Category i's axis text; unset: the category itself. An empty text leaves no label.
    std::function<QString(int)> xLabel;
    bool legend = false;  // a row of the series' colours and names under the axis
};

// A tooltip card: lines of text on a rounded, filled rectangle.
struct ChartTip {
    struct Line {
        QString text;
        QFont font;
        QColor color = Qt::white;
    };
    std::vector<Line> lines;
    QColor fill = QColor(0x2A, 0x2F, 0x38);
    double corner = 10;
    QMarginsF padding{10, 7, 10, 7};
    double spacing = 3;

    QSizeF size() const;
    void paint(QPainter& p, const QRectF& rect) const;
};

class BarChart : public QWidget {
    Q_OBJECT
public:
    struct Scale {
        double top = 1;             // the value at the plot's top edge
        std::vector<double> ticks;  // value marks, lowest first
    };
    struct Layout {
        QRectF plot;      // the bars' area
        double band = 0;  // width of one category's band
        Scale scale;
        std::vector<std::vector<QRectF>> bars;  // bars[i][s]: category i's segment of series s
        std::vector<QRectF> labels;             // category i's axis label box
        QRectF legend;                          // empty without a legend
    };

    explicit BarChart(QWidget* parent = nullptr);
    ~BarChart() override;

    void setData(BarChartData data);
    const BarChartData& data() const { return data_; }
    void setStyle(BarChartStyle style);
    const BarChartStyle& style() const { return style_; }

    // The category under the pointer; none while the pointer is away.
    std::optional<int> hover() const { return hover_; }
    // Sets the hovered category as the pointer would (an index outside the data is none).
    void setHover(std::optional<int> index);

    // Whether category i's bar is drawn at full opacity; unset: when nothing is hovered or i
    // is the hovered category.
    std::function<bool(int i, std::optional<int> hover)> emphasised;
    // How far category i's bar is lifted from dimmed toward full opacity, 0…1 (a selection that
    // moves from bar to bar); when set it replaces `emphasised`.
    std::function<double(int i, std::optional<int> hover)> emphasis;
    // The tooltip of category i; unset or none: no tooltip.
    std::function<std::optional<ChartTip>(int i)> tooltip;
    // The hovered category changed / a category was clicked.
    std::function<void(std::optional<int>)> onHover;
    std::function<void(int)> onClick;

    Layout currentLayout() const { return layout(size(), data_, style_); }
    // Category i's bar opacity now.
    double barOpacity(int i) const;
    // Where the tooltip stands now, in the chart's coordinates (empty when none shows).
    QRectF tooltipRect() const;

    // --- The pure geometry.
    // Round value marks from 0 to a little above `largest` (about four steps).
    static Scale autoScale(double largest);
    static Layout layout(const QSizeF& size, const BarChartData& data, const BarChartStyle& style);
    // The category whose band holds x (chart coordinates); none outside the plot's width.
    static std::optional<int> categoryAt(const Layout& l, int count, double x);
    // A tooltip of `tip` size centred over centreX with its bottom on the plot's top edge,
    // moved sideways to stay within 0…width (it may rise above the chart).
    static QRectF tooltipPlacement(const QSizeF& tip, double centreX, double plotTop, double width);
    static double opacityFor(int i, std::optional<int> hover, double dimmed,
                             const std::function<bool(int, std::optional<int>)>& emphasised);

    QSize sizeHint() const override { return {320, 180}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void hideEvent(QHideEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    void showTip();
    BarChartData data_;
    BarChartStyle style_;
    std::optional<int> hover_;
    QPointer<Floater> tip_;
};

}  // namespace sv
