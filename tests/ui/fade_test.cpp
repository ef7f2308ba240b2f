// Rebuilt parts that dissolve, holders whose height follows their content, and rolling labels:
// each moves on the manual clock from where it was, through the middle, to rest, and leaves no
// frame timer behind.
#include "support/ManualTime.h"
#include "ui/Fade.h"

#include "support/Settle.h"

#include <QApplication>
#include <QPointer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace sv;

namespace {

QWidget* block(QWidget* parent, int height) {
    auto* w = new QWidget(parent);
    w->setFixedSize(120, height);
    w->setAutoFillBackground(true);
    return w;
}

}  // namespace

TEST(Fade, GhostFadesOutWhereTheOldPartStoodAndGoesAtRest) {
    struct Case {
        const char* name;
        Anim anim;
        double rise;
    };
    const Case cases[] = {
        {"spring", Anim::spring(0.25, 1.0), 0},
        {"spring that rises away", Anim::spring(0.32, 0.86), 30},
        {"ease out", Anim::easeOut(0.2), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::VirtualTime vt;
        QWidget page;
        page.resize(300, 300);
        page.setAttribute(Qt::WA_DontShowOnScreen);
        page.show();
        QWidget* old = block(&page, 80);
        old->move(20, 40);
        old->show();
        QPointer<Ghost> ghost = Ghost::over(old, c.anim, &page, c.rise);
        ASSERT_TRUE(ghost);
        EXPECT_EQ(ghost->parentWidget(), &page);
        EXPECT_EQ(ghost->geometry().bottom(), old->geometry().bottom());
        EXPECT_TRUE(ghost->testAttribute(Qt::WA_TransparentForMouseEvents));
        EXPECT_DOUBLE_EQ(ghost->opacity(), 1);
        delete old;  // the part is let go; its picture stays
        // Its successor, built afterwards, lies under the picture.
        QWidget* next = block(&page, 100);
        next->move(20, 40);
        next->show();
        EXPECT_EQ(page.children().last(), ghost.data());
        test::runFrames(vt, 0.06);
        EXPECT_GT(ghost->opacity(), 0.05);
        EXPECT_LT(ghost->opacity(), 0.95);
        test::settleMotion(vt);
        EXPECT_FALSE(ghost);
        EXPECT_FALSE(Moving::anyRunning());
        EXPECT_EQ(vt.scheduler.pending(), 0u);
    }
    // Nothing to picture, or nothing that moves: no ghost and no timer.
    test::VirtualTime vt;
    QWidget page;
    QWidget* hidden = block(&page, 40);
    EXPECT_FALSE(Ghost::over(hidden, Anim::spring(0.2, 1)));
    page.setAttribute(Qt::WA_DontShowOnScreen);
    page.show();
    hidden->show();
    EXPECT_FALSE(Ghost::over(hidden, Anim::none()));
    QWidget stranger;
    EXPECT_FALSE(Ghost::over(hidden, Anim::spring(0.2, 1), &stranger));
    EXPECT_EQ(vt.scheduler.pending(), 0u);
}

TEST(Fade, HeightHolderFollowsItsNewContentWithoutSqueezingIt) {
    test::VirtualTime vt;
    QWidget page;
    auto* v = new QVBoxLayout(&page);
    auto* holder = new HeightHolder(&page);
    v->addWidget(holder);
    v->addStretch(1);
    page.resize(300, 400);
    page.setAttribute(Qt::WA_DontShowOnScreen);
    page.show();
    holder->setContent(block(nullptr, 60), Anim::spring(0.21, 1.0));
    EXPECT_DOUBLE_EQ(holder->shownHeight(), 60);  // the first content comes as it is
    EXPECT_EQ(vt.scheduler.pending(), 0u);

    QPointer<QWidget> first = holder->content();
    QWidget* taller = block(nullptr, 160);
    holder->setContent(taller, Anim::spring(0.21, 1.0));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
    EXPECT_DOUBLE_EQ(holder->shownHeight(), 60);
    test::runFrames(vt, 0.05);
    QApplication::processEvents();
    EXPECT_GT(holder->shownHeight(), 70);
    EXPECT_LT(holder->shownHeight(), 150);
    EXPECT_NEAR(holder->height(), holder->shownHeight(), 1.5);  // the layout follows
    EXPECT_EQ(taller->height(), 160);  // cut off, not squeezed
    test::settleMotion(vt);
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(holder->shownHeight(), 160);
    EXPECT_EQ(holder->height(), 160);
    EXPECT_EQ(vt.scheduler.pending(), 0u);
}

// A fold opening: the holder grows from a given height while its content slides in; the content
// growing (a row added) or settling its slide mid-motion moves the target, so at rest the holder
// stands exactly at the content's height, never cut short.
TEST(Fade, HeightHolderGrowsFromAGivenHeightToWhereItsContentEndsUp) {
    test::VirtualTime vt;
    QWidget page;
    auto* v = new QVBoxLayout(&page);
    auto* holder = new HeightHolder(&page);
    v->addWidget(holder);
    v->addStretch(1);
    page.resize(300, 400);
    page.setAttribute(Qt::WA_DontShowOnScreen);
    page.show();
    struct Case {
        const char* name;
        double from;
        int grow;  // height a row of the content gains mid-motion
        double slide;
    };
    const Case cases[] = {
        {"from nothing", 0, 0, 0},
        {"from nothing, sliding down into place", 0, 0, -12},
        {"from part way, the content growing meanwhile", 30, 40, -12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* content = new QWidget();
        auto* col = new QVBoxLayout(content);
        col->setContentsMargins(0, 14, 0, 0);
        QWidget* row = block(content, 60);
        col->addWidget(row);
        holder->setContent(content, Anim::spring(0.23, 0.85), c.from);
        fadeIn(content, Anim::spring(0.23, 0.85), c.slide);
        QApplication::processEvents();
        EXPECT_DOUBLE_EQ(holder->shownHeight(), c.from);
        test::runFrames(vt, 0.05);
        QApplication::processEvents();
        EXPECT_GT(holder->shownHeight(), c.from + 5);
        EXPECT_LT(holder->shownHeight(), 70);
        if (c.grow) {
            row->setFixedHeight(60 + c.grow);
            QApplication::processEvents();
        }
        test::settleMotion(vt);
        QApplication::processEvents();
        EXPECT_EQ(content->height(), 74 + c.grow);
        EXPECT_DOUBLE_EQ(holder->shownHeight(), 74 + c.grow);
        EXPECT_EQ(holder->height(), 74 + c.grow);
        EXPECT_FALSE(Moving::anyRunning());
    }
}

TEST(Fade, RollingLabelRollsToItsNewTextOnce) {
    test::VirtualTime vt;
    RollingLabel label(u"2026년 3월"_qs, QFont(), Qt::white);
    label.setText(u"2026년 4월"_qs, true, Anim::spring(0.25, 1.0));
    EXPECT_EQ(label.text(), u"2026년 4월"_qs);
    EXPECT_DOUBLE_EQ(label.progress(), 0);
    test::runFrames(vt, 0.06);
    EXPECT_GT(label.progress(), 0.05);
    EXPECT_LT(label.progress(), 0.95);
    test::settleMotion(vt);
    EXPECT_DOUBLE_EQ(label.progress(), 1);
    EXPECT_EQ(vt.scheduler.pending(), 0u);
    // The same text again moves nothing.
    label.setText(u"2026년 4월"_qs, true, Anim::spring(0.25, 1.0));
    EXPECT_EQ(vt.scheduler.pending(), 0u);
}
