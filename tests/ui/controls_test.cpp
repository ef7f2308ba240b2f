// The parts of a page built anew.
#include "ui/Controls.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWidgetItem>

namespace sv {
namespace {

// A layout item that says when it goes.
struct CountedItem : QWidgetItem {
    CountedItem(QWidget* w, int& gone) : QWidgetItem(w), gone_(gone) {}
    ~CountedItem() override { ++gone_; }
    int& gone_;
};

TEST(ReplaceBody, TheNewBodyTakesThePlaceAndTheOldOneGoesWithItsItem) {
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    layout->addWidget(new QWidget(&page));
    QWidget* body = nullptr;

    // The first body goes at the end.
    auto* first = new QWidget(&page);
    replaceBody(&page, body, first);
    EXPECT_EQ(body, first);
    EXPECT_EQ(layout->indexOf(first), 1);

    // Held by an item that says when it goes, with a neighbour below it.
    delete layout->takeAt(1);
    int gone = 0;
    layout->addItem(new CountedItem(first, gone));
    layout->addWidget(new QWidget(&page));
    QPointer<QWidget> old = first;

    // A long-running window rebuilds its pages again and again: each old item must go.
    auto* next = new QWidget(&page);
    replaceBody(&page, body, next);
    EXPECT_EQ(body, next);
    EXPECT_EQ(layout->count(), 3);
    EXPECT_EQ(layout->indexOf(next), 1) << "kept its place among its neighbours";
    EXPECT_EQ(gone, 1) << "the item that held the old body is deleted";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull()) << "the old body is let go";
}

}  // namespace
}  // namespace sv
