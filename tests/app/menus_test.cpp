// The menus as lists: which items show, which are enabled and checked, what they carry.
#include "app/Menus.h"
#include "ui/Popups.h"

#include <gtest/gtest.h>
#include <QMenu>

using namespace Qt::StringLiterals;

namespace sv {
namespace {

// Separators become a dash, so one list comparison covers the order of the items and the places of
// the dividers.
std::vector<QString> titles(const MenuEntries& m) {
    std::vector<QString> t;
    for (const auto& e : m)
        t.push_back(e.kind == MenuEntry::Kind::separator ? QStringLiteral("—") : e.title);
    return t;
}

// Returns the first entry with that title, or null. The pointer leads into the list passed in, so
// keep that list alive while using it; on a temporary, only test the result for null.
const MenuEntry* find(const MenuEntries& m, const QString& title) {
    for (const auto& e : m)
        if (e.title == title) return &e;
    return nullptr;
}

// The smallest facts of a user who has taught a posture; everything else keeps its default, and
// each test changes only what it is about.
MenuFacts learned() {
    MenuFacts f;
    f.statusLine = u"자세 확인 켜짐"_s;
    f.hasBaseline = true;
    return f;
}

TEST(Menus, WithoutBaselineOnlyTheTeachItem) {
    MenuFacts f;
    f.statusLine = u"바른 자세를 먼저 알려 주세요"_s;
    const auto quick = quickMenu(f);
    EXPECT_TRUE(find(quick, u"바른 자세 알려 주기…"_s));
    EXPECT_FALSE(find(quick, u"자세 확인"_s));
    EXPECT_FALSE(find(quick, u"지금 확인하기"_s));
    // The posture menu keeps its fixed items without a baseline; only the check switch and the
    // check-now item give way to the teach item.
    const auto posture = postureMenu(f);
    EXPECT_EQ(titles(posture),
              (std::vector<QString>{u"바른 자세 알려 주기…"_s, "—", u"바른 자세 다시 알려 주기"_s,
                                    u"카메라로 자리 맞추기"_s, "—", u"추천 스트레칭 시작"_s,
                                    u"1분 호흡"_s}));
}

TEST(Menus, CheckNowOnlyWhenOnIdleAndUnheld) {
    struct Case {
        bool enabled, idle, held, expect;
    };
    // The first row is the one that allows a check. Each of the others changes a single fact from
    // it, so every condition is shown to block on its own.
    for (const Case c : {Case{true, true, false, true}, Case{false, true, false, false},
                         Case{true, false, false, false}, Case{true, true, true, false}}) {
        MenuFacts f = learned();
        f.enabled = c.enabled;
        f.idle = c.idle;
        f.held = c.held;
        const auto items = postureItems(f);
        ASSERT_EQ(items.size(), 2u);
        // The tick follows the switch alone: it stays on while a check is running or held, when
        // only check-now is greyed out.
        EXPECT_EQ(items[0].checked, std::optional<bool>(c.enabled));
        EXPECT_EQ(items[1].enabled, c.expect) << c.enabled << c.idle << c.held;
    }
}

TEST(Menus, QuickMenuOrderAndReportLine) {
    MenuFacts f = learned();
    auto m = quickMenu(f);
    // No report before the first check: the separator follows the status line.
    ASSERT_GE(m.size(), 2u);
    // The status line is a heading, bold and not clickable.
    EXPECT_TRUE(m[0].bold);
    EXPECT_FALSE(m[0].enabled);
    EXPECT_EQ(m[1].kind, MenuEntry::Kind::separator);

    // The report line goes in directly under the status line and pushes the first separator down
    // by one.
    f.reportLine = u"오후 3:07 · 바른 자세예요"_s;
    m = quickMenu(f);
    EXPECT_EQ(titles(m),
              (std::vector<QString>{u"자세 확인 켜짐"_s, u"오후 3:07 · 바른 자세예요"_s, "—",
                                    u"자세 확인"_s, u"지금 확인하기"_s, "—", u"모드"_s, "—",
                                    u"바로 하기"_s, u"추천 스트레칭 시작"_s, u"1분 호흡"_s, "—",
                                    u"열기"_s, u"솔벨리막 열기"_s, u"바로 가기"_s, "—", u"설정…"_s,
                                    u"솔벨리막 종료"_s}));
    EXPECT_EQ(find(m, u"설정…"_s)->key, ",");
    EXPECT_EQ(find(m, u"솔벨리막 종료"_s)->key, "q");
}

TEST(Menus, PresetsAndTheWatchItem) {
    MenuFacts f = learned();
    // The two presets differ in their last field, false for "a" and true for "b". Only with "b"
    // active does the menu offer the watch item.
    f.presets = {{"a", u"노트북"_s, "laptopcomputer", false}, {"b", u"집중"_s, "eye", true}};
    f.activeID = "a";
    auto m = quickMenu(f);
    EXPECT_EQ(find(m, u"노트북"_s)->checked, std::optional<bool>(true));
    EXPECT_EQ(find(m, u"집중"_s)->checked, std::optional<bool>(false));
    // The entry carries the preset's id, so the handler need not go by the title.
    EXPECT_EQ(find(m, u"집중"_s)->data, "b");
    EXPECT_FALSE(find(m, u"집중코치 시작…"_s));

    f.activeID = "b";
    EXPECT_TRUE(find(quickMenu(f), u"집중코치 시작…"_s));
    // A running watch swaps the start item for the one that ends it.
    f.watchActive = true;
    EXPECT_TRUE(find(quickMenu(f), u"집중코치 끝내기"_s));
}

TEST(Menus, PageItemsKeysAndSeparators) {
    const auto withKeys = pageItems(true);
    int pages = 0;
    for (const auto& e : withKeys) {
        if (e.kind == MenuEntry::Kind::separator) continue;
        ++pages;
        // Tags count from 1 in menu order, past the separators. Keys are single digits, so pages 1
        // to 9 get theirs and the tenth has none.
        EXPECT_EQ(e.tag, pages);
        EXPECT_EQ(e.key, pages < 10 ? QString::number(pages) : QString());
    }
    EXPECT_EQ(pages, 10);
    EXPECT_EQ(withKeys.size(), 13u);  // three separators
    // The tray's page submenu has no keys and no separators.
    const auto tray = quickMenu(learned());
    const MenuEntry* sub = find(tray, u"바로 가기"_s);
    ASSERT_TRUE(sub);
    ASSERT_EQ(sub->children.size(), 10u);
    for (const auto& e : sub->children) EXPECT_TRUE(e.key.isEmpty());
}

TEST(Menus, FillMenuRebuildsAndRunsTheEntry) {
    QMenu menu;
    std::vector<MenuAction> ran;
    auto run = [&](const MenuEntry& e) { ran.push_back(e.action); };
    MenuFacts f = learned();
    fillMenu(menu, quickMenu(f), run);
    const int first = menu.actions().size();
    fillMenu(menu, quickMenu(f), run);
    EXPECT_EQ(menu.actions().size(), first);  // rebuilt, not appended
    for (QAction* a : menu.actions())
        if (a->text() == u"지금 확인하기"_s) a->trigger();
    // Exactly one run, although the menu was filled twice: the actions of the first filling are
    // gone with their handlers.
    EXPECT_EQ(ran, std::vector<MenuAction>{MenuAction::checkNow});
}

// A menu's icons take the colour its text will show in: white in a menu of the dark window
// (the menu bar's), the desktop's text colour in the tray's.
TEST(Menus, IconsTakeTheColourOfTheMenuAsItShows) {
    QWidget window;
    ui::darkPopups(window);
    // The first menu is a child of the dark window, the second has no parent and so keeps the
    // desktop's look.
    QMenu inside(&window), loose;
    // The colour of an icon's most opaque pixel.
    auto ink = [](QMenu& m) {
        // Edge pixels of a smoothed icon are partly transparent, so the most opaque one is taken
        // as the true colour.
        const QImage img = m.actions().front()->icon().pixmap(16).toImage();
        QColor best(Qt::transparent);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixelColor(x, y).alpha() > best.alpha()) best = img.pixelColor(x, y);
        best.setAlpha(255);
        return best.rgb();
    };
    for (QMenu* m : {&inside, &loose}) fillMenu(*m, pageItems(true), [](const MenuEntry&) {});
    EXPECT_EQ(ink(inside), QColor(Qt::white).rgb());
    EXPECT_EQ(ink(loose), loose.palette().color(QPalette::Text).rgb());
    // Guards the two checks above: on a desktop with white text they would both hold even if the
    // icons ignored their menu.
    EXPECT_NE(ink(loose), ink(inside));
}

}  // namespace
}  // namespace sv
