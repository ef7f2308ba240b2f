/*
 * Checks that attach and detach keep a count per window, and that a window with a count above zero
 * reads None while the setting is on and ReadOnly while it is off. After changing the setting, the
 * tests call apply() to bring attached windows in line. Each test makes its TempStore first, so
 * the setting is its own.
 */
#include "system/CaptureShield.h"

#include "support/TempStore.h"
#include "system/Store.h"

#include <gtest/gtest.h>
#include <QWindow>

namespace sv {
namespace {

using CaptureShield::count;
using CaptureShield::sharingType;

TEST(CaptureShield, TwoPreviewsInOneWindow) {
    test::TempStore store;
    QWindow w;
    CaptureShield::attach(&w);
    CaptureShield::attach(&w);
    CaptureShield::detach(&w);
    // Two attaches less one detach leave 1, enough to stay hidden; a fresh store counts as on.
    EXPECT_EQ(sharingType(&w), SharingType::None);
    EXPECT_EQ(count(&w), 1);
    CaptureShield::detach(&w);
    EXPECT_EQ(sharingType(&w), SharingType::ReadOnly);
    EXPECT_EQ(count(&w), 0);
}

TEST(CaptureShield, SettingOffRegistersButLeavesCapturableUntilApplied) {
    test::TempStore store;
    Store::setHideCameraFromCapture(false);
    QWindow w;
    CaptureShield::attach(&w);
    // Counted even while the setting is off, so that apply() can hide the window later.
    EXPECT_EQ(count(&w), 1);
    EXPECT_EQ(sharingType(&w), SharingType::ReadOnly);
    Store::setHideCameraFromCapture(true);
    CaptureShield::apply();
    EXPECT_EQ(sharingType(&w), SharingType::None);
    CaptureShield::detach(&w);
}

TEST(CaptureShield, ApplyFollowsTheSettingAndKeepsCounts) {
    test::TempStore store;
    QWindow a, b, plain;
    CaptureShield::attach(&a);
    CaptureShield::attach(&b);
    CaptureShield::attach(&b);
    Store::setHideCameraFromCapture(false);
    CaptureShield::apply();
    EXPECT_EQ(sharingType(&a), SharingType::ReadOnly);
    EXPECT_EQ(sharingType(&b), SharingType::ReadOnly);
    EXPECT_EQ(count(&b), 2);
    // A value that is not a Boolean counts as on.
    store.defaults().set("hideCameraFromCapture", QStringLiteral("no"));
    CaptureShield::apply();
    EXPECT_EQ(sharingType(&a), SharingType::None);
    EXPECT_EQ(sharingType(&b), SharingType::None);
    // Never attached, so apply() passes it by even with the setting on.
    EXPECT_EQ(sharingType(&plain), SharingType::ReadOnly);
    Store::setHideCameraFromCapture(false);
    CaptureShield::apply();
    EXPECT_EQ(sharingType(&plain), SharingType::ReadOnly);
    CaptureShield::detach(&a);
    CaptureShield::detach(&b);
    CaptureShield::detach(&b);
}

TEST(CaptureShield, DetachWithoutAttachLeavesNoEntry) {
    test::TempStore store;
    QWindow w;
    CaptureShield::detach(&w);
    EXPECT_EQ(sharingType(&w), SharingType::ReadOnly);
    // Stops at 0: at -1, the next attach would only reach 0.
    EXPECT_EQ(count(&w), 0);
}

TEST(CaptureShield, AWindowThatGoesAwayTakesItsCountWithIt) {
    test::TempStore store;
    auto* w = new QWindow;
    CaptureShield::attach(w);
    const QWindow* address = w;
    delete w;
    // The pointer dangles by now and serves only as a lookup key.
    EXPECT_EQ(count(address), 0);
}

}  // namespace
}  // namespace sv
