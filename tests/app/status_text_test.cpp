// The status line's first-match table, the tooltip and the blur that follows severities.
#include "app/StatusText.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sv {
namespace {

TEST(StatusLine, FirstMatchWins) {
    struct Case {
        CheckFacts facts;
        const char* line;
    };
    const Case cases[] = {
        // No baseline beats everything else.
        {{false, false, true, true, {}}, "바른 자세를 먼저 알려 주세요"},
        {{false, true, false, false, {}}, "바른 자세를 먼저 알려 주세요"},
        {{true, false, true, true, {}}, "자세 확인 꺼짐"},
        // A hold reads as resting even in live mode.
        {{true, true, true, true, {}}, "자세 확인 켜짐 · 잠시 쉬는 중"},
        {{true, true, false, true, {}}, "자세 확인 켜짐 · 실시간"},
        {{true, true, false, false, {}}, "자세 확인 켜짐"},
        // The study watch, which holds the checks, speaks for itself; off and no baseline
        // still come first.
        {{true, true, true, true, QString::fromUtf8("지켜보는 중 · 집중하는 중")},
         "지켜보는 중 · 집중하는 중"},
        {{true, false, true, false, QString::fromUtf8("화면을 맞추는 중")}, "자세 확인 꺼짐"},
        {{false, true, true, false, QString::fromUtf8("화면을 맞추는 중")},
         "바른 자세를 먼저 알려 주세요"},
    };
    for (const Case& c : cases) EXPECT_EQ(statusLine(c.facts), QString::fromUtf8(c.line)) << c.line;
}

TEST(StatusLine, TooltipWrapsTheLine) {
    EXPECT_EQ(trayTooltip(statusLine({true, true, false, false, {}})),
              QString::fromUtf8("솔벨리막 · 자세 확인 켜짐 · 눌러서 메뉴 열기"));
}

TEST(SeverityBlur, FollowsSmoothedSeverityAgainstThePeak) {
    SeverityBlur b;
    EXPECT_DOUBLE_EQ(b.feed(2.0), 1.0);      // the first report is taken raw and sets the peak
    EXPECT_NEAR(b.feed(1.0), 0.7258, 1e-3);  // 2 + (1 − 2) × 0.4 = 1.6 against a peak of 2
    EXPECT_DOUBLE_EQ(b.peak(), 2.0);

    SeverityBlur low;
    EXPECT_DOUBLE_EQ(low.feed(0.85), 0.0);  // at the floor: no blur
    EXPECT_DOUBLE_EQ(low.feed(0.2), 0.0);
    EXPECT_DOUBLE_EQ(low.peak(), SeverityBlur::kStartPeak);

    SeverityBlur high;
    EXPECT_DOUBLE_EQ(high.feed(9.0), 1.0);  // never above 1, and the peak stops at 2.5
    EXPECT_DOUBLE_EQ(high.peak(), 2.5);

    // A new alert forgets the old peak and smoothing.
    b.reset();
    EXPECT_FALSE(b.smooth().has_value());
    EXPECT_NEAR(b.feed(1.1), std::pow((1.1 - 0.85) / 0.45, 0.75), 1e-12);
}

TEST(SeverityBlur, NonFiniteReportLeavesTheStateAlone) {
    SeverityBlur b;
    EXPECT_DOUBLE_EQ(b.feed(NAN), 0.0);
    EXPECT_FALSE(b.smooth().has_value());
    b.feed(2.0);
    EXPECT_DOUBLE_EQ(b.feed(INFINITY), 1.0);
    EXPECT_DOUBLE_EQ(*b.smooth(), 2.0);
}

}  // namespace
}  // namespace sv
