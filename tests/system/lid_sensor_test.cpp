/*
 * Checks how a lid angle is obtained and how it is delivered. The first two tests feed in raw
 * report bytes and fake sensor folders and compare the decoded degrees, where anything unusable
 * must come out as no value. The other tests replace the hardware with a small function and follow
 * the asynchronous path, in which a request returns at once and its callback runs later from the
 * event loop. They therefore have to pump events before they look at a result.
 */
#include "system/LidSensor.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <map>

namespace sv {
namespace {

// Runs the event loop until pred holds or a minute passes.
template <class Pred>
bool waitFor(Pred pred) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    // Asks once more after the loop, so a condition met by the last round of events still counts
    // after the time is up; pred must bear repeated calls.
    return pred();
}

TEST(LidSensor, DecodesTheFeatureReport) {
    // The angle is the second and third byte, low byte first: 68 01 is 0x0168, or 360, the highest
    // accepted value. Lengths are passed explicitly because the constructor would otherwise stop
    // at the first zero byte.
    struct Case {
        QByteArray bytes;
        std::optional<double> angle;
    } cases[] = {
        {QByteArray("\x01\x68\x00\x00\x00\x00\x00\x00", 8), 104.0},
        {QByteArray("\x01\x68\x01", 3), 360.0},
        {QByteArray("\x01\x69\x01", 3), std::nullopt},  // 361
        {QByteArray("\x01\xff\xff", 3), std::nullopt},
        {QByteArray("\x01\x00\x00", 3), 0.0},
        {QByteArray("\x01\x68", 2), std::nullopt},  // short report
        {QByteArray(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        EXPECT_EQ(LidSensor::decodeReport(c.bytes), c.angle);
    }
}

TEST(LidSensor, ReadsIioAngleChannels) {
    using Files = std::map<QString, QByteArray>;
    // Without a scale file the raw number is already degrees. With one, the result is in radians:
    // 1000 * 0.001570796 is 1.570796, or 90 degrees, while the second channel's 1 would give about
    // 0.09.
    struct Case {
        const char* name;
        Files files;
        std::optional<double> angle;
    } cases[] = {
        {"no sensors at all", {}, std::nullopt},
        {"lid device in whole degrees",
         {{"iio:device0/name", "cros-ec-lid-angle\n"}, {"iio:device0/in_angl_raw", "104\n"}},
         104.0},
        {"hinge with a radian scale and its own channel",
         {{"iio:device0/name", "accel_3d\n"},
          {"iio:device0/in_accel_x_raw", "12\n"},
          {"iio:device1/name", "hinge\n"},
          {"iio:device1/in_angl0_raw", "1000\n"},
          {"iio:device1/in_angl1_raw", "1\n"},
          {"iio:device1/in_angl_scale", "0.001570796\n"},
          {"iio:device1/in_angl_offset", "0\n"}},
         90.0},
        {"above 360 is none",
         {{"iio:device0/name", "cros-ec-lid-angle\n"}, {"iio:device0/in_angl_raw", "361\n"}},
         std::nullopt},
        {"negative is none",
         {{"iio:device0/name", "cros-ec-lid-angle\n"}, {"iio:device0/in_angl_raw", "-3\n"}},
         std::nullopt},
        {"garbage is none",
         {{"iio:device0/name", "cros-ec-lid-angle\n"}, {"iio:device0/in_angl_raw", "open\n"}},
         std::nullopt},
        {"an unrelated angle sensor is not a lid",
         {{"iio:device0/name", "ad2s1210\n"}, {"iio:device0/in_angl0_raw", "42\n"}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps one case's devices out of the next.
        QTemporaryDir dir;
        for (const auto& [path, text] : c.files) {
            QDir().mkpath(QFileInfo(dir.path() + "/" + path).path());
            // Closed at the end of each pass, so the text is on disk before the sensor looks for
            // it.
            QFile f(dir.path() + "/" + path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(text);
        }
        LidSensor sensor(LidSensor::iioSource(dir.path()));
        const auto a = sensor.angle();
        // Has to stop the test on a mismatch, since the expected value is dereferenced below.
        ASSERT_EQ(a.has_value(), c.angle.has_value());
        if (a) {
            EXPECT_NEAR(*a, *c.angle, 0.01);
        }
    }
}

TEST(LidSensor, WithoutSensorReadsNoneOnTheMainThread) {
    // Braces matter here: with parentheses this line would declare a function.
    LidSensor sensor{LidSensor::Source()};
    EXPECT_FALSE(sensor.hasSensor());
    EXPECT_EQ(sensor.angle(), std::nullopt);
    bool called = false;
    // Starts with a value, so an empty result can only have come from the callback.
    std::optional<double> got = 1.0;
    QThread* thread = nullptr;
    sensor.read([&](std::optional<double> a) {
        called = true;
        got = a;
        thread = QThread::currentThread();
    });
    EXPECT_FALSE(called);  // returns at once
    ASSERT_TRUE(waitFor([&] { return called; }));
    EXPECT_EQ(got, std::nullopt);
    EXPECT_EQ(thread, QCoreApplication::instance()->thread());
}

TEST(LidSensor, ReadsOffTheMainThreadAndAnswersInOrder) {
    // Atomic because the source runs on another thread than the checks.
    std::atomic<int> n{0};
    std::atomic<bool> offMain{true};
    QThread* main = QThread::currentThread();
    LidSensor sensor([&]() -> std::optional<double> {
        if (QThread::currentThread() == main) offMain = false;
        return double(10 * ++n);
    });
    std::vector<double> answers;
    for (int i = 0; i < 5; ++i)
        sensor.read([&](std::optional<double> a) { answers.push_back(a.value_or(-1)); });
    ASSERT_TRUE(waitFor([&] { return answers.size() == 5; }));
    EXPECT_TRUE(offMain);
    EXPECT_EQ(answers, (std::vector<double>{10, 20, 30, 40, 50}));
}

TEST(LidSensor, DropsTheAnswerForAGoneContext) {
    LidSensor sensor([] { return std::optional<double>(90); });
    bool keptCalled = false, droppedCalled = false;
    QObject kept;
    auto* gone = new QObject;
    sensor.read([&](std::optional<double>) { droppedCalled = true; }, gone);
    // Deleted before any events are processed, while the first answer is still owed.
    delete gone;
    sensor.read([&](std::optional<double>) { keptCalled = true; }, &kept);
    // Answers come in request order, so once the second has arrived the first has had its turn and
    // was dropped.
    ASSERT_TRUE(waitFor([&] { return keptCalled; }));
    EXPECT_FALSE(droppedCalled);
}

TEST(LidSensor, DropsAnswersWhenTheSensorGoesFirst) {
    bool called = false;
    {
        LidSensor sensor([] { return std::optional<double>(90); });
        sensor.read([&](std::optional<double>) { called = true; });
    }
    // Gives an answer still queued from the destroyed sensor the chance to run, which would set
    // the flag.
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace sv
