#pragma once
// The pages of the main window and everything the sidebar and the menus need to list them.
#include <QColor>
#include <QString>
#include <optional>
#include <vector>

namespace sv::panel {

// Declaration order is `allCases`; it is not the sidebar order (see `ordered`).
enum class Page {
    home,
    focus,
    pomiro,
    groups,
    ranking,
    doctor,
    desk,
    stretch,
    history,
    calendar,
    camera,
    settings
};

// The Korean title, which is also the page's raw value.
QString rawValue(Page p);
// The page whose title equals `title` exactly.
std::optional<Page> pageFromRaw(const QString& title);
QString symbol(Page p);
// The short description shown after the title in the sidebar's tooltip.
QString caption(Page p);
QColor tint(Page p);
// 1-based position in `ordered()`; pages without a sidebar row of their own give 1.
int shortcut(Page p);
// The page whose shortcut is n (1 … 10).
std::optional<Page> pageForShortcut(int n);

// One titled group of sidebar rows; the first has no title.
struct Section {
    std::optional<QString> title;
    std::vector<Page> pages;
    QString id() const { return title.value_or(QString()); }
};

const std::vector<Page>& allCases();
const std::vector<Section>& sections();
// Drawn at the foot of the sidebar, apart from the sections.
const std::vector<Page>& footer();
// The study-room pages the groups row stands for.
const std::vector<Page>& together();
// Every section's pages in order, then the footer: the menu order.
std::vector<Page> ordered();

}  // namespace sv::panel
