/*
 * Opens the panel window on a PanelModel made of small lambdas and checks its size and title,
 * which page it shows, and how a new page fades in. Virtual time drives the fade: a test presents
 * a page, moves the clock and looks at the graphics effect on the scroller's viewport. Rendering
 * into an image makes the widgets paint at once, which lets one test count paints. Pictures are
 * saved only when an environment variable asks for them, and decide no result.
 */
#include "panel/ModeBar.h"
#include "panel/PageTitle.h"
#include "panel/PanelController.h"
#include "panel/PanelView.h"
#include "panel/SettingsPage.h"
#include "panel/Sidebar.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "system/Store.h"
#include "ui/Ink.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>

namespace sv {
namespace {

using Page = PanelModel::Page;

QImage shot(QWidget* w) {
    QImage img(w->size(), QImage::Format_ARGB32);
    img.fill(Ink::background());
    // DrawChildren alone leaves out the widget's own background, so the image is filled with the
    // window's colour first.
    w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

// Saves a picture when SV_PANEL_SHOTS names a folder (for looking at the views by eye).
void keep(QWidget* w, const char* name) {
    const QString dir = qEnvironmentVariable("SV_PANEL_SHOTS");
    if (dir.isEmpty()) return;
    shot(w).save(dir + "/" + name + ".png");
    if (QGuiApplication::platformName() == QLatin1String("xcb") && w->isWindow()) {
        // On a real display server: what the screen shows.
        QElapsedTimer t;
        // Real time, not the virtual clock: the display server needs a moment to put the window on
        // the screen, and events must keep running meanwhile.
        t.start();
        while (t.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        w->screen()->grabWindow(0).save(dir + "/" + name + "_screen.png");
    }
}

// One preset has the flag off and one has it on. The first one's id is the fixture's active id.
std::vector<ModePreset> twoPresets() {
    ModePreset laptop{"a",   QString::fromUtf8("노트북"), "laptopcomputer",
                      false, colorHex(0x3B82F6),          QString::fromUtf8("자세만 살펴요")};
    ModePreset watch{
        "b",  QString::fromUtf8("공부"), "book.fill",
        true, colorHex(0x21B875),        QString::fromUtf8("카메라로 공부를 지켜봐요")};
    return {laptop, watch};
}

class PanelViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        model.focus.presets = [] { return twoPresets(); };
        model.focus.activeID = [this] { return activeId; };
        // Writes the same member that activeID reads, so a mode chosen in the panel comes back as
        // the active one.
        model.focus.activate = [this](const QString& id) { activeId = id; };
        model.monitor.baseline = [this] { return baseline; };
        model.watcher.phase = [this] { return phase; };
    }
    test::VirtualTime time;
    test::TempStore store;
    PanelModel model;
    QString activeId = "a";
    std::optional<BaselineFacts> baseline = BaselineFacts{1.0e9, true};
    WatchPhase phase = WatchPhase::off;
};

// A widget that counts its paints.
class Counted : public QWidget {
public:
    using QWidget::QWidget;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

TEST_F(PanelViewTest, APageArrivesAtTheCostOfWhatTheScreenHolds) {
    // A page many screens tall (a long list of records): its arrival pictures the screenful
    // in view, never what lies below it.
    Counted *top = nullptr, *bottom = nullptr;
    // Registered before the controller exists. The builder fills the two pointers when it runs, so
    // they are null until the page is opened.
    model.views.addPage(Page::camera, [&](QWidget* parent) {
        auto* page = new QWidget(parent);
        page->setFixedHeight(60000);
        top = new Counted(page);
        top->setGeometry(0, 0, 400, 100);
        bottom = new Counted(page);
        bottom->setGeometry(0, 50000, 400, 100);
        return page;
    });
    PanelController c(model);
    c.present();
    // Lets the first page finish its own fade, so that the effect checked below belongs to the new
    // page.
    time.advance(1);
    c.present(Page::camera);
    ASSERT_NE(c.view()->scroller()->viewport()->graphicsEffect(), nullptr);
    // Six frames of 1/60 second are 0.1 second, which is still inside the fade; each shot renders
    // the window once.
    for (int i = 0; i < 6; ++i) {
        time.advance(1.0 / 60);
        shot(c.window());
    }
    EXPECT_GT(c.view()->pageArrival(), 0.0);
    // Shows that the renders did reach the page. Without it the zero for the widget at 50000 would
    // prove nothing.
    EXPECT_GT(top->paints, 0);
    EXPECT_EQ(bottom->paints, 0);
    time.advance(1);
    EXPECT_EQ(c.view()->scroller()->viewport()->graphicsEffect(), nullptr);
}

TEST_F(PanelViewTest, WindowSizeTitleAndPages) {
    PanelController c(model);
    QWidget* w = c.window();
    EXPECT_EQ(w->windowTitle(), QString::fromUtf8("솔벨리막"));
    EXPECT_EQ(w->size(), QSize(1140, 780));
    EXPECT_EQ(w->minimumSize(), QSize(1040, 700));
    c.present();
    EXPECT_EQ(model.page(), Page::home);
    EXPECT_TRUE(w->isVisible());
    time.advance(1);
    keep(w, "home");
    c.present(Page::settings);
    EXPECT_NE(qobject_cast<SettingsPage*>(c.view()->pageView()), nullptr);
    // The new page fades in and then draws without an effect.
    EXPECT_NE(c.view()->scroller()->viewport()->graphicsEffect(), nullptr);
    time.advance(1);
    EXPECT_EQ(c.view()->scroller()->viewport()->graphicsEffect(), nullptr);
    keep(w, "settings");
    // Closing only hides the window. The model keeps its page, so present() without an argument
    // opens settings again and not home.
    w->close();
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(model.visible());
    c.present();
    EXPECT_EQ(model.page(), Page::settings);  // the page last shown
}

}  // namespace
}  // namespace sv

namespace sv {
namespace {

TEST_F(PanelViewTest, SettingsPageWhole) {
    model.shell.powerLabel = [] { return QString::fromUtf8("전원 연결"); };
    SettingsPage page(model);
    page.resize(852, 2400);
    // Gives the page its full height at this width, so nothing needs scrolling. If the layout has
    // no height for the width, the size hint is used.
    page.resize(852, page.layout()->heightForWidth(852) > 0 ? page.layout()->heightForWidth(852)
                                                            : page.sizeHint().height());
    keep(&page, "settings_whole");
}

}  // namespace
}  // namespace sv
