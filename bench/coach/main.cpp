// What a running stretching session costs to draw: the session window at the panel's size, a
// routine in its active phase with the figure playing (30 frames a second) and the camera
// tile fed at 15 frames a second from a still picture. Without --vision the frames are read as
// a fixed face, so the figures are the drawing alone; with --vision the pose reader reads
// them, as in the app, and the process figure is the whole session's.
//   coach_bench [seconds] [--vision] [--split-painting]
// Paint time per frame is the time spent in window repaints (painting and flushing) divided
// by the camera frames shown. QT_QPA_PLATFORM picks the display (offscreen unless set).
#include "Figures.h"
#include "coach/CoachSession.h"
#include "coach/SessionView.h"
#include "coach/Stretch.h"
#include "posture/CaptureLink.h"
#include "posture/Monitor.h"
#include "system/Defaults.h"
#include "system/LidSensor.h"
#include "ui/Paint.h"
#include "vision/Capture.h"
#include "vision/LiveFeed.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

using namespace sv;

namespace {

double cpuSeconds(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Times every window repaint (the backing store's sync: paint events and the flush).
class TimedApp : public QApplication {
public:
    using QApplication::QApplication;
    double syncSeconds = 0;
    int syncs = 0;
    std::map<QString, int> paints;
    bool counting = false;

    bool notify(QObject* o, QEvent* e) override {
        if (!counting) return QApplication::notify(o, e);
        if (e->type() == QEvent::UpdateRequest && o->isWidgetType() &&
            static_cast<QWidget*>(o)->isWindow()) {
            QElapsedTimer t;
            t.start();
            const bool r = QApplication::notify(o, e);
            syncSeconds += double(t.nsecsElapsed()) / 1e9;
            ++syncs;
            return r;
        }
        if (e->type() == QEvent::Paint) ++paints[QString::fromLatin1(o->metaObject()->className())];
        return QApplication::notify(o, e);
    }
};

// Counts the camera frames that reach the previews.
struct FrameCount : PreviewSink {
    int frames = 0;
    void showFrame(const QImage&) override { ++frames; }
};

// CPU seconds per thread name, from /proc (the pooled painters and the vision threads apart
// from the main thread).
std::map<std::string, double> threadSeconds() {
    std::map<std::string, double> out;
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream commFile(e.path() / "comm"), statFile(e.path() / "stat");
        std::string comm, stat;
        std::getline(commFile, comm);
        std::getline(statFile, stat);
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::atof(field.c_str());
            if (i == 15) stime = std::atof(field.c_str());
        }
        out[comm] += (utime + stime) / tick;
    }
    return out;
}

void wait(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// A face straight ahead with shoulders, in a 640×480 frame.
Measurement face() {
    Measurement m;
    m.size = QSizeF(640, 480);
    m.eyeL = QPointF(360, 300);
    m.eyeR = QPointF(280, 300);
    m.faceRatio = 0.5;
    m.nose = QPointF(320, 270);
    m.shoulderL = QPointF(450, 120);
    m.shoulderR = QPointF(190, 120);
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("SORVELIMAK_CAMERA"))
        qputenv("SORVELIMAK_CAMERA", "/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
    double seconds = 10;
    bool vision = false;
    bool splitPainting = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--vision") == 0)
            vision = true;
        else if (std::strcmp(argv[i], "--split-painting") == 0)
            splitPainting = true;
        else
            seconds = std::max(2.0, std::atof(argv[i]));
    }
    TimedApp app(argc, argv);
    // As the app does, unless asked for Qt's own split painting.
    if (!splitPainting) paint::oneHelperThread();
    QTemporaryDir dir;
    Defaults defaults(dir.path() + "/defaults.json");
    Defaults::setShared(&defaults);

    Capture::setPermissionProbe([] { return platform::Permission::granted; });
    Capture::Reader reader;
    if (!vision)
        reader = [](const cv::Mat&, bool, bool, bool) {
            return Capture::Reading{face(), std::nullopt};
        };
    Capture capture(reader);
    LidSensor lid{LidSensor::Source([] { return std::optional<double>(110); })};
    LiveFeed feed(capture, lid);
    CaptureLink link(capture);
    Monitor monitor(link, lid);
    FrameCount counter;
    capture.attach(&counter);

    // A one-sided stretch the camera follows, long enough to outlast the run.
    const coach::Stretch* pick = nullptr;
    for (const coach::Stretch& s : coach::StretchLibrary::all())
        if (!s.sides && !s.turn && !pick) pick = &s;
    if (!pick) pick = &coach::StretchLibrary::all().front();
    coach::Stretch item = *pick;
    item.seconds = std::max(item.seconds, int(seconds) + 30);
    coach::CoachSession session({item}, feed, monitor);
    coach::SessionView view(session, feed);
    view.resize(1140, 780);
    view.show();
    session.begin();
    wait(0.5);
    session.skipFrame();
    QElapsedTimer ready;
    ready.start();
    while (session.phase().kind != coach::CoachSession::Phase::active && ready.elapsed() < 15000)
        wait(0.1);
    if (session.phase().kind != coach::CoachSession::Phase::active) {
        std::fprintf(stderr, "the session never reached its active phase\n");
        return 1;
    }
    wait(1.0);  // the first frames and the settled layout

    const int frames0 = counter.frames;
    app.counting = true;
    const auto threads0 = threadSeconds();
    const double main0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double proc0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    QElapsedTimer t;
    t.start();
    wait(seconds);
    const double wall = double(t.elapsed()) / 1000;
    const double mainCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - main0;
    const double procCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - proc0;
    const auto threads1 = threadSeconds();
    app.counting = false;
    const int frames = counter.frames - frames0;
    capture.detach(&counter);

    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 0) load[0] = -1;
    std::printf("%.1f s of an active session (%s, %s): %d camera frames, %d window repaints, "
                "load average %.2f\n",
                wall, vision ? "pose reader" : "fixed reading",
                qPrintable(QGuiApplication::platformName()), frames, app.syncs, load[0]);
    std::printf("paint events per second:");
    for (const auto& [name, n] : app.paints) std::printf(" %s %.1f", qPrintable(name), n / wall);
    std::printf("\nCPU by thread (cores):");
    for (const auto& [name, sec] : threads1) {
        const auto it = threads0.find(name);
        const double used = (sec - (it == threads0.end() ? 0 : it->second)) / wall;
        if (used >= 0.005) std::printf(" [%s] %.3f", name.c_str(), used);
    }
    std::printf("\n");

    bench::Figures figures(vision ? "coach-vision" : "coach");
    figures.add("camera frames per second", frames / wall, "1/s");
    figures.add("window repaints per second", app.syncs / wall, "1/s");
    figures.add("paint time per camera frame", frames > 0 ? app.syncSeconds * 1000 / frames : 0,
                "ms");
    figures.add("main thread", mainCpu / wall, "cores");
    figures.add("whole process", procCpu / wall, "cores", vision ? std::optional(0.35) : std::nullopt);
    figures.report();
    session.close();
    return 0;
}
