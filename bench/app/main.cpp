// The running app as a user has it: the built program, started offscreen on a recorded photo
// with a stored baseline, measured from outside through /proc, one scenario after another:
//   tray     started at login (tray only), interval checks, an active user
//   window   the main window open on the home page, nothing touched, measured once the
//            first check (8 s after the start, relearning here) and its banners are over
//   closed   started at login, the window opened on a few pages and closed again (resident
//            memory after it)
//   live     live mode, tray only
//   watch    the study watch running (tray only)
//   stretch  a stretching session running in the window
// Figures: CPU per minute of the process and of its main thread, the main thread's wake-ups
// per second (voluntary context switches; "between checks" counts the seconds in which the
// process used under 20 ms of CPU), resident memory at the end and its peak, and the camera
// opens seen (one per interval check).
//   app_bench [scenario…] [--seconds N]      (all scenarios when none is named)
// Each run gets its own session bus and config folder; nothing of the user's is touched.
// Set SV_BENCH_VERBOSE to see the resident memory by mapping at the end of each scenario, and
// SV_BENCH_PERF to a folder to record perf call graphs of each measured span there.
#include "Figures.h"
#include "platform/vision/ModelRequests.h"
#include "posture/Baseline.h"
#include "system/Defaults.h"
#include "system/Store.h"
#include "vision/PoseReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

using namespace sv;

namespace {

const char* const kAstronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

struct Scenario {
    std::string name;
    QStringList arguments;
    bool live = false;
    double settle;   // seconds after the start before measuring
    double seconds;  // how long to measure
};

const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> s = {
        {"tray", {"--login-item"}, false, 20, 150},
        // The first check's banners stay for about 12 s after the check starts at 8 s.
        {"window", {}, false, 35, 30},
        // The pages are looked through in the first 6 s, the first check's banners are over by 20.
        {"closed", {"--login-item", "--start=pages"}, false, 25, 30},
        {"live", {"--login-item"}, true, 20, 40},
        {"watch", {"--login-item", "--start=watch"}, false, 20, 60},
        {"stretch", {"--start=stretch"}, false, 15, 30},
    };
    return s;
}

// The photo as a 1280×720 camera frame (JPEG, read as a camera's motion JPEG is).
bool makePhoto(const QString& path) {
    const QImage photo(kAstronaut);
    if (photo.isNull()) return false;
    QImage frame(1280, 720, QImage::Format_RGB32);
    frame.fill(QColor(60, 60, 60));
    QPainter p(&frame);
    p.drawImage(QRect(320, 40, 640, 640), photo);
    p.end();
    return frame.save(path, "JPEG", 90);
}

// The baseline the app would learn from this photo.
std::optional<Baseline> learnBaseline(const QString& photo) {
    QImage img = QImage(photo).convertToFormat(QImage::Format_RGB888);
    cv::Mat rgb(img.height(), img.width(), CV_8UC3, img.bits(), size_t(img.bytesPerLine()));
    cv::Mat bgr(rgb.rows, rgb.cols, CV_8UC3);
    for (int y = 0; y < rgb.rows; ++y)
        for (int x = 0; x < rgb.cols; ++x) {
            const auto& c = rgb.at<cv::Vec3b>(y, x);
            bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(c[2], c[1], c[0]);
        }
    PoseReader reader;
    std::vector<Measurement> frames;
    for (int i = 0; i < 12; ++i)
        if (auto m = reader.read(bgr, false, false, false).measurement) frames.push_back(*m);
    return Baseline::learn(frames, std::nullopt);
}

// /proc figures of one task or process.
struct Sample {
    double cpu = 0;        // process CPU seconds (all threads, living or gone)
    double mainCpu = 0;    // main thread CPU seconds
    long wakeups = 0;      // main thread voluntary context switches
    double rss = 0;        // MiB
    double peak = 0;       // MiB
};

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

double statusField(const std::string& text, const std::string& field) {
    const auto at = text.find(field + ":");
    if (at == std::string::npos) return -1;
    return std::atof(text.c_str() + at + field.size() + 1);
}

// utime + stime (+ the waited-for children's) from a stat line, in seconds.
double statCpu(const std::string& stat, bool children) {
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream in(stat.substr(close + 2));
    std::vector<std::string> f;
    std::string w;
    while (in >> w) f.push_back(w);
    // Fields after the name start at 3 (state); utime is 14, stime 15, cutime 16, cstime 17.
    if (f.size() < 15) return 0;
    const double tick = double(sysconf(_SC_CLK_TCK));
    double t = std::atof(f[11].c_str()) + std::atof(f[12].c_str());
    if (children) t += std::atof(f[13].c_str()) + std::atof(f[14].c_str());
    return t / tick;
}

// Nanoseconds on CPU from schedstat, finer than the tick counts.
double schedCpu(const std::string& path) {
    return std::atof(slurp(path).c_str()) / 1e9;
}

Sample sample(qint64 pid) {
    Sample s;
    const std::string dir = "/proc/" + std::to_string(pid);
    s.cpu = statCpu(slurp(dir + "/stat"), false);
    s.mainCpu = schedCpu(dir + "/task/" + std::to_string(pid) + "/schedstat");
    const std::string task = slurp(dir + "/task/" + std::to_string(pid) + "/status");
    s.wakeups = long(statusField(task, "voluntary_ctxt_switches"));
    const std::string status = slurp(dir + "/status");
    s.rss = statusField(status, "VmRSS") / 1024;
    s.peak = statusField(status, "VmHWM") / 1024;
    return s;
}

// Resident memory by mapping (the heap, anonymous memory, each file), largest first.
void printMemory(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::map<std::string, double> kb;
    std::string line, name;
    while (std::getline(in, line)) {
        if (!line.empty() && std::isxdigit((unsigned char)line[0]) &&
            line.find('-') < line.find(' ')) {
            std::istringstream h(line);
            std::string range, perms, offset, dev, inode;
            h >> range >> perms >> offset >> dev >> inode;
            std::getline(h, name);
            name.erase(0, name.find_first_not_of(' '));
            if (name.empty()) name = "[anonymous]";
        } else if (line.rfind("Rss:", 0) == 0) {
            kb[name] += std::atof(line.c_str() + 4);
        }
    }
    std::vector<std::pair<double, std::string>> rows;
    for (const auto& [n, v] : kb) rows.emplace_back(v, n);
    std::sort(rows.rbegin(), rows.rend());
    for (size_t i = 0; i < rows.size() && i < 15; ++i)
        std::printf("    %8.1f MiB  %s\n", rows[i].first / 1024, rows[i].second.c_str());
}

// Counts the opens of the photo: each camera start reads it once.
class OpenCounter {
public:
    explicit OpenCounter(const QString& path) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0) inotify_add_watch(fd_, path.toLocal8Bit().constData(), IN_OPEN);
    }
    ~OpenCounter() {
        if (fd_ >= 0) ::close(fd_);
    }
    int take() {
        int n = 0;
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t got = fd_ >= 0 ? ::read(fd_, buf, sizeof buf) : -1;
            if (got <= 0) break;
            for (ssize_t i = 0; i < got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + i);
                if (e->mask & IN_OPEN) ++n;
                i += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        return n;
    }

private:
    int fd_ = -1;
};

void pause(double seconds) { QThread::msleep((unsigned long)(seconds * 1000)); }

struct Result {
    double cpuPerMinute = 0, mainCpuPerMinute = 0, wakeups = 0, quietWakeups = 0, rss = 0,
           peak = 0, cores = 0;
    int opens = 0;
    bool ok = false;
};

Result run(const Scenario& sc, const QString& photo, const QByteArray& baseline,
           double seconds) {
    Result r;
    QTemporaryDir home;
    const QString config = home.path() + "/config/sorvelimak";
    QDir().mkpath(config);
    QDir().mkpath(home.path() + "/cache");
    QDir().mkpath(home.path() + "/data");
    QDir().mkpath(home.path() + "/video");
    {
        Defaults d(config + "/defaults.json");
        Defaults::setShared(&d);
        Store::defaults().set("baseline", baseline);
        Store::setGuideDone(true);
        Store::setCheckMode(sc.live ? CheckMode::live : CheckMode::interval);
        Defaults::setShared(nullptr);
    }

    // A session bus of its own: the app claims its name there and finds no other copy.
    QProcess bus;
    bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!bus.waitForStarted(5000) || !bus.waitForReadyRead(5000)) {
        std::fprintf(stderr, "%s: no dbus-daemon\n", sc.name.c_str());
        return r;
    }
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("DBUS_SESSION_BUS_ADDRESS", address);
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.insert("XDG_CACHE_HOME", home.path() + "/cache");
    env.insert("XDG_DATA_HOME", home.path() + "/data");
    env.insert("SORVELIMAK_CONFIG_DIR", config);
    env.insert("SORVELIMAK_CAMERA", photo);
    env.insert("SORVELIMAK_VIDEO_DIR", home.path() + "/video");

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.setStandardOutputFile(QProcess::nullDevice());
    OpenCounter opens(photo);
    app.start(QCoreApplication::applicationDirPath() + QStringLiteral("/sorvelimak"), sc.arguments);
    if (!app.waitForStarted(10000)) {
        std::fprintf(stderr, "%s: the program did not start\n", sc.name.c_str());
        bus.kill();
        bus.waitForFinished();
        return r;
    }
    const qint64 pid = app.processId();
    pause(sc.settle);
    opens.take();
    if (app.state() != QProcess::Running) {
        std::fprintf(stderr, "%s: the program ended early\n", sc.name.c_str());
        bus.kill();
        bus.waitForFinished();
        return r;
    }

    // perf's call graphs of the measured span, when asked for.
    QProcess perf;
    if (const QString dir = qEnvironmentVariable("SV_BENCH_PERF"); !dir.isEmpty()) {
        QDir().mkpath(dir);
        perf.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        perf.start("perf", {"record", "-g", "-q", "-p", QString::number(pid), "-o",
                            dir + "/" + QString::fromStdString(sc.name) + ".data"});
        perf.waitForStarted(5000);
    }

    QElapsedTimer wall;
    wall.start();
    const Sample first = sample(pid);
    Sample last = first;
    // Seconds in which the whole process used under 20 ms of CPU are between checks.
    long quietWakeups = 0, quietSeconds = 0;
    while (wall.elapsed() < qint64(seconds * 1000) && app.state() == QProcess::Running) {
        pause(1.0);
        const Sample s = sample(pid);
        if (s.rss <= 0) break;
        if (s.cpu - last.cpu < 0.02) {
            quietWakeups += s.wakeups - last.wakeups;
            ++quietSeconds;
        }
        last = s;
    }
    const double t = double(wall.elapsed()) / 1000;
    r.opens = opens.take();
    r.cpuPerMinute = (last.cpu - first.cpu) / t * 60;
    r.mainCpuPerMinute = (last.mainCpu - first.mainCpu) / t * 60;
    r.cores = (last.cpu - first.cpu) / t;
    r.wakeups = double(last.wakeups - first.wakeups) / t;
    r.quietWakeups = quietSeconds > 0 ? double(quietWakeups) / double(quietSeconds) : 0;
    r.rss = last.rss;
    r.peak = last.peak;
    r.ok = app.state() == QProcess::Running && t > 0;
    if (perf.state() == QProcess::Running) {
        perf.terminate();  // perf writes its file on SIGTERM
        perf.waitForFinished(30000);
    }
    if (r.ok && !qEnvironmentVariableIsEmpty("SV_BENCH_VERBOSE")) printMemory(pid);

    app.terminate();
    if (!app.waitForFinished(10000)) {
        app.kill();
        app.waitForFinished();
    }
    bus.terminate();
    if (!bus.waitForFinished(5000)) {
        bus.kill();
        bus.waitForFinished();
    }
    return r;
}

double loadAverage() {
    double one = 0;
    std::ifstream("/proc/loadavg") >> one;
    return one;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    std::vector<std::string> wanted;
    double seconds = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) {
            seconds = std::max(5.0, std::atof(argv[++i]));
        } else if (std::any_of(scenarios().begin(), scenarios().end(),
                               [&](const Scenario& s) { return s.name == a; })) {
            wanted.push_back(a);
        } else {
            std::fprintf(stderr, "usage: app_bench [tray|window|closed|live|watch|stretch…] [--seconds N]\n");
            return 2;
        }
    }
    if (wanted.empty())
        for (const Scenario& s : scenarios()) wanted.push_back(s.name);

    QTemporaryDir dir;
    const QString photo = dir.path() + "/photo.jpg";
    if (!makePhoto(photo)) {
        std::fprintf(stderr, "cannot make the photo from %s\n", kAstronaut);
        return 1;
    }
    QByteArray stored;
    {
        // The pose reader learns in a scratch store, as the guide would.
        QTemporaryDir scratch;
        Defaults d(scratch.path() + "/defaults.json");
        Defaults::setShared(&d);
        const auto base = learnBaseline(photo);
        if (!base || !base->encode()) {
            std::fprintf(stderr, "no baseline could be learned from the photo\n");
            return 1;
        }
        stored = *base->encode();
        Defaults::setShared(nullptr);
    }

    bench::Figures figures("app");
    const double loadBefore = loadAverage();
    for (const Scenario& sc : scenarios()) {
        if (std::find(wanted.begin(), wanted.end(), sc.name) == wanted.end()) continue;
        const double span = seconds > 0 ? seconds : sc.seconds;
        std::printf("%s: %.0f s settling, %.0f s measured…\n", sc.name.c_str(), sc.settle, span);
        std::fflush(stdout);
        const Result r = run(sc, photo, stored, span);
        if (!r.ok) continue;
        std::printf("  %d camera opens, %.1f MiB resident, %.1f MiB peak\n", r.opens, r.rss,
                    r.peak);
        const std::string n = sc.name + ": ";
        if (sc.name == "tray") {
            figures.add(n + "CPU per minute", r.cpuPerMinute, "s", 0.25);
            figures.add(n + "main-thread CPU per minute", r.mainCpuPerMinute, "s");
            figures.add(n + "main-thread wake-ups between checks", r.quietWakeups, "1/s", 0.0);
            figures.add(n + "main-thread wake-ups per second", r.wakeups, "1/s");
            figures.add(n + "checks measured", r.opens, "");
            figures.add(n + "resident memory after the checks", r.rss, "MiB", 150.0);
        } else if (sc.name == "window") {
            figures.add(n + "main-thread CPU per second", r.mainCpuPerMinute / 60 * 1000, "ms",
                        2.0);
            figures.add(n + "main-thread wake-ups per second", r.wakeups, "1/s");
            figures.add(n + "resident memory", r.rss, "MiB");
        } else if (sc.name == "closed") {
            figures.add(n + "resident memory after the window closed", r.rss, "MiB", 150.0);
            figures.add(n + "main-thread CPU per minute", r.mainCpuPerMinute, "s");
        } else if (sc.name == "live") {
            figures.add(n + "CPU per minute", r.cpuPerMinute, "s");
            figures.add(n + "main-thread CPU per minute", r.mainCpuPerMinute, "s");
            figures.add(n + "resident memory", r.rss, "MiB");
        } else if (sc.name == "watch") {
            figures.add(n + "CPU per minute", r.cpuPerMinute, "s", 1.5);
            figures.add(n + "main-thread CPU per minute", r.mainCpuPerMinute, "s");
            figures.add(n + "resident memory", r.rss, "MiB", 200.0);
        } else if (sc.name == "stretch") {
            figures.add(n + "process CPU", r.cores, "cores", 0.35);
            figures.add(n + "main-thread CPU per second", r.mainCpuPerMinute / 60 * 1000, "ms");
            figures.add(n + "resident memory", r.rss, "MiB");
        }
        figures.add(n + "peak resident memory", r.peak, "MiB");
    }
    std::printf("\nload average %.2f before, %.2f after (8 cores shared)\n", loadBefore,
                loadAverage());
    figures.report();
    return 0;
}
