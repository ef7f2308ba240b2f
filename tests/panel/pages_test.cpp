/*
 * Pins down the fixed tables behind the panel's pages: titles, icons, shortcuts, grouping, colours
 * and captions. A page's Korean title is also its raw value, so the tests convert it both ways.
 * The groupings are compared as whole lists, because their order matters as much as their
 * contents.
 */
#include "panel/Pages.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

namespace sv::panel {
namespace {

// One expected row; the title is UTF-8 text, while the symbol is a plain Latin-1 icon name.
struct PageCase {
    Page page;
    const char* title;
    const char* symbol;
    int shortcut;
};

TEST(Pages, TitlesSymbolsAndShortcuts) {
    // Shortcuts follow the position in ordered(), counted from 1: home is 1 and settings, the
    // tenth, is 10. Ranking and calendar are not in that list and give 1, the same as home.
    const PageCase cases[] = {
        {Page::home, "홈", "house.fill", 1},
        {Page::focus, "집중", "scope", 2},
        {Page::groups, "모임", "person.3.fill", 3},
        {Page::pomiro, "포미로", "face.smiling", 4},
        {Page::stretch, "스트레칭", "figure.cooldown", 5},
        {Page::desk, "내 자리", "table.furniture.fill", 6},
        {Page::history, "리포트", "chart.bar.fill", 7},
        {Page::doctor, "나의 건강코치", "stethoscope", 8},
        {Page::camera, "카메라 감시", "video.badge.checkmark", 9},
        {Page::settings, "설정", "gearshape.fill", 10},
        // Without a row of their own.
        {Page::ranking, "랭킹", "trophy.fill", 1},
        {Page::calendar, "캘린더", "calendar", 1},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(rawValue(c.page), QString::fromUtf8(c.title));
        EXPECT_EQ(symbol(c.page), QString::fromLatin1(c.symbol));
        EXPECT_EQ(shortcut(c.page), c.shortcut);
        EXPECT_EQ(pageFromRaw(QString::fromUtf8(c.title)), c.page);
        // A symbol name alone is not enough; the icon set must know it and have a path for it.
        EXPECT_TRUE(ui::hasIcon(symbol(c.page)));
        EXPECT_FALSE(ui::iconPath(symbol(c.page)).isEmpty());
    }
    EXPECT_EQ(allCases().size(), 12u);
    EXPECT_EQ(allCases().front(), Page::home);
    // This order differs from ordered(), where pomiro comes fourth, so the two lists cannot stand
    // in for each other.
    EXPECT_EQ(allCases()[2], Page::pomiro);
    EXPECT_EQ(allCases().back(), Page::settings);
}

TEST(Pages, UnknownTitlesGiveNone) {
    // Titles match exactly: an added space or newline, or an English name, gives no page.
    for (const char* s : {"포미로 ", "pomiro", "", " 홈", "설정\n", "Home"})
        EXPECT_EQ(pageFromRaw(QString::fromUtf8(s)), std::nullopt) << s;
    EXPECT_EQ(pageForShortcut(0), std::nullopt);
    EXPECT_EQ(pageForShortcut(11), std::nullopt);
    EXPECT_EQ(pageForShortcut(10), Page::settings);
}

TEST(Pages, SectionsFooterAndOrder) {
    ASSERT_EQ(sections().size(), 3u);
    EXPECT_EQ(sections()[0].id(), QString());
    EXPECT_FALSE(sections()[0].title.has_value());
    EXPECT_EQ(sections()[1].id(), QString::fromUtf8("바로잡기"));
    EXPECT_EQ(sections()[2].id(), QString::fromUtf8("살펴보기"));
    EXPECT_EQ(sections()[0].pages,
              (std::vector<Page>{Page::home, Page::focus, Page::groups, Page::pomiro}));
    EXPECT_EQ(footer(), (std::vector<Page>{Page::camera, Page::settings}));
    EXPECT_EQ(together(), (std::vector<Page>{Page::groups, Page::ranking, Page::calendar}));
    // The untitled section's pages come first and the footer's two pages last. Ranking and
    // calendar appear only in together().
    EXPECT_EQ(ordered(), (std::vector<Page>{Page::home, Page::focus, Page::groups, Page::pomiro,
                                            Page::stretch, Page::desk, Page::history, Page::doctor,
                                            Page::camera, Page::settings}));
}

TEST(Pages, TintsAndCaptions) {
    EXPECT_EQ(tint(Page::home), Theme::blue());
    // Comparing rgb() looks at 8-bit channels only, so alpha and the way the colour was built do
    // not matter.
    EXPECT_EQ(tint(Page::focus).rgb(), QColor(0x21, 0xB8, 0x75).rgb());
    EXPECT_EQ(tint(Page::calendar).rgb(), QColor(0xFA, 0x45, 0x85).rgb());
    EXPECT_EQ(tint(Page::settings), Theme::gray());
    EXPECT_EQ(caption(Page::camera), QString::fromUtf8("카메라 쓴 앱 기록"));
    EXPECT_EQ(caption(Page::groups), QString::fromUtf8("모임 방·랭킹·캘린더"));
}

}  // namespace
}  // namespace sv::panel
