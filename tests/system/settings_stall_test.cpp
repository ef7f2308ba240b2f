// The settings written in the background: a settings folder that stops answering (a network
// home whose server has gone) never holds the caller, every change made while it waits is kept
// and written whole once it answers, and a write that fails is reported as before.
#include "support/FullDisk.h"
#include "support/ManualTime.h"
#include "support/StalledFolder.h"
#include "support/Wait.h"
#include "system/Defaults.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

using namespace sv;

namespace {

// A day's records, one more each time.
QByteArray records(int count) {
    QByteArray list = "[";
    for (int i = 0; i < count; ++i)
        list += (i ? "," : "") + QByteArray(R"({"t":)") + QByteArray::number(795000000 + i) +
                R"(,"k":0,"i":[]})";
    return list + "]";
}

TEST(StalledSettings, AChangeNeverWaitsForTheFolderAndNoneIsLost) {
    test::StalledFolder folder;
    if (!folder.mounted()) GTEST_SKIP() << "no right to mount a FUSE file system here";
    const QString path = folder.path() + "/defaults.json";
    ASSERT_TRUE(Defaults(path).set("guideDone", true));
    Defaults d(path);
    d.writeInBackground();
    bool failed = false;
    QObject::connect(&d, &Defaults::saveFailed, [&] { failed = true; });

    folder.hold();
    // Each call below returns while the folder holds the write: were one made here, this
    // thread would wait in the kernel until the folder answered.
    EXPECT_TRUE(d.set("enabled", false));
    ASSERT_TRUE(test::waitUntil([&] { return folder.waiting() > 0; })) << "no write reached it";
    for (int i = 1; i <= 50; ++i) EXPECT_TRUE(d.set("postureLog", records(i)));
    test::waitUntil([&] { return false; }, 50);
    EXPECT_GT(folder.waiting(), 0) << "the folder answered meanwhile";
    EXPECT_FALSE(d.writesDone());
    EXPECT_FALSE(d.writeFailing()) << "a write that waits has not failed";
    EXPECT_EQ(d.typedData("postureLog"), records(50));

    folder.answer();
    d.finishWrites();
    EXPECT_FALSE(folder.gaveUp()) << "the folder was never answered";
    EXPECT_FALSE(failed);
    EXPECT_FALSE(d.writeFailing());
    // The folder behind the mount holds every change, whole.
    Defaults after(folder.backing() + "/defaults.json");
    EXPECT_TRUE(after.loadedCleanly());
    EXPECT_TRUE(after.boolForKey("guideDone"));
    EXPECT_FALSE(after.boolForKey("enabled"));
    EXPECT_EQ(after.typedData("postureLog"), records(50));
}

// Written in the background, a failed write still keeps the last good file, is reported for
// the change it held and said once, and is tried again until it goes through.
TEST(StalledSettings, AFailedWriteInTheBackgroundIsReportedAndTriedAgain) {
    test::VirtualTime time;
    QTemporaryDir dir;
    const QString path = dir.path() + "/defaults.json";
    ASSERT_TRUE(Defaults(path).set("guideDone", true));
    const QByteArray good = test::contents(path);
    Defaults d(path);
    d.writeInBackground();
    QStringList failed;
    std::vector<bool> states;
    QObject::connect(&d, &Defaults::saveFailed, [&](const QString& key) { failed << key; });
    QObject::connect(&d, &Defaults::writeFailingChanged, [&](bool on) { states.push_back(on); });
    {
        test::FileSizeLimit full(16);
        d.set("shareStatus", true);
        ASSERT_TRUE(test::waitUntil([&] { return d.writeFailing(); }));
        EXPECT_EQ(failed, QStringList{"shareStatus"});
        EXPECT_EQ(d.writeError(), EFBIG);
        EXPECT_FALSE(d.set("sittingNudge", false)) << "writes are known to fail";
        ASSERT_TRUE(test::waitUntil([&] { return d.writesDone(); }));
        EXPECT_EQ(test::contents(path), good) << "the last good file is whole";
    }
    time.advance(600);  // a retry comes within minutes
    ASSERT_TRUE(test::waitUntil([&] { return !d.writeFailing(); }));
    EXPECT_EQ(states, (std::vector<bool>{true, false}));
    Defaults after(path);
    EXPECT_TRUE(after.boolForKey("shareStatus"));
    EXPECT_FALSE(after.typedBool("sittingNudge").value_or(true));
}

// What waits for the writes (the start's pill) runs once every write asked for so far has come
// back to the store, whose state then says what they did; at once when none is under way, and
// never once its context is gone.
TEST(StalledSettings, WhatWaitsForTheWritesRunsOnceTheirOutcomeIsIn) {
    test::VirtualTime time;
    QTemporaryDir dir;
    Defaults d(dir.path() + "/defaults.json");
    int ran = 0;
    d.whenWritten(&d, [&] { ++ran; });
    EXPECT_EQ(ran, 1) << "a store writing on its caller's thread has nothing under way";
    d.writeInBackground();
    d.whenWritten(&d, [&] { ++ran; });
    EXPECT_EQ(ran, 2) << "nothing asked for yet";
    {
        test::FileSizeLimit full(16);
        // Jobs not yet begun are replaced by newer ones: one outcome may stand for several.
        for (int i = 1; i <= 20; ++i) d.set("postureLog", records(i));
        bool failingThen = false;
        d.whenWritten(&d, [&] {
            ++ran;
            failingThen = d.writeFailing();
        });
        auto gone = std::make_unique<QObject>();
        d.whenWritten(gone.get(), [&] { ran += 100; });
        gone.reset();
        // The writer is done, but no outcome has reached the store: no event was handled.
        for (int i = 0; i < 3000 && !d.writesDone(); ++i) QThread::msleep(10);
        ASSERT_TRUE(d.writesDone());
        EXPECT_EQ(ran, 2);
        QCoreApplication::sendPostedEvents(&d, QEvent::MetaCall);
        EXPECT_EQ(ran, 3);
        EXPECT_TRUE(failingThen) << "run before the failed write's outcome was in";
    }
    d.finishWrites();
}

}  // namespace
