// The built program against a camera-log helper turned against it by code inside it
// (tests/camerawatch/inside, loaded into the real helper): one that asks without end and reads
// nothing, one that writes 60 MB of lines answering nothing, one that writes a line of 190 MB,
// one whose every call is refused. The program cuts it off (or the helper ends) and goes on: it
// answers on its bus within a second, stays small, says why in one line, leaves no helper and
// ends on a stop signal.
#include "program_rig.h"

#include <gtest/gtest.h>
#include <QImage>

#include <signal.h>
#include <iostream>

using namespace sv;
using namespace Qt::StringLiterals;

namespace {

class HelperFloodTest : public test::ProgramTest {};

TEST_F(HelperFloodTest, TheProgramCutsOffAHelperThatFloodsItAndGoesOn) {
    const QString photo = home_.path() + u"/photo.png"_s;
    ASSERT_TRUE(QImage(64, 48, QImage::Format_RGB32).save(photo));
    struct Case {
        const char* flood;
        QString why;  // the one line that says it
    };
    const Case cases[] = {
        {"questions", u"camera-log helper: cut off, it left 1024 requests unanswered"_s},
        {"lines", u"camera-log helper: cut off, it wrote an answer of more than"_s},
        {"longline", u"camera-log helper: cut off, it wrote a line longer than 64 KB"_s},
        {"spin", u"refused without end; the helper ends"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flood);
        launch(photo, {},
               {u"LD_PRELOAD="_s + test::binDir() + u"/libinside_helper.so"_s,
                u"SV_INSIDE_FLOOD="_s + QString::fromLatin1(c.flood)});
        ASSERT_TRUE(test::waitUntil([&] { return said(c.why); })) << qPrintable(logText());
        ASSERT_TRUE(up());
        EXPECT_TRUE(answers(1000)) << "no answer on the bus within a second";
        EXPECT_EQ(logText().count(c.why), 1);
        EXPECT_TRUE(test::waitUntil([&] { return helper() == 0; })) << "the helper is still there";
        const double peak = peakMb();
        std::cout << c.flood << ": peak " << peak << " MB\n";
        EXPECT_LT(peak, 300);

        app_.terminate();
        ASSERT_TRUE(app_.waitForFinished(test::kEventBound));
        EXPECT_EQ(app_.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app_.exitCode(), 0);
    }
}

}  // namespace
