// The built program against a camera-log helper turned against it by code inside it
// (tests/camerawatch/inside, loaded into the real helper): one that asks without end, floods
// either channel, breaks the protocol, closes its output, ends or cannot be locked. The program
// cuts it off (or notes that it ended) and goes on: it answers on its bus within a second,
// stays small, spends little CPU, says why in one line, leaves no helper, not even unwaited
// for, and ends on a stop signal.
#include "program_rig.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>

#include <signal.h>
#include <iostream>

using namespace sv;
using namespace Qt::StringLiterals;

namespace {

class HelperFloodTest : public test::ProgramTest {
protected:
    // The program on a still as its camera, with code loaded into its helper, which `inside`
    // ("NAME=value") sets going.
    void launchWith(const QString& inside) {
        const QString photo = home_.path() + u"/photo.png"_s;
        ASSERT_TRUE(QImage(64, 48, QImage::Format_RGB32).save(photo));
        launch(photo, {},
               {u"LD_PRELOAD="_s + test::binDir() + u"/libinside_helper.so"_s, inside});
    }
};

TEST_F(HelperFloodTest, TheProgramCutsOffAHelperThatFloodsItAndGoesOn) {
    struct Case {
        const char* flood;
        QString why;  // the one line that says it
    };
    const QString cut = u"camera-log helper: cut off, "_s;
    const Case cases[] = {
        {"questions", cut + u"it left 1024 requests unanswered"_s},
        {"lines", cut + u"it wrote an answer of more than"_s},
        {"longline", cut + u"it wrote a line longer than 64 KB"_s},
        {"spin", u"refused without end; the helper ends"_s},
        {"unread", cut + u"it ended an answer to no request it had been sent"_s},
        {"milder", cut + u"it ended an answer to no request it had been sent"_s},
        {"records", cut + u"it ended an answer to no request it had been sent"_s},
        {"balanced", cut + u"it woke us more than 1200 times within a minute on its output"_s},
        {"pushes", cut + u"it wrote more than 50000 lines or 20 MB within a minute"_s},
        {"stderr", cut + u"its log ran past 1000 lines or 256 KB within a minute"_s},
        {"closed", u"camera-log helper: it closed its output, and is ended"_s},
        {"exit", u"camera-log helper: it ended with status 5"_s},
        {"abort", u"camera-log helper: it ended on signal 6"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flood);
        launchWith(u"SV_INSIDE_FLOOD="_s + QString::fromLatin1(c.flood));
        ASSERT_TRUE(test::waitUntil([&] { return said(c.why); })) << qPrintable(logText());
        ASSERT_TRUE(up());
        EXPECT_TRUE(answers(1000)) << "no answer on the bus within a second";
        EXPECT_EQ(logText().count(c.why), 1);
        EXPECT_TRUE(test::waitUntil([&] { return helper() == 0; })) << "the helper is still there";
        EXPECT_TRUE(test::waitUntil([&] { return children() == 0; })) << "not waited for";
        // Once it is over the program is as quiet as before.
        const double cpu = cpuSeconds();
        test::spinFor(2000);
        EXPECT_LT(cpuSeconds() - cpu, 0.5);
        const double peak = peakMb();
        std::cout << c.flood << ": peak " << peak << " MB, CPU " << cpuSeconds() << " s\n";
        EXPECT_LT(peak, 300);
        EXPECT_LT(cpuSeconds(), 10);
        EXPECT_FALSE(said(u"call 186 refused"_s)) << "abort's own calls are refused";

        QElapsedTimer quit;
        quit.start();
        app_.terminate();
        ASSERT_TRUE(app_.waitForFinished(test::kEventBound));
        EXPECT_LT(quit.elapsed(), 1000) << "a stop signal took more than a second";
        EXPECT_EQ(app_.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app_.exitCode(), 0);
    }
}

// The camera node opened and closed without end (from inside the helper, as any program of
// the user could): the program's watch on the nodes reads the events a few times a second, not
// at the rate they come.
TEST_F(HelperFloodTest, TheNodeOpenedWithoutEndCostsLittle) {
    QFile node(home_.path() + u"/video0"_s);
    ASSERT_TRUE(node.open(QIODevice::WriteOnly));
    node.close();
    launchWith(u"SV_INSIDE_FLOOD=opens"_s);
    ASSERT_TRUE(test::waitUntil([&] { return up(); }));
    const double cpu = cpuSeconds();
    test::spinFor(3000);
    EXPECT_LT(cpuSeconds() - cpu, 1.0);
    EXPECT_TRUE(answers(1000)) << "no answer on the bus within a second";
    app_.terminate();
    ASSERT_TRUE(app_.waitForFinished(test::kEventBound));
    EXPECT_EQ(app_.exitCode(), 0);
}

// A helper whose lock cannot be engaged does not run: it says so and ends, and the program
// goes on without application names.
TEST_F(HelperFloodTest, AHelperThatCannotBeLockedEnds) {
    launchWith(u"SV_INSIDE_LOCK=fail"_s);
    const QString ended = u"camera-log helper: it ended with status 3"_s;
    ASSERT_TRUE(test::waitUntil([&] { return said(ended); })) << qPrintable(logText());
    EXPECT_EQ(logText().count(u"its lock could not be engaged"_s), 1);
    EXPECT_EQ(logText().count(ended), 1);
    ASSERT_TRUE(up());
    EXPECT_TRUE(test::waitUntil([&] { return children() == 0; }));
    app_.terminate();
    ASSERT_TRUE(app_.waitForFinished(test::kEventBound));
    EXPECT_EQ(app_.exitCode(), 0);
}

}  // namespace
