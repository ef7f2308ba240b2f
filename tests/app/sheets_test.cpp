// Every sheet and overlay of the main window, opened through the real root, against every way
// the page beneath it changes: a shortcut or the tray or an alert (present), a sidebar row
// (navigate), the window closed and opened again, a second start (Reopen). Afterwards each is
// gone, or still stands whole over the window and goes with Escape; none is left drawn with
// nothing behind it to answer it.
#include "app_fixture.h"

#include "desk/PlaceViews.h"
#include "focus/FocusCenter.h"
#include "focus/FocusPage.h"
#include "panel/PanelController.h"
#include "panel/PanelView.h"
#include "rooms/Views.h"

#include <QApplication>
#include <QKeyEvent>

namespace sv::test {
namespace {

using Page = panel::Page;

class SheetsTest : public AppTest {
protected:
    QWidget* window() const { return app->panel()->window(); }
    template <class T>
    T* find() const {
        return window()->findChild<T*>();
    }
    // The sheets and dialogs shown over the window now.
    std::vector<QWidget*> shownDialogs() const {
        std::vector<QWidget*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != window() && w->isVisible() && w->isWindow() &&
                w->windowType() == Qt::Dialog && w->parentWidget() &&
                w->parentWidget()->window() == window())
                out.push_back(w);
        return out;
    }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            time.advance(0.6);
            QApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
};

// Escape pressed on `w`, as the keyboard sends it.
void escape(QWidget* w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

struct Opener {
    const char* name;
    Page page;
    std::function<bool(PanelModel&)> open;  // false: could not open here
    bool overlay = false;                                 // drawn inside the window
};

TEST_F(SheetsTest, NoSheetOutlivesItsPageAndEveryOneLeftAnswersEscape) {
    storeBaseline();
    make().launch({"sorvelimak"});
    PanelModel& panel = app->panelModel();
    app->present(Page::home);

    const std::vector<Opener> openers = {
        {"place editor", Page::desk,
         [this](PanelModel&) {
             auto* bar = this->template find<PlaceBar>();
             if (!bar) return false;
             bar->addPlace();
             return bar->editor() != nullptr;
         }},
        {"every place", Page::desk,
         [this](PanelModel&) {
             auto* bar = this->template find<PlaceBar>();
             if (!bar) return false;
             bar->showAll();
             return bar->list() != nullptr;
         }},
        {"preset editor", Page::focus,
         [this](PanelModel&) {
             auto* page = this->template find<focus::FocusPage>();
             const auto& presets = focus::FocusCenter::shared().presets();
             if (!page || presets.empty()) return false;
             page->edit(presets.front());
             return page->editor() != nullptr;
         }},
        {"study group", Page::groups,
         [this](PanelModel&) {
             auto* page = this->template find<rooms::GroupsPage>();
             if (!page) return false;
             page->setSheet(rooms::Sheet{rooms::Sheet::Kind::join, {}});
             return !shownDialogs().empty();
         }},
        {"watch setup", Page::focus,
         [](PanelModel& m) {
             m.setWatchSetupOpen(true);
             return m.watchSetupOpen();
         }},
        {"consult", Page::doctor,
         [](PanelModel& m) {
             m.openConsult();
             return m.consultOpen();
         },
         true},
        {"home card", Page::home,
         [](PanelModel& m) {
             m.openHomeCard(HomeCard::posture);
             return m.homeCard().has_value();
         },
         true},
    };
    struct Route {
        const char* name;
        std::function<void(PanelModel&, Page)> go;
    };
    const std::vector<Route> routes = {
        // A shortcut, the tray's page items, a notification and an alert all present a page.
        {"present", [this](PanelModel&, Page p) { app->present(p); }},
        {"sidebar", [](PanelModel& m, Page p) { m.navigate(p); }},
        {"menu", [this](PanelModel&, Page p) {
             MenuEntry e;
             e.action = MenuAction::openPage;
             e.tag = panel::shortcut(p);
             app->run(e);
         }},
        {"hidden and shown", [this](PanelModel&, Page) {
             window()->close();
             app->present(std::nullopt);
         }},
        {"reopen", [this](PanelModel&, Page) { app->reopen(); }},
    };
    for (const Opener& o : openers) {
        for (const Route& r : routes) {
            SCOPED_TRACE(testing::Message() << o.name << " / " << r.name);
            app->present(o.page);
            settle();
            ASSERT_TRUE(o.open(panel)) << "opened";
            settle();
            if (!o.overlay) ASSERT_FALSE(shownDialogs().empty());
            const Page other = o.page == Page::home ? Page::history : Page::home;
            r.go(panel, other);
            settle();
            // Gone, or whole over the window and closed by Escape.
            for (QWidget* d : shownDialogs()) {
                EXPECT_EQ(d->windowModality(), Qt::WindowModal) << d->windowTitle().toStdString();
                QPointer<QWidget> dialog(d);
                escape(d);
                settle();
                EXPECT_TRUE(!dialog || !dialog->isVisible()) << "Escape closes it";
            }
            EXPECT_TRUE(shownDialogs().empty());
            if (o.overlay) {
                // An overlay left over another page would stand there with its page gone.
                const bool samePage = panel.page() == o.page;
                if (!samePage) {
                    EXPECT_FALSE(panel.consultOpen());
                    EXPECT_FALSE(panel.homeCard());
                } else if (panel.consultOpen() || panel.homeCard()) {
                    QWidget* focus = QApplication::focusWidget();
                    escape(focus ? focus : window());
                    settle();
                    EXPECT_FALSE(panel.consultOpen());
                    EXPECT_FALSE(panel.homeCard());
                }
            }
            EXPECT_FALSE(panel.watchSetupOpen());
            // The window answers: a sidebar click still changes the page.
            panel.navigate(Page::settings);
            settle();
            EXPECT_EQ(panel.page(), Page::settings);
        }
    }
}

}  // namespace
}  // namespace sv::test
