// A list whose rows come, go and glide on one motion: kept rows stay the same widgets, new
// rows come in, rows taken out leave and are dropped, and the height follows; at rest no frame
// timer is left.
#include "support/ManualTime.h"
#include "ui/Column.h"

#include "support/Settle.h"

#include <QApplication>
#include <QPointer>
#include <gtest/gtest.h>

using namespace sv;

namespace {

QWidget* block(QWidget* parent, int height) {
    auto* w = new QWidget(parent);
    w->setFixedHeight(height);
    return w;
}

}  // namespace

TEST(MovingColumn, RowsComeGoAndGlide) {
    struct Case {
        const char* name;
        MovingColumn::Entry entry;
    };
    for (const Case& c : {Case{"fading", MovingColumn::Entry::fade},
                          Case{"from the top", MovingColumn::Entry::fromTop}}) {
        SCOPED_TRACE(c.name);
        test::VirtualTime vt;
        MovingColumn list(10, c.entry);
        list.setAttribute(Qt::WA_DontShowOnScreen);
        list.resize(200, 10);
        QWidget* a = block(&list, 20);
        QPointer<QWidget> b = block(&list, 30);
        QWidget* d = block(&list, 40);
        list.setRows({a, b, d}, Anim::none());
        list.show();
        EXPECT_EQ(list.shownLength(), 20 + 10 + 30 + 10 + 40);
        EXPECT_EQ(list.top(d), 70);
        EXPECT_FALSE(Moving::anyRunning());

        // b goes, n comes between a and d.
        QWidget* n = block(&list, 50);
        const Anim spring = Anim::spring(0.3, 1.0);
        list.setRows({a, n, d}, spring);
        EXPECT_EQ(list.rows(), (std::vector<QWidget*>{a, n, d}));
        EXPECT_EQ(list.shown(n), 0);
        EXPECT_EQ(list.shown(b), 1);
        EXPECT_EQ(list.top(d), 70);
        EXPECT_TRUE(b->testAttribute(Qt::WA_TransparentForMouseEvents)) << "a leaving row";
        test::runFrames(vt, 0.1);
        EXPECT_GT(list.shown(n), 0.1);
        EXPECT_LT(list.shown(n), 0.9);
        EXPECT_LT(list.shown(b), 0.9);
        EXPECT_GT(list.top(d), 72);
        EXPECT_LT(list.top(d), 88);
        if (c.entry == MovingColumn::Entry::fromTop) {
            EXPECT_LT(list.top(n), 30);
        }
        test::settleMotion(vt);
        EXPECT_FALSE(Moving::anyRunning());
        EXPECT_FALSE(b) << "dropped once gone";
        EXPECT_EQ(list.shown(n), 1);
        EXPECT_EQ(list.top(n), 30);
        EXPECT_EQ(list.top(d), 90);
        EXPECT_EQ(list.shownLength(), 130);

        // A row of no height takes no gap; a row taken out and listed again mid-way comes back.
        QWidget* empty = block(&list, 0);
        list.setRows({a, empty, n, d}, Anim::none());
        EXPECT_EQ(list.top(n), 30);
        list.setRows({a, empty, d}, spring);
        test::runFrames(vt, 0.05);
        const double half = list.shown(n);
        EXPECT_LT(half, 1);
        list.setRows({a, empty, n, d}, spring);
        EXPECT_EQ(list.shown(n), half) << "from where it was";
        test::settleMotion(vt);
        EXPECT_EQ(list.shown(n), 1);
        EXPECT_FALSE(n->testAttribute(Qt::WA_TransparentForMouseEvents));
        EXPECT_EQ(list.shownLength(), 130);
        EXPECT_FALSE(Moving::anyRunning());
    }
}
