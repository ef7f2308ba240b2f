/*
 * Builds the tray and window menus in two stages. The first stage turns a MenuFacts snapshot into
 * plain MenuEntry lists without touching a widget; the second, fillMenu, turns such a list into Qt
 * actions and submenus. A chosen entry comes back whole through the run callback, so what an
 * action does is decided by the caller. The lists hold the state of the moment they were made, so
 * a change in the facts shows only after the menu is filled again.
 */
#include "app/Menus.h"

#include "ui/Icons.h"
#include "ui/Popups.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QWidgetAction>

using namespace Qt::StringLiterals;

namespace sv {

namespace {

MenuEntry item(QString title, QString symbol, MenuAction action, bool enabled = true) {
    MenuEntry e;
    e.title = std::move(title);
    e.symbol = std::move(symbol);
    e.action = action;
    e.enabled = enabled;
    return e;
}

// A line of text only: it is disabled and has no action set, so it cannot be chosen.
MenuEntry info(QString title, bool bold) {
    MenuEntry e;
    e.title = std::move(title);
    e.enabled = false;
    e.bold = bold;
    return e;
}

// Takes the bare key; fillMenu puts "Ctrl+" before it, so "q" becomes Ctrl+Q.
MenuEntry keyed(MenuEntry e, QString key) {
    e.key = std::move(key);
    return e;
}

}  // namespace

// Without a baseline the one entry offered is teaching the posture, since the toggle and the check
// are left out. With one, an immediate check needs checking switched on, the monitor idle and
// nothing holding it: enabled and idle but held still gives a greyed entry.
MenuEntries postureItems(const MenuFacts& f) {
    if (!f.hasBaseline)
        return {item(u"바른 자세 알려 주기…"_s, "figure.stand", MenuAction::relearn)};
    MenuEntry toggle = item(u"자세 확인"_s, "figure.stand", MenuAction::toggle);
    toggle.checked = f.enabled;
    MenuEntry now = item(u"지금 확인하기"_s, "camera.viewfinder", MenuAction::checkNow,
                         f.enabled && f.idle && !f.held);
    return {toggle, now};
}

MenuEntries quickMenu(const MenuFacts& f) {
    MenuEntries m;
    m.push_back(info(f.statusLine, true));
    if (f.reportLine) m.push_back(info(*f.reportLine, false));
    m.push_back(MenuEntry::separator());
    for (auto& e : postureItems(f)) m.push_back(e);
    m.push_back(MenuEntry::separator());
    m.push_back(MenuEntry::header(u"모드"_s));
    // Points into f.presets, which outlives this call. It stays null when activeID matches no
    // preset; then no mode is ticked and the watch entry below is left out.
    const MenuPreset* active = nullptr;
    for (const MenuPreset& p : f.presets) {
        MenuEntry e = item(p.name, p.symbol, MenuAction::pickMode);
        // Setting false differs from leaving it unset: fillMenu makes each preset checkable and
        // ticks the one whose id matches.
        e.checked = p.id == f.activeID;
        // The id travels with the entry, so the handler can tell which preset was picked although
        // all of them share one action.
        e.data = p.id;
        m.push_back(e);
        if (p.id == f.activeID) active = &p;
    }
    if (active && active->watch)
        m.push_back(item(f.watchActive ? u"집중코치 끝내기"_s : u"집중코치 시작…"_s, "eye.fill",
                         MenuAction::toggleWatch));
    m.push_back(MenuEntry::separator());
    m.push_back(MenuEntry::header(u"바로 하기"_s));
    m.push_back(item(u"추천 스트레칭 시작"_s, "figure.cooldown", MenuAction::startRoutine));
    m.push_back(item(u"1분 호흡"_s, "wind", MenuAction::breatheNow));
    m.push_back(MenuEntry::separator());
    m.push_back(MenuEntry::header(u"열기"_s));
    m.push_back(item(u"솔벨리막 열기"_s, "macwindow", MenuAction::openHome));
    // The entry only opens its children, so its own action is none; each child carries openPage
    // and its page's number.
    MenuEntry pages = item(u"바로 가기"_s, "list.bullet", MenuAction::none);
    pages.kind = MenuEntry::Kind::submenu;
    pages.children = pageItems(false);
    m.push_back(pages);
    m.push_back(MenuEntry::separator());
    m.push_back(keyed(item(u"설정…"_s, "gearshape", MenuAction::openSettings), ","));
    m.push_back(keyed(item(u"솔벨리막 종료"_s, "power", MenuAction::quit), "q"));
    return m;
}

MenuEntries postureMenu(const MenuFacts& f) {
    MenuEntries m = postureItems(f);
    m.push_back(MenuEntry::separator());
    m.push_back(item(u"바른 자세 다시 알려 주기"_s, "figure.stand", MenuAction::relearn));
    m.push_back(item(u"카메라로 자리 맞추기"_s, "laptopcomputer", MenuAction::setupDesk));
    m.push_back(MenuEntry::separator());
    m.push_back(item(u"추천 스트레칭 시작"_s, "figure.cooldown", MenuAction::startRoutine));
    m.push_back(item(u"1분 호흡"_s, "wind", MenuAction::breatheNow));
    return m;
}

// The menu bar asks for keys and group separators, the tray's submenu for neither. The tag is set
// in both cases because it identifies the page. Only tags below 10 get a key: tag 3 becomes
// Ctrl+3, while 10 would not be a single digit.
MenuEntries pageItems(bool withKeys) {
    using panel::Page;
    MenuEntries m;
    for (Page p : panel::ordered()) {
        MenuEntry e = item(panel::rawValue(p), panel::symbol(p), MenuAction::openPage);
        e.tag = panel::shortcut(p);
        if (withKeys && e.tag < 10) e.key = QString::number(e.tag);
        m.push_back(e);
        if (withKeys && (p == Page::pomiro || p == Page::doctor || p == Page::desk))
            m.push_back(MenuEntry::separator());
    }
    return m;
}

// Replaces the whole content, so it can be called again on the same menu. It calls itself for
// submenus, handing the same callback down.
void fillMenu(QMenu& menu, const MenuEntries& entries,
              const std::function<void(const MenuEntry&)>& run) {
    menu.clear();
    // Icons in the colour of the menu's text as it will show (a menu in the window is dark).
    const QColor ink = ui::popupPalette(menu).color(QPalette::Text);
    // Submenus made on an earlier opening go with the menu's children.
    for (QMenu* old : menu.findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) old->deleteLater();
    for (const MenuEntry& e : entries) {
        switch (e.kind) {
            case MenuEntry::Kind::separator:
                menu.addSeparator();
                break;
            case MenuEntry::Kind::header:
                menu.addSection(e.title);
                break;
            case MenuEntry::Kind::submenu: {
                auto* sub = new QMenu(e.title, &menu);
                if (!e.symbol.isEmpty()) sub->setIcon(ui::qicon(e.symbol, ink, 16));
                fillMenu(*sub, e.children, run);
                menu.addMenu(sub);
                break;
            }
            case MenuEntry::Kind::item: {
                QAction* a = menu.addAction(e.title);
                if (!e.symbol.isEmpty()) a->setIcon(ui::qicon(e.symbol, ink, 16));
                a->setEnabled(e.enabled);
                // Tests whether a value is present, not whether it is true: an entry without one
                // gets no check mark at all.
                if (e.checked) {
                    a->setCheckable(true);
                    a->setChecked(*e.checked);
                }
                if (e.bold) {
                    QFont f = a->font();
                    f.setBold(true);
                    f.setPointSizeF(13);
                    a->setFont(f);
                }
                if (!e.key.isEmpty()) a->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + e.key));
                if (e.action != MenuAction::none) {
                    // The handler outlives this call and often the list too, as buildMenuBar
                    // passes temporary ones, so the entry and the callback are captured by value.
                    const MenuEntry copy = e;
                    QObject::connect(a, &QAction::triggered, &menu, [run, copy] { run(copy); });
                }
                break;
            }
        }
    }
}

// The menus made here belong to the bar and are filled once. The posture menu stays its owner's,
// since addMenu takes no ownership; it must be filled elsewhere, and null leaves it out.
void buildMenuBar(QMenuBar& bar, QMenu* posture, const std::function<void(const MenuEntry&)>& run) {
    auto* app = new QMenu(u"솔벨리막"_s, &bar);
    fillMenu(
        *app,
        {keyed(item(u"설정…"_s, QString(), MenuAction::openSettings), ","), MenuEntry::separator(),
         keyed(item(u"솔벨리막 가리기"_s, QString(), MenuAction::hide), "h"),
         MenuEntry::separator(), keyed(item(u"솔벨리막 종료"_s, QString(), MenuAction::quit), "q")},
        run);
    bar.addMenu(app);
    if (posture) bar.addMenu(posture);
    auto* view = new QMenu(u"보기"_s, &bar);
    fillMenu(*view, pageItems(true), run);
    bar.addMenu(view);
    auto* window = new QMenu(u"윈도우"_s, &bar);
    fillMenu(*window,
             {keyed(item(u"닫기"_s, QString(), MenuAction::closeWindow), "w"),
              keyed(item(u"최소화"_s, QString(), MenuAction::minimize), "m")},
             run);
    bar.addMenu(window);
}

}  // namespace sv
