// The built program with its settings folder on a mount whose writes stop being answered (a
// network home whose server has gone): its window answers while a write waits, and a quit
// closes the windows and ends once the folder answers, with every record written, the ones
// made while it waited too.
#include "program_rig.h"
#include "support/StalledFolder.h"
#include "system/Defaults.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>

#include <iostream>

using namespace sv;
using namespace Qt::StringLiterals;

namespace {

class SettingsStallTest : public test::ProgramTest {
protected:
    // The seconds of focus the running session has been written down with in `file` (read as
    // it lies, nothing removed beside it), 0 when none.
    static double focused(const QString& file) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) return 0;
        const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        const QByteArray data = QByteArray::fromBase64(
            o.value(u"focusSession"_s).toObject().value(u"$data"_s).toString().toLatin1());
        return QJsonDocument::fromJson(data)
            .array()
            .first()
            .toObject()
            .value(u"focused"_s)
            .toDouble();
    }
};

TEST_F(SettingsStallTest, AStalledSettingsFolderHoldsNeitherTheWindowNorARecord) {
    test::StalledFolder folder;
    if (!folder.mounted()) GTEST_SKIP() << "no right to mount a FUSE file system here";
    const QString photo = home_.path() + u"/photo.png"_s;
    ASSERT_TRUE(QImage(64, 48, QImage::Format_RGB32).save(photo));
    config_ = folder.path();
    // A focus session runs: it is written down every half minute, and the quit ends it.
    launch(photo, {u"--start=watch"_s});
    ASSERT_TRUE(test::waitUntil([&] { return up(); })) << qPrintable(logText());
    // Long enough to be kept as a record when it ends.
    const QString file = folder.backing() + u"/defaults.json"_s;
    ASSERT_TRUE(test::waitUntil([&] { return focused(file) >= 60; }, 3 * test::kEventBound))
        << qPrintable(logText());

    folder.hold();
    ASSERT_TRUE(test::waitUntil([&] { return folder.waiting() > 0; }, 2 * test::kEventBound))
        << "no write reached the folder";
    // The window answers while the write waits in the kernel.
    QElapsedTimer answering;
    answering.start();
    EXPECT_TRUE(answers(test::kEventBound)) << "no answer on the bus";
    std::cout << "answered in " << answering.elapsed() << " ms with " << folder.waiting()
              << " requests held\n";
    EXPECT_GT(folder.waiting(), 0) << "the folder answered meanwhile";

    // The quit ends the session (a focus record) and saves the window's frame while the folder
    // still holds its writes: it closes the windows and waits for the folder.
    QElapsedTimer quitting;
    quitting.start();
    app_.terminate();
    ASSERT_TRUE(test::waitUntil([&] { return said(u"the windows are closed"_s); }))
        << qPrintable(logText());
    std::cout << "windows closed " << quitting.elapsed() << " ms after SIGTERM\n";
    EXPECT_EQ(app_.state(), QProcess::Running);
    EXPECT_GT(folder.waiting(), 0);
    QElapsedTimer ending;
    ending.start();
    folder.answer();
    ASSERT_TRUE(app_.waitForFinished(test::kEventBound)) << qPrintable(logText());
    std::cout << "ended " << ending.elapsed() << " ms after the folder answered\n";
    EXPECT_EQ(app_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app_.exitCode(), 0);
    EXPECT_FALSE(folder.gaveUp());

    // The file behind the mount is whole and holds what the quit made.
    const Defaults after(file);
    EXPECT_TRUE(after.loadedCleanly());
    EXPECT_TRUE(after.contains(u"SorvelimakPanel"_s)) << "the window's frame, saved at the quit";
    const QJsonArray records =
        QJsonDocument::fromJson(after.typedData(u"focusRecords"_s).value_or(QByteArray())).array();
    EXPECT_EQ(records.size(), 1) << "the session the quit ended";
}

}  // namespace
