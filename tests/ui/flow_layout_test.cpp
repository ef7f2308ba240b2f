/*
 * Checks a wrapping row layout on plain sizes first, then on real widgets. The static fit and
 * place take the same box sizes, so wrapping and coordinates are tested without a window. The last
 * case runs the same rules through Qt's layout calls.
 */
#include "ui/FlowLayout.h"

#include <gtest/gtest.h>
#include <QWidget>

namespace sv {
namespace {

std::vector<QSizeF> boxes(std::initializer_list<std::pair<double, double>> wh) {
    std::vector<QSizeF> out;
    for (auto [w, h] : wh) out.emplace_back(w, h);
    return out;
}

TEST(FlowLayout, ReportedSizeFollowsTheWalk) {
    struct Case {
        const char* name;
        std::vector<QSizeF> sizes;
        std::optional<double> width;
        double spacing;
        QSizeF want;
    };
    // A box joins a row if the spacing before it still fits: 100 + 8 + 142 = 250 stays, 143 wraps.
    // The reported width is the proposed one, or 600 without one, even when a child is wider.
    const std::vector<Case> cases = {
        {"empty, proposed", {}, 250, 8, {250, 0}},
        {"empty, unbounded", {}, std::nullopt, 8, {600, 0}},
        {"three in two rows", boxes({{100, 20}, {100, 20}, {100, 20}}), 250, 8, {250, 48}},
        {"exact fit stays", boxes({{100, 20}, {142, 20}}), 250, 8, {250, 20}},
        {"one point more wraps", boxes({{100, 20}, {143, 20}}), 250, 8, {250, 48}},
        {"unbounded wraps at 600", boxes({{300, 10}, {300, 10}}), std::nullopt, 6, {600, 26}},
        {"wide child alone", boxes({{400, 30}, {20, 10}}), 250, 8, {250, 48}},
        {"row as tall as its tallest", boxes({{50, 10}, {50, 40}, {200, 5}}), 120, 6, {120, 51}},
    };
    for (const Case& c : cases) {
        const QSizeF got = FlowLayout::fit(c.sizes, c.width, c.spacing);
        EXPECT_DOUBLE_EQ(got.width(), c.want.width()) << c.name;
        EXPECT_DOUBLE_EQ(got.height(), c.want.height()) << c.name;
    }
}

TEST(FlowLayout, PlacesRowsTopAlignedFromTheBoundsCorner) {
    const auto frames = FlowLayout::place(boxes({{400, 30}, {20, 10}, {30, 25}, {200, 5}}),
                                          QRectF(10, 5, 250, 500), 8);
    ASSERT_EQ(frames.size(), 4u);
    // Too wide for the row: alone, at the left edge, reaching past the right one.
    EXPECT_EQ(frames[0], QRectF(10, 5, 400, 30));
    // The second row starts at 5 + 30 + 8 = 43.
    EXPECT_EQ(frames[1], QRectF(10, 43, 20, 10));
    EXPECT_EQ(frames[2], QRectF(38, 43, 30, 25));
    // The row above is 25 tall, its tallest box, so this one starts at 43 + 25 + 8 = 76.
    EXPECT_EQ(frames[3], QRectF(10, 76, 200, 5));
}

TEST(FlowLayout, LaysOutWidgetsAndSkipsHiddenOnes) {
    QWidget host;
    auto* flow = new FlowLayout(&host, 6);
    std::vector<QWidget*> kids;
    for (int i = 0; i < 4; ++i) {
        auto* w = new QWidget(&host);
        w->setFixedSize(90, 30);
        flow->addWidget(w);
        kids.push_back(w);
    }
    // The host is never shown, so no child is visible; only this explicit hide may drop one.
    kids[1]->hide();
    EXPECT_TRUE(flow->hasHeightForWidth());
    EXPECT_EQ(flow->heightForWidth(200), 66);
    // Without a width, all three fit in one row: 3 * 90 + 2 * 6 = 282.
    EXPECT_EQ(flow->sizeHint(), QSize(600, 30));
    flow->setGeometry(QRect(0, 0, 200, 66));
    EXPECT_EQ(kids[0]->geometry(), QRect(0, 0, 90, 30));
    EXPECT_EQ(kids[2]->geometry(), QRect(96, 0, 90, 30));
    EXPECT_EQ(kids[3]->geometry(), QRect(0, 36, 90, 30));
}

}  // namespace
}  // namespace sv
