// The mascot's page: pokes, lines, the wardrobe's locks and writes, and renders to look at.
#include "mascot/PomiroPage.h"
#include "mascot_rig.h"
#include "panel/PanelModel.h"
#include "panel/PanelView.h"
#include "support/Frames.h"
#include "system/Store.h"
#include "ui/Motion.h"
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QPainter>
#include <QTest>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace sv::test {
namespace {

class Page : public MascotRig {
protected:
    std::unique_ptr<PomiroPage> open(int points = 0) {
        if (points) store.defaults().set(u"pomiroDays"_s, QVariantMap{{u"2025-01-01"_s, points}});
        model = make();
        auto page = std::make_unique<PomiroPage>(panel, nullptr, *model, *log);
        page->random = [](int) { return 0; };
        page->resize(852, 1600);
        page->show();
        settle();
        return page;
    }
    void settle() {
        time.scheduler.runDue();
        QCoreApplication::processEvents();
    }
    // Steps frame by frame while `holds` (bounded).
    void untilFalse(const std::function<bool()>& holds) {
        for (int i = 0; i < 600 && holds(); ++i) time.advance(1.0 / 60);
    }
    // Steps frame by frame until every motion has come to rest (bounded).
    void rest() {
        for (int i = 0; i < 600 && Moving::anyRunning(); ++i) time.advance(1.0 / 60);
        QCoreApplication::processEvents();
    }
    // The wardrobe tile or swatch with this caption that is shown now.
    QWidget* tile(PomiroPage& page, const QString& name, int nth = 0) {
        int seen = 0;
        for (QWidget* w : page.findChildren<QWidget*>())
            if (w->isVisible() && w->accessibleName() == name && seen++ == nth) return w;
        return nullptr;
    }
    static void shoot(QWidget& w, const QString& name) {
        QDir().mkpath(u"/tmp/shots-mascot"_s);
        // The page's width in the main window; the height it asks for at that width.
        const int width = w.width() > 400 ? 852 : w.width();
        w.resize(width, w.hasHeightForWidth() ? w.heightForWidth(width) : w.sizeHint().height());
        QCoreApplication::processEvents();
        QImage img(w.size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(QColor(0x0E, 0x11, 0x16));
        QPainter p(&img);
        w.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
        p.end();
        img.save(u"/tmp/shots-mascot/"_s + name + u".png"_s);
    }

    PanelModel panel;
    std::unique_ptr<Pomiro> model;
};

TEST_F(Page, PokesRunThroughTheComboTable) {
    struct Case {
        int combo;
        Mood mood;
        const QStringList* table;
    };
    const std::vector<Case> cases{
        {1, Mood::happy, &Pomiro::pokes()},         {2, Mood::wink, &Pomiro::winks()},
        {3, Mood::surprised, &Pomiro::surprised()}, {4, Mood::surprised, &Pomiro::surprised()},
        {5, Mood::dizzy, &Pomiro::dizzy()},         {7, Mood::dizzy, &Pomiro::dizzy()},
        {8, Mood::pout, &Pomiro::pouts()},          {20, Mood::pout, &Pomiro::pouts()}};
    for (const Case& c : cases) {
        const auto [mood, table] = PomiroPage::pokeTable(c.combo);
        EXPECT_EQ(mood, c.mood) << c.combo;
        EXPECT_EQ(table, c.table) << c.combo;
    }

    auto page = open();
    page->poke();
    EXPECT_EQ(page->combo(), 1);
    EXPECT_EQ(page->pokeLine(), Pomiro::pokes()[0]);
    time.advance(0.5);
    page->poke();
    EXPECT_EQ(page->combo(), 2);
    EXPECT_EQ(page->pokeMood(), Mood::wink);
    // A wink is drawn with the happy resting mood; the wink itself is the poke mood.
    EXPECT_EQ(page->figureInputs().mood, Mood::happy);
    EXPECT_EQ(page->figureInputs().pokeMood, Mood::wink);
    for (int i = 0; i < 6; ++i) time.advance(0.3), page->poke();
    EXPECT_EQ(page->combo(), 8);
    EXPECT_EQ(page->pokeMood(), Mood::pout);
    // The same reply never comes twice in a row, whatever the pick.
    const QString last = *page->pokeLine();
    time.advance(0.3);
    page->poke();
    EXPECT_NE(*page->pokeLine(), last);
    // A gap of exactly 0.9 s starts a new run.
    time.advance(0.9);
    page->poke();
    EXPECT_EQ(page->combo(), 1);
}

TEST_F(Page, AReplyStaysUntil2point6SecondsAfterTheLastPoke) {
    auto page = open();
    page->poke();
    time.advance(2.0);
    page->poke();
    time.advance(2.5);
    EXPECT_TRUE(page->pokeLine());  // the first poke's clearing found a later poke
    time.advance(0.2);
    EXPECT_FALSE(page->pokeLine());
    // "다른 이야기" ends a reply at once and moves on.
    page->poke();
    page->otherLine();
    EXPECT_FALSE(page->pokeLine());
    EXPECT_EQ(page->lineIndex(), 1);
}

TEST_F(Page, TheCounterWrapsOverTheList) {
    // Without a monitor: the greeting, the next level, the tip and the time of day.
    auto page = open(25);
    int count = 0;
    std::vector<QString> seen;
    for (int i = 0; i < 5; ++i) {
        seen.push_back(page->currentLine(&count).text);
        page->otherLine();
    }
    EXPECT_EQ(count, 4);
    EXPECT_EQ(seen[0], seen[4]);
    EXPECT_NE(seen[0], seen[1]);
}

TEST_F(Page, LockedOptionsHintAndUnlockedOnesWriteTheirRawValue) {
    auto page = open(60);  // level 2
    ASSERT_EQ(model->level(), 2);
    // Dog ears unlock at level 3: the tile shows "Lv.3", a tap hints and changes nothing.
    QWidget* locked = tile(*page, u"Lv.3"_s);
    ASSERT_TRUE(locked);
    QTest::mouseClick(locked, Qt::LeftButton);
    EXPECT_EQ(page->lockedHint(), u"포미로와 '친구'(Lv.3)가 되면 열려요"_s);
    EXPECT_FALSE(store.defaults().contains(u"pillEars"_s));
    // The same text again 1 s later: the first removal still clears it at 2.4 s.
    time.advance(1);
    page->hint(3);
    time.advance(1.5);
    EXPECT_FALSE(page->lockedHint());
    // Another level meanwhile: the first removal leaves the newer text.
    page->hint(3);
    time.advance(1);
    page->hint(5);
    time.advance(1.5);
    EXPECT_EQ(page->lockedHint(), u"포미로와 '절친'(Lv.5)가 되면 열려요"_s);
    time.advance(1);
    EXPECT_FALSE(page->lockedHint());

    settle();
    QTest::mouseClick(tile(*page, u"없음"_s), Qt::LeftButton);  // the first "없음" is the ears'
    EXPECT_EQ(store.defaults().typedInteger(u"pillEars"_s), 4);
}

TEST_F(Page, ABadStoredLookShowsTheFirstOptionAndTheHeroFallsBackToBlue) {
    store.defaults().set(u"pillEars"_s, 13);
    store.defaults().set(u"pillEyes"_s, 99);
    EXPECT_EQ(PomiroPage::look().ears, PillEars::cat);
    EXPECT_EQ(PomiroPage::tint({}), Theme::blue());
    auto page = open();
    QTest::mouseClick(tile(*page, u"곰"_s), Qt::LeftButton);
    EXPECT_EQ(store.defaults().typedInteger(u"pillEars"_s), 1);
}

TEST_F(Page, DelayedWorkNeverReachesAGonePage) {
    const size_t before = time.scheduler.pending();
    auto page = open();
    page->poke();
    page->hint(4);
    EXPECT_GT(time.scheduler.pending(), before);
    page.reset();
    // The reply's and the hint's clearings went with the page: nothing of it is left to run.
    EXPECT_EQ(time.scheduler.pending(), before);
    time.advance(3);
}

TEST_F(Page, NewBadgesFollowTheLevelSeenBeforeTheVisit) {
    Store::setPomiroSeenLevel(2);
    auto page = open(300);  // level 4
    EXPECT_EQ(page->seenAtOpen(), 2);
    EXPECT_EQ(Store::pomiroSeenLevel(), 4);  // the visit marks the level as seen
    EXPECT_FALSE(model->hasNews());
}

TEST_F(Page, ThePointerOverThePageAimsTheEyes) {
    auto page = open();
    QWidget* box = page->figureBox();
    ASSERT_TRUE(box);
    const QPoint centre = box->mapToGlobal(box->rect().center());
    QCursor::setPos(centre + QPoint(260, -20));
    time.advance(0.1);
    ASSERT_TRUE(page->pointer()->gaze());
    EXPECT_NEAR(page->pointer()->gaze()->x(), 1.0, 0.01);
    EXPECT_NEAR(page->pointer()->gaze()->y(), 0.0, 0.01);
    EXPECT_EQ(page->figureInputs().pointer, page->pointer());
    QCursor::setPos(page->mapToGlobal(QPoint(-50, -50)));  // off the page
    time.advance(0.1);
    EXPECT_FALSE(page->pointer()->gaze());
}

TEST_F(Page, TheBubbleTheHintAndTheSelectionRingFadeWithTheirSprings) {
    auto page = open(60);  // level 2: the dog ears are locked
    struct Case {
        const char* name;
        std::function<void()> act;
        std::function<const CrossFade<QString>*()> textFade;  // or the ears' ring
        QString shows;                                        // what fades in (text fades)
        double lowMid, highMid;                               // the incoming opacity five frames in
    };
    const std::vector<Case> cases{
        // Springs of 0.19/0.8, 0.23/0.85 and 0.32/0.85, an ease-out of 0.19 s.
        {"a poke's reply", [&] { page->poke(); }, [&] { return &page->bubbleFade(); },
         Pomiro::pokes()[0], 0.8, 0.93},
        {"the reply clearing", [&] { untilFalse([&] { return bool(page->pokeLine()); }); },
         [&] { return &page->bubbleFade(); }, page->currentLine().text, 0.55, 0.68},
        {"the other line",
         [&] { page->otherLine(); },
         [&] { return &page->bubbleFade(); },
         {},
         0.68,
         0.8},
        {"a locked option's hint",
         [&] { QTest::mouseClick(tile(*page, u"Lv.3"_s), Qt::LeftButton); },
         [&] { return &page->hintFade(); }, PomiroPage::hintText(3), 0.48, 0.6},
        {"the hint leaving", [&] { untilFalse([&] { return bool(page->lockedHint()); }); },
         [&] { return &page->hintFade(); }, QString(), 0.55, 0.68},
        {"a chosen option",
         [&] { QTest::mouseClick(tile(*page, u"곰"_s), Qt::LeftButton); },
         nullptr,
         {},
         0.48,
         0.6},
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        rest();
        c.act();
        settle();  // the page builds again with the change
        auto incoming = [&] {
            return c.textFade ? c.textFade()->currentOpacity()
                              : page->selectionFade(u"귀"_s)->currentOpacity();
        };
        if (c.textFade && !c.shows.isNull()) {
            EXPECT_EQ(c.textFade()->current(), c.shows);
        }
        if (!c.textFade) {
            EXPECT_EQ(page->selectionFade(u"귀"_s)->current(), 1);
        }  // bear
        EXPECT_LT(incoming(), 0.1);
        EXPECT_TRUE(Moving::anyRunning());
        // The chosen tile's caption turns white with its ring: its brightest ink, 0…255.
        auto captionInk = [&] {
            QWidget* t = tile(*page, u"곰"_s);
            QImage img(t->size(), QImage::Format_RGB32);
            img.fill(Qt::black);
            t->render(&img, QPoint(), QRegion(), QWidget::RenderFlags());
            int ink = 0;
            for (int y = 62 + 7; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) {
                    const QRgb c = img.pixel(x, y);
                    ink = std::max(ink, std::min({qRed(c), qGreen(c), qBlue(c)}));
                }
            return ink;
        };
        const int inkBefore = c.textFade ? 0 : captionInk();
        // The bubble's cases film the hero card, the others the whole page.
        QWidget& shown = k < 3 ? *page->figureBox()->parentWidget() : *page;
        saveFrame(shown, u"mascot"_s);
        for (int i = 0; i < 5; ++i) time.advance(1.0 / 60);
        saveFrame(shown, u"mascot"_s);
        EXPECT_GT(incoming(), c.lowMid);
        EXPECT_LT(incoming(), c.highMid);
        const int inkMid = c.textFade ? 0 : captionInk();
        // The leaving line fades whole: the two-line greeting reaches past the short reply's
        // bubble, over the button row below it.
        if (k < 3) {
            ASSERT_TRUE(page->leavingBubble());
            EXPECT_TRUE(page->leavingBubble()->isVisible());
        }
        if (k == 0) {
            EXPECT_GT(page->leavingBubble()->geometry().bottom(), page->otherButton()->y());
        }
        rest();
        saveFrame(shown, u"mascot"_s);
        EXPECT_DOUBLE_EQ(incoming(), 1);
        if (k < 3) {
            EXPECT_FALSE(page->leavingBubble()->isVisible());
        }
        if (!c.textFade) {
            EXPECT_LT(inkBefore, 200);
            EXPECT_GT(inkMid, inkBefore + 20);
            EXPECT_LT(inkMid, 240);
            EXPECT_GE(captionInk(), 250);
        }
        // At rest the kit's frame timer is gone (the figure's own timeline still plays).
        EXPECT_FALSE(Moving::anyRunning());
    }
    // The ring left the cat ears as it came to the bear's.
    EXPECT_DOUBLE_EQ(page->selectionFade(u"귀"_s)->fromOpacity(), 0);
}

TEST_F(Page, RendersToLookAt) {
    at(seoul(14, 10));
    add(PostureEntry::Kind::good, 8);
    add(PostureEntry::Kind::corrected, 2);
    add(PostureEntry::Kind::away, 3);
    auto page = open(330);
    page->poke();
    settle();
    rest();
    shoot(*page, u"page"_s);
    shoot(*page->figureBox(), u"figure"_s);
    page->hint(6);
    settle();
    rest();
    shoot(*page, u"page-hint"_s);
    EXPECT_TRUE(QFile::exists(u"/tmp/shots-mascot/page.png"_s));
}

TEST_F(Page, SitsInTheMainWindowAtItsOwnHeight) {
    model = make();
    panel.views.addPage(panel::Page::pomiro, [this](QWidget* parent) -> QWidget* {
        return new PomiroPage(panel, nullptr, *model, *log, parent);
    });
    PanelView view(panel);
    view.resize(1140, 780);
    view.show();
    panel.setPage(panel::Page::pomiro);
    settle();
    settle();
    auto* page = qobject_cast<PomiroPage*>(view.pageView());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->width(), 1140 - 220 - 2 * 34);
    // No slack: the page is as tall as its content at that width asks.
    EXPECT_EQ(page->height(), page->heightForWidth(page->width()));
    time.advance(1);  // the page's fade-in
    settle();
    QImage shot(view.size(), QImage::Format_ARGB32_Premultiplied);
    view.render(&shot);
    shot.save(u"/tmp/shots-mascot/window.png"_s);
}

}  // namespace
}  // namespace sv::test
