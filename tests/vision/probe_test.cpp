#include "vision/Probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

using namespace sv;

TEST(Probe, DurationAndAngleTexts) {
    EXPECT_DOUBLE_EQ(Probe::duration("2.5"), 2.5);
    EXPECT_DOUBLE_EQ(Probe::duration(nullptr), 6);
    EXPECT_DOUBLE_EQ(Probe::duration("abc"), 6);
    EXPECT_DOUBLE_EQ(Probe::duration("2.5s"), 6);
    EXPECT_DOUBLE_EQ(Probe::duration("inf"), 6);
    EXPECT_EQ(Probe::formatAngle(104), "104.0");
    EXPECT_EQ(Probe::formatAngle(104.53125), "104.53125");
}

TEST(Probe, LinesForMissingFields) {
    Measurement m;
    m.size = QSizeF(1280, 720);
    m.eyeL = QPointF(700, 400);
    m.eyeR = QPointF(600, 400);
    EXPECT_EQ(Probe::frameLine(3, m),
              "probe frame 3 size=1280x720 ipd=100 top=no torso=0 tilt=0.0 ratio=0.000 yaw=0.0 "
              "turn=0.0 pitch=-99.0 aperture=-1.000 pupil=-1.00,-1.00");
    EXPECT_EQ(Probe::frameLine(4, std::nullopt), "probe frame 4 no face");
    SideBody s(QPointF(100, 100), 50);
    EXPECT_EQ(Probe::sideLine(s),
              "probe side head=50 torso=-1.00 clipped=n confL=0.00 confR=0.00 sideways=? face=no");
}

namespace {
class StillSource : public platform::FrameSource {
public:
    bool open() override { return true; }
    bool read(cv::Mat& f) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        f = cv::Mat(72, 128, CV_8UC3, cv::Scalar(0));
        return true;
    }
    void close() override {}
    std::string describe() const override { return "still"; }
};
}  // namespace

TEST(Probe, RunLogsFramesAdviceOnceAndTheSummary) {
    std::vector<std::string> lines;
    Probe::Options o;
    o.sandboxed = true;
    o.lidAngle = [] { return std::optional<double>(104); };
    o.log = [&](const std::string& l) { lines.push_back(l); };
    o.sources = [] { return std::make_unique<StillSource>(); };
    o.reader = [](const cv::Mat&, bool arms, bool, bool) {
        Measurement m;
        m.size = QSizeF(1280, 720);
        m.eyeL = QPointF(700, 420);
        m.eyeR = QPointF(600, 420);
        m.shoulderL = QPointF(850, 150);
        m.shoulderR = QPointF(450, 150);
        m.faceRatio = 0.5;
        return Capture::Reading{m, std::nullopt};
    };
    Capture::setPermissionProbe([] { return platform::Permission::granted; });
    setenv("PROBE_SECONDS", "2.1", 1);
    EXPECT_EQ(Probe::run(o), 0);
    unsetenv("PROBE_SECONDS");
    Capture::setPermissionProbe(nullptr);

    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "probe glass blur result=no api");
    EXPECT_EQ(lines[1], "probe start sandboxed=true lid=104.0");
    int frames = 0, setup = 0, sides = 0;
    for (const auto& l : lines) {
        frames += l.rfind("probe frame ", 0) == 0;
        setup += l.rfind("probe setup ", 0) == 0;
        sides += l == "probe side none";
    }
    EXPECT_GE(frames, 8);  // one every 0.2 s
    EXPECT_EQ(setup, 4);   // chair, angle, distance and the height note: logged once
    EXPECT_EQ(sides, frames);
    EXPECT_EQ(lines.back().rfind("probe done frames=" + std::to_string(frames) +
                                     " faces=" + std::to_string(frames) + " shoulders=",
                                 0),
              0u);
}

TEST(Probe, NoPermissionEndsWithStatusOne) {
    std::vector<std::string> lines;
    Probe::Options o;
    o.log = [&](const std::string& l) { lines.push_back(l); };
    o.permissionWait = 0.3;
    Capture::setPermissionProbe([] { return platform::Permission::denied; });
    EXPECT_EQ(Probe::run(o), 1);
    Capture::setPermissionProbe(nullptr);
    EXPECT_EQ(lines.back(), "probe no camera permission");
    EXPECT_EQ(lines[1], "probe start sandboxed=false lid=none");
}

// A file given as the camera that is not there, or names no file below a folder, is said at once
// with its path and why, not waited on as a permission that might come.
TEST(Probe, AFileGivenAsTheCameraThatCannotBeReadIsSaidAtOnce) {
    const struct {
        const char* path;
        const char* why;
    } cases[] = {
        {"/nonexistent/camera.jpg", "No such file or directory"},
        {"/proc/version/camera.mp4", "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<std::string> lines;
        Probe::Options o;
        o.log = [&](const std::string& l) { lines.push_back(l); };
        o.permissionWait = 2;
        setenv("SORVELIMAK_CAMERA", c.path, 1);
        EXPECT_EQ(Probe::run(o), 1);
        unsetenv("SORVELIMAK_CAMERA");
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines.back(), std::string("probe no camera: ") + c.path + ": cannot be read, " + c.why);
    }
}

namespace {
// Holds whoever waits on it until it is opened.
class Gate {
public:
    void wait() {
        std::unique_lock<std::mutex> g(lock_);
        opened_.wait(g, [this] { return open_; });
    }
    void open() {
        {
            std::lock_guard<std::mutex> g(lock_);
            open_ = true;
        }
        opened_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable opened_;
    bool open_ = false;
};

// A source whose steps do what a case asks.
class ScriptedSource : public platform::SteppedSource {
public:
    std::function<bool()> opens, grabs, retrieves;
    bool open() override { return opens(); }
    bool grab() override { return grabs(); }
    bool retrieve(cv::Mat& f) override {
        if (!retrieves()) return false;
        f = cv::Mat(72, 128, CV_8UC3, cv::Scalar(0));
        return true;
    }
    void close() override {}
    std::string describe() const override { return "scripted"; }
    platform::SourceEnding ending() const override { return ended; }
    platform::SourceEnding ended;
};
}  // namespace

// A run that reads no frame says why at the end of its summary: how far the camera got when
// the time was up. What was still waiting then is let go once the summary is written.
TEST(Probe, ARunWithoutFramesSaysWhy) {
    const auto pause = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return true;
    };
    const auto yes = [] { return true; };
    const auto no = [] { return false; };
    struct Case {
        const char* name;
        std::function<bool(Gate&)> opens, grabs, retrieves, reads;
        const char* why;
        bool ended = false;
    };
    const auto wait = [](Gate& g) {
        g.wait();
        return true;
    };
    const auto always = [&](std::function<bool()> f) { return [f](Gate&) { return f(); }; };
    const Case cases[] = {
        {"refused", always(no), always(yes), always(yes), always(yes), "the source did not open"},
        {"stuck opening", wait, always(yes), always(yes), always(yes),
         "the source was still opening after 2.0 s"},
        {"ended", always(yes), always(no), always(yes), always(yes),
         "the source ended before its first frame", true},
        {"silent", always(yes), wait, always(yes), always(yes),
         "no frame came from the source within 2.0 s"},
        {"undecodable", always(yes), always(pause), always(no), always(yes),
         "no frame could be decoded ("},
        {"slow reader", always(yes), always(pause), always(yes), wait,
         "a frame was still being read after 2.0 s"},
    };
    Capture::setPermissionProbe([] { return platform::Permission::granted; });
    // Long enough for the camera's threads to get as far as each case lets them on a busy machine.
    setenv("PROBE_SECONDS", "2", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gate gate;
        std::vector<std::string> lines;
        Probe::Options o;
        o.log = [&](const std::string& l) {
            lines.push_back(l);
            if (l.rfind("probe done ", 0) == 0) gate.open();
        };
        o.sources = [&] {
            auto s = std::make_unique<ScriptedSource>();
            s->opens = [&] { return c.opens(gate); };
            s->grabs = [&] { return c.grabs(gate); };
            s->retrieves = [&] { return c.retrieves(gate); };
            return s;
        };
        o.reader = [&](const cv::Mat&, bool, bool, bool) {
            c.reads(gate);
            return Capture::Reading{};
        };
        // The gate opens at the summary, so every reader comes back within the probe's wait;
        // one still held then would end this process with status 0, passing whatever follows.
        o.endLeavingReader = [&] {
            ADD_FAILURE() << "the camera's reader was still stuck after the summary";
            gate.open();
        };
        EXPECT_EQ(Probe::run(o), 0);
        gate.open();
        ASSERT_FALSE(lines.empty());
        // A source that ends is heard once, as nothing seen.
        const std::string done = std::string("probe done frames=") + (c.ended ? "1" : "0") +
                                 " faces=0 shoulders=0 ratios=0 side=0/0 (" + c.why;
        EXPECT_EQ(lines.back().rfind(done, 0), 0u) << lines.back();
    }
    unsetenv("PROBE_SECONDS");
    Capture::setPermissionProbe(nullptr);
}

// A run whose source gave frames and then ended, saying why (a recording that stopped being
// written), and did not open again: its summary counts the frames and gives no reason for none,
// as its tries to open the source again are no new start.
TEST(Probe, ARunThatSawFramesGivesNoReasonForNone) {
    Capture::setPermissionProbe([] { return platform::Permission::granted; });
    setenv("PROBE_SECONDS", "3", 1);
    std::vector<std::string> lines;
    Probe::Options o;
    o.log = [&](const std::string& l) { lines.push_back(l); };
    std::atomic<int> opens{0}, grabs{0};
    o.sources = [&] {
        auto s = std::make_unique<ScriptedSource>();
        ScriptedSource* raw = s.get();
        s->opens = [&opens] { return opens++ == 0; };
        s->grabs = [raw, &grabs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (++grabs <= 5) return true;
            raw->ended = {platform::SourceEnding::Why::refused, "/tmp/desk.mkv", 20};
            return false;
        };
        s->retrieves = [] { return true; };
        return s;
    };
    o.reader = [](const cv::Mat&, bool, bool, bool) { return Capture::Reading{}; };
    EXPECT_EQ(Probe::run(o), 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_GE(opens.load(), 2) << "opened again while the run lasted";
    EXPECT_EQ(lines.back().rfind("probe done frames=", 0), 0u) << lines.back();
    EXPECT_EQ(lines.back().find('('), std::string::npos) << lines.back();
    unsetenv("PROBE_SECONDS");
    Capture::setPermissionProbe(nullptr);
}
