#pragma once
// The tray menu, the main menu's posture menu and its page menu as plain lists of entries,
// built afresh from a snapshot of the state each time a menu opens, then put into a QMenu.
#include "panel/Pages.h"

#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QMenu;
class QMenuBar;

namespace sv {

enum class MenuAction {
    none,
    toggle,
    checkNow,
    relearn,
    setupDesk,
    pickMode,
    toggleWatch,
    startRoutine,
    breatheNow,
    openHome,
    openPomiro,
    openSettings,
    openPage,
    quit,
    hide,
    closeWindow,
    minimize
};

struct MenuEntry {
    enum class Kind { item, separator, header, submenu };
    Kind kind = Kind::item;
    QString title;
    QString symbol;  // icon name; empty for none
    QString key;     // the key used with Ctrl; empty for none
    bool enabled = true;
    std::optional<bool> checked;  // a check mark item when set
    bool bold = false;
    MenuAction action = MenuAction::none;
    QString data;                     // a focus preset's id
    int tag = 0;                      // a page's shortcut
    std::vector<MenuEntry> children;  // submenu

    static MenuEntry separator() {
        MenuEntry e;
        e.kind = Kind::separator;
        return e;
    }
    static MenuEntry header(QString t) {
        MenuEntry e;
        e.kind = Kind::header;
        e.title = std::move(t);
        e.enabled = false;
        return e;
    }
};
using MenuEntries = std::vector<MenuEntry>;

// One focus mode as the tray menu lists it.
struct MenuPreset {
    QString id;
    QString name;
    QString symbol;
    bool watch = false;  // the study-watch mode
};

// Everything the two live menus show, read at the moment a menu opens.
struct MenuFacts {
    QString statusLine;
    std::optional<QString> reportLine;  // "<time> · <outcome>" of the last check
    bool hasBaseline = false;
    bool enabled = true;
    bool idle = true;  // the monitor's phase is idle
    bool held = false;
    std::vector<MenuPreset> presets;  // empty while no focus coach is wired
    QString activeID;
    bool watchActive = false;
};

// The posture items both menus share.
MenuEntries postureItems(const MenuFacts& f);
// The tray icon's menu.
MenuEntries quickMenu(const MenuFacts& f);
// The main menu bar's "자세" menu.
MenuEntries postureMenu(const MenuFacts& f);
// One item per page in menu order; with keys, Ctrl+1 … Ctrl+9 for the first nine and a
// separator after the mascot, doctor and desk pages (the main menu's "보기").
MenuEntries pageItems(bool withKeys);

// Puts entries into a menu (after clearing it). run is called with the entry of a triggered
// item.
void fillMenu(QMenu& menu, const MenuEntries& entries,
              const std::function<void(const MenuEntry&)>& run);

// The application, posture, view and window menus of the main window's menu bar. The posture
// menu is given (it is rebuilt before each opening); the others are built once.
void buildMenuBar(QMenuBar& bar, QMenu* posture, const std::function<void(const MenuEntry&)>& run);

}  // namespace sv
