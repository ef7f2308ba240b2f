/*
 * Checks the chart first as plain arithmetic and then as a live widget. The static calls for
 * scale, layout, category, tooltip place and opacity take their input as arguments, so they are
 * tested without a window. The later tests feed data and style to a real BarChart, read its
 * current layout, and use those same rectangles to aim the pointer and to pick pixels from a
 * rendered image. Coordinates grow downwards, so a taller bar has a smaller top.
 */
#include "ui/BarChart.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <cmath>

using namespace sv;

namespace {

// Builds one series with one value per category; the day names start again after seven, so longer
// input still gets labels.
BarChartData week(std::vector<double> hours) {
    BarChartData d;
    d.series = {{QStringLiteral("시간"), Theme::blue(), colorHex(0x5AC8FA)}};
    const char* names[] = {"월", "화", "수", "목", "금", "토", "일"};
    for (size_t i = 0; i < hours.size(); ++i) {
        d.categories.push_back(QString::fromUtf8(names[i % 7]));
        d.values.push_back({hours[i]});
    }
    return d;
}

// Sends the event straight to the widget, so no real pointer has to be over it; the position is in
// the widget's own coordinates.
void move(QWidget& w, QPointF at) {
    QMouseEvent e(QEvent::MouseMove, at, w.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

QImage shot(QWidget& w) {
    QImage img(w.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and rendering with DrawChildren alone leaves out the
    // window background, so the dark fill has to come first.
    img.fill(QColor(0x1B, 0x1E, 0x24));
    w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

}  // namespace

TEST(BarChart, AutomaticScaleIsRoundAndCoversTheLargestBar) {
    // The last tick must reach at least top. For example 101 no longer fits under 100, so the
    // steps grow from 25 to 50 and run to 150.
    struct Case {
        double largest, top;
        std::vector<double> ticks;
    } cases[] = {
        {0, 1, {0, 0.25, 0.5, 0.75, 1}},  // nothing yet: a unit scale
        {NAN, 1, {0, 0.25, 0.5, 0.75, 1}}, {2.5, 3, {0, 1, 2, 3}},        {7, 8, {0, 2, 4, 6, 8}},
        {100, 100, {0, 25, 50, 75, 100}},  {101, 150, {0, 50, 100, 150}},
    };
    for (const auto& c : cases) {
        const auto s = BarChart::autoScale(c.largest);
        SCOPED_TRACE(c.largest);
        ASSERT_EQ(s.ticks.size(), c.ticks.size());
        for (size_t k = 0; k < c.ticks.size(); ++k) EXPECT_NEAR(s.ticks[k], c.ticks[k], 1e-9);
        EXPECT_GE(s.ticks.back(), c.top - 1e-9);
        // A comparison with not-a-number is false, so a largest value that is not finite is
        // replaced by 0 here.
        EXPECT_GE(s.top + 1e-9, std::isfinite(c.largest) ? c.largest : 0);
    }
}

TEST(BarChart, BarsStandOnTheAxisInTheirBandsAtTheirValues) {
    // The largest usable value is 4, which becomes the top of the scale; the odd values in between
    // must neither raise it nor shift the other bars out of their bands.
    BarChartData d = week({0, 1, 2, 4, NAN, -3, 2.5});
    const auto l = BarChart::layout({360, 180}, d, BarChartStyle{});
    ASSERT_EQ(l.bars.size(), 7u);
    EXPECT_DOUBLE_EQ(l.scale.top, 4);
    for (int i = 0; i < 7; ++i) {
        const QRectF r = l.bars[i][0];
        EXPECT_NEAR(r.bottom(), l.plot.bottom(), 1e-9);
        EXPECT_NEAR(r.center().x(), l.plot.left() + l.band * (i + 0.5), 1e-9);
        EXPECT_NEAR(r.width(), l.band * 0.6, 1e-9);
    }
    // Pixels for one unit of value: with a top of 4, the bar of 2.5 takes 2.5/4 of the plot's
    // height.
    const double unit = l.plot.height() / l.scale.top;
    EXPECT_NEAR(l.bars[3][0].height(), 4 * unit, 1e-9);
    EXPECT_NEAR(l.bars[6][0].height(), 2.5 * unit, 1e-9);
    // Zero, not-a-number and negative values draw flat bars.
    for (int i : {0, 4, 5}) EXPECT_EQ(l.bars[i][0].height(), 0);
    // A fixed domain clips a taller bar at the plot's top.
    BarChartStyle fixed;
    // The domain may end above its last tick. Heights follow 105 and not 100, so a value of 50
    // takes 50/105 of the plot, a little under half.
    fixed.yMax = 105;
    fixed.yTicks = {0, 50, 100};
    const auto f = BarChart::layout({360, 180}, week({50, 200}), fixed);
    EXPECT_EQ(f.scale.ticks, (std::vector<double>{0, 50, 100}));
    EXPECT_NEAR(f.bars[1][0].top(), f.plot.top(), 1e-9);
    EXPECT_NEAR(f.bars[0][0].height(), f.plot.height() * 50 / 105, 1e-9);
}

TEST(BarChart, StackedSeriesSitOnEachOther) {
    BarChartData d;
    d.series = {{"good", Theme::green(), Theme::green()}, {"bad", Theme::red(), Theme::red()}};
    d.categories = {"7", "8"};
    // The scale must cover the sum of a stack: 3 + 1 gives 4, though no single value is above 3.
    // In the second category the first series is 0, so the second stands on the axis itself.
    d.values = {{3, 1}, {0, 2}};
    const auto l = BarChart::layout({200, 150}, d, BarChartStyle{});
    EXPECT_DOUBLE_EQ(l.scale.top, 4);
    EXPECT_NEAR(l.bars[0][1].bottom(), l.bars[0][0].top(), 1e-9);
    EXPECT_NEAR(l.bars[0][1].top(), l.plot.top(), 1e-9);
    EXPECT_NEAR(l.bars[1][1].bottom(), l.plot.bottom(), 1e-9);
    // Missing values of a short row count as nothing.
    d.values = {{3}};
    const auto m = BarChart::layout({200, 150}, d, BarChartStyle{});
    EXPECT_EQ(m.bars[1][0].height(), 0);
}

TEST(BarChart, CategoryUnderAPointUsesTheHorizontalPositionOnly) {
    const auto l = BarChart::layout({350, 180}, week({1, 1, 1, 1, 1, 1, 1}), BarChartStyle{});
    const double b = l.band, left = l.plot.left();
    // Each band owns its left edge and not its right one: left + b already belongs to category 1,
    // and the plot's right edge to none.
    struct Case {
        double x;
        std::optional<int> want;
    } cases[] = {
        {left - 1, std::nullopt},
        {left, 0},
        {left + b - 0.01, 0},
        {left + b, 1},
        {left + 3.5 * b, 3},
        {l.plot.right() - 0.01, 6},
        {l.plot.right(), std::nullopt},  // the value axis is no category
        {NAN, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(BarChart::categoryAt(l, 7, c.x), c.want) << c.x;
    // With no categories, even a point inside the plot has nothing under it.
    EXPECT_EQ(BarChart::categoryAt(l, 0, left), std::nullopt);
}

TEST(BarChart, TooltipStaysInsideTheChartsWidthAboveThePlot) {
    // The tooltip is 80 wide in a chart of 300. Centred on 150 it starts at 150 - 40 = 110; on 10
    // it would start at -30 and is held at 0; on 295 it would start at 255 and is held at 300 - 80
    // = 220.
    struct Case {
        double centre, left;
    } cases[] = {
        {150, 110},  // room on both sides: centred
        {10, 0},     // near the left edge: pushed right
        {295, 220},  // near the right edge: its right edge on the chart's
    };
    for (const auto& c : cases) {
        const QRectF r = BarChart::tooltipPlacement({80, 50}, c.centre, 12, 300);
        EXPECT_DOUBLE_EQ(r.left(), c.left) << c.centre;
        EXPECT_DOUBLE_EQ(r.bottom(), 12);  // may rise above the chart
        EXPECT_DOUBLE_EQ(r.width(), 80);
    }
}

TEST(BarChart, DimmingFollowsTheInjectedRule) {
    // Without a rule, a bar is dimmed just when some other bar is hovered; with no hover all stay
    // at full opacity.
    EXPECT_EQ(BarChart::opacityFor(2, std::nullopt, 0.45, nullptr), 1.0);
    EXPECT_EQ(BarChart::opacityFor(2, 2, 0.45, nullptr), 1.0);
    EXPECT_EQ(BarChart::opacityFor(1, 2, 0.45, nullptr), 0.45);
    // A selected bar stays bright too.
    const auto selected = [](int i, std::optional<int> h) { return i == 5 || h == i; };
    EXPECT_EQ(BarChart::opacityFor(5, 2, 0.4, selected), 1.0);
    // A rule replaces that default entirely: an empty hover equals no index, so bar 4 is dimmed
    // though nothing is hovered.
    EXPECT_EQ(BarChart::opacityFor(4, std::nullopt, 0.4, selected), 0.4);
}

TEST(BarChart, HoverDimsOtherBarsAndShowsTheTooltipUntilThePointerLeaves) {
    QWidget host;
    host.resize(420, 300);
    auto* box = new QVBoxLayout(&host);
    // The wide top margin leaves room in the host for a tooltip that rises above the chart.
    box->setContentsMargins(20, 80, 20, 20);
    auto* chart = new BarChart;
    box->addWidget(chart);
    chart->setData(week({1, 2, 3, 2.5, 1, 0.5, 2}));
    std::vector<std::optional<int>> heard;
    chart->onHover = [&](std::optional<int> i) { heard.push_back(i); };
    chart->tooltip = [&](int i) -> std::optional<ChartTip> {
        ChartTip t;
        t.lines.push_back({chart->data().categories[i] + QString::fromUtf8("요일"),
                           Theme::system(12, QFont::Bold)});
        t.lines.push_back({QString::fromUtf8("앉은 시간 2시간 30분"), Theme::system(11.5)});
        return t;
    };
    host.show();
    // Lets the show and the box layout take effect, so that the geometry read next is the final
    // one.
    QApplication::processEvents();

    const auto l = chart->currentLayout();
    const double high = l.plot.top() + 2;  // high above the short bars: still that column
    move(*chart, {l.plot.left() + l.band * 6.5, high});
    EXPECT_EQ(chart->hover(), 6);
    EXPECT_EQ(chart->barOpacity(6), 1.0);
    EXPECT_EQ(chart->barOpacity(2), 0.45);
    const QRectF tip = chart->tooltipRect();
    ASSERT_FALSE(tip.isEmpty());
    // Centred on the last column the tooltip would pass the chart's right edge, so it has to end
    // there instead.
    EXPECT_NEAR(tip.right(), chart->width(), 0.5);  // the rightmost day's stays inside
    EXPECT_NEAR(tip.bottom(), l.plot.top(), 0.5);

    // The dimmed bar is drawn fainter than the hovered one.
    const QImage img = shot(host);
    // QImage::save does not create missing directories.
    QDir().mkpath("/tmp/shots-worklife");
    img.save("/tmp/shots-worklife/bar_chart_hover.png");
    const QPoint origin = chart->mapTo(&host, QPoint(0, 0));
    // Bar rectangles are in chart coordinates while the image shows the whole host, so the chart's
    // origin is added before a pixel is read.
    const auto blueAt = [&](const QRectF& r) {
        return qBlue(img.pixel(origin + r.center().toPoint() + QPoint(0, int(r.height() / 4))));
    };
    // The background's blue is low (0x24), so a bar at 0.45 opacity sinks towards it; the margin
    // of 40 keeps small colour differences from passing as dimming.
    EXPECT_GT(blueAt(l.bars[6][0]), blueAt(l.bars[2][0]) + 40);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(chart, &leave);
    EXPECT_EQ(chart->hover(), std::nullopt);
    EXPECT_TRUE(chart->tooltipRect().isEmpty());
    for (int i = 0; i < 7; ++i) EXPECT_EQ(chart->barOpacity(i), 1.0);
    // The callback hears changes of the hovered index: one for entering column 6 and one, empty,
    // for leaving.
    EXPECT_EQ(heard, (std::vector<std::optional<int>>{6, std::nullopt}));

    // An index beyond the data, or data that shrinks under the pointer, shows nothing.
    chart->setHover(99);
    EXPECT_EQ(chart->hover(), std::nullopt);
    // Index 5 is valid for the seven values and stops being so once two are left, so the new data
    // must clear the hover.
    chart->setHover(5);
    chart->setData(week({1, 2}));
    EXPECT_EQ(chart->hover(), std::nullopt);
    EXPECT_TRUE(chart->tooltipRect().isEmpty());
}

TEST(BarChart, LegendAnnotationsAndSparseLabelsFitTheirRows) {
    BarChartData d;
    d.series = {{QString::fromUtf8("바른 자세"), Theme::green(), Theme::green()},
                {QString::fromUtf8("알림"), Theme::red(), Theme::red()}};
    // Seventeen hours; the tallest stack is at 14, where 14 % 5 + 14 % 3 = 4 + 2 = 6. Hours
    // divisible by 3 get an empty annotation.
    for (int h = 7; h <= 23; ++h) {
        d.categories.push_back(QString::number(h));
        d.values.push_back({double(h % 5), double(h % 3)});
        d.annotations.push_back(h % 3 ? QString::number(h % 3) : QString());
    }
    BarChartStyle style;
    style.barWidth = 0.7;
    style.dimmed = 0.4;
    style.legend = true;
    // Holds d by reference, so d must outlive the chart that calls this; it is declared first and
    // therefore destroyed last. Odd hours return an empty text and leave their label out.
    style.xLabel = [&d](int i) {
        const int h = d.categories[i].toInt();
        return h % 2 ? QString() : QString::number(h) + QString::fromUtf8("시");
    };
    BarChart chart;
    chart.setData(d);
    chart.setStyle(style);
    chart.resize(520, 190);
    const auto l = chart.currentLayout();
    ASSERT_FALSE(l.legend.isEmpty());
    // The legend has a row of its own: it starts no higher than the labels end and stays within
    // the widget's height of 190.
    EXPECT_GE(l.legend.top(), l.labels[0].bottom());
    EXPECT_LE(l.legend.bottom(), 190);
    // The tallest stack's text still fits above the plot's top.
    const QFontMetricsF fm(style.annotationFont);
    for (size_t i = 0; i < l.bars.size(); ++i)
        EXPECT_GE(l.bars[i].back().top() - 2 - fm.height(), -0.5);
    chart.setHover(3);
    // 0.4 comes from the style set above, in place of the default 0.45.
    EXPECT_EQ(chart.barOpacity(4), 0.4);
    QDir().mkpath("/tmp/shots-worklife");
    shot(chart).save("/tmp/shots-worklife/bar_chart_stacked.png");
}
