// The running app as a user has it: the built program, started on a recorded photo with a
// stored baseline, measured from outside through /proc, one scenario after another:
//   tray     started at login (tray only), interval checks, an active user; on a virtual X
//            display of its own with a tray host, so the icon is really docked (Xvfb and
//            wmsystemtray, with xfonts-base for its font; without them, offscreen and no tray)
//   window   the main window open on the home page, nothing touched, measured once the
//            first check (8 s after the start, relearning here) and its banners are over
//   closed   started at login, the window opened on a few pages and closed again (resident
//            memory after it)
//   live     live mode, tray only
//   watch    the study watch running (tray only)
//   stretch  a stretching session running in the window
//   room     the study room with three live friends whose status changes every 15 s, signed in
//            through a keyring and the local stand-in for the hosted services, on a virtual
//            display of 1366×768 with openbox and xcompmgr -c, posture checks off, the room
//            opened by its shortcut (xdotool): measured shown, then wholly covered by another
//            window, then minimised (xdotool)
//   room150  the same on 1920×1080 with the program at 150 %
//   room100  the same with 99 friends, three of them changing every 15 s: the resident memory
//            as the room follows their changes
// Figures: CPU per minute of the process and of its main thread, the main thread's wake-ups
// per second (voluntary context switches; "between checks" counts the seconds in which the
// process used under 20 ms of CPU), resident memory at the end and its peak, and the camera
// opens seen (one per interval check).
// The other scenarios run offscreen.
//   app_bench [scenario…] [--seconds N] [--results DIR] [--app PROGRAM] [--camera FILE]
// (all scenarios when none is named; PROGRAM: another build of the app, to compare; FILE: a
// camera file of another kind than the photo, a recording, a folder or a large still, the
// baseline still learned from the photo). The CPU of the processes decoding the camera file
// is counted with the program's and also said apart.
// Each run gets its own session bus and config folder; nothing of the user's is touched. The
// figures are kept for the next run in DIR (default ~/.cache/sorvelimak-bench).
// Set SV_BENCH_VERBOSE to see the resident memory by mapping at the end of each scenario, and
// SV_BENCH_PERF to a folder to record perf call graphs of each measured span there (unwound
// from DWARF: Debian's Qt keeps no frame pointers; such a run is not kept as the next run's
// previous: the profiler slows what it watches).
// SV_BENCH_CALLGRIND names a folder to run the app under callgrind instead, instrumented only
// over the measured span: instructions per second of the main thread and of the process come
// out the same on a loaded machine, where CPU times do not (the app runs some 50 times slower,
// so a motion plays fewer frames; its timers still fire on time). Settling takes 60 s longer.
#include "Figures.h"
#include "cloud/Firestore.h"
#include "cloud/Mate.h"
#include "cloud/Records.h"
#include "platform/vision/ModelRequests.h"
#include "posture/Baseline.h"
#include "system/Defaults.h"
#include "system/Store.h"
#include "vision/PoseReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <sys/inotify.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
    bool tray = false;  // on a virtual display with a tray host
    QSize screen = {};  // a room: on a virtual desktop of this size
    double scale = 1;   // the program's scale there
    int friends = 3;    // a room: the friends seated with the user
};

const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> s = {
        {"tray", {"--login-item"}, false, 20, 150, true},
        // The first check's banners stay for about 12 s after the check starts at 8 s.
        {"window", {}, false, 35, 30},
        // The pages are looked through in the first 6 s, the first check's banners are over by 20.
        {"closed", {"--login-item", "--start=pages"}, false, 25, 30},
        {"live", {"--login-item"}, true, 20, 40},
        {"watch", {"--login-item", "--start=watch"}, false, 20, 60},
        {"stretch", {"--start=stretch"}, false, 15, 30},
        // The room's friends are seeded just before the start; measured shown, covered, then
        // minimised.
        {"room", {}, false, 25, 45, false, QSize(1366, 768)},
        {"room150", {}, false, 25, 45, false, QSize(1920, 1080), 1.5},
        {"room100", {}, false, 25, 45, false, QSize(1920, 1080), 1.5, 99},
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
    std::map<std::string, double> threads;  // CPU seconds of the living threads, by name
                                            // ("main" for the main thread)
    double cpu = 0;        // process CPU seconds (all threads, living or gone)
    double mainCpu = 0;    // main thread CPU seconds
    long wakeups = 0;      // main thread voluntary context switches
    double rss = 0;        // MiB
    double peak = 0;       // MiB
    double decoders = 0;   // CPU seconds of the processes decoding its camera file
};

// Instructions counted by callgrind, from the files of one dump (one per thread with
// --separate-threads; the main thread's ends in "-01").
struct Counted {
    double main = 0, all = 0;
    bool ok = false;
};

Counted countedIn(const QString& dir, const QString& prefix) {
    Counted c;
    for (const QFileInfo& f : QDir(dir).entryInfoList({prefix + "*"}, QDir::Files)) {
        QFile file(f.filePath());
        if (!file.open(QIODevice::ReadOnly)) continue;
        double total = 0;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine();
            if (line.startsWith("totals:") || line.startsWith("summary:"))
                total = line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toDouble();
        }
        c.all += total;
        if (f.fileName().endsWith("-01")) c.main = total;
        c.ok = true;
    }
    return c;
}

void callgrindControl(const QStringList& args) {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start("callgrind_control", args);
    p.waitForFinished(120000);
}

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

// CPU seconds of the program's camera decoders: the process that starts them (with those it
// has waited for) and those that live.
double decoderCpu(qint64 pid) {
    double cpu = 0;
    std::istringstream children(slurp("/proc/" + std::to_string(pid) + "/task/" +
                                      std::to_string(pid) + "/children"));
    for (qint64 child; children >> child;) {
        const std::string dir = "/proc/" + std::to_string(child);
        if (slurp(dir + "/cmdline").find("--camera-decoder") == std::string::npos) continue;
        cpu += statCpu(slurp(dir + "/stat"), true) + decoderCpu(child);
    }
    return cpu;
}

Sample sample(qint64 pid) {
    Sample s;
    const std::string dir = "/proc/" + std::to_string(pid);
    s.decoders = decoderCpu(pid);
    s.cpu = statCpu(slurp(dir + "/stat"), false) + s.decoders;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(dir + "/task", ec)) {
        std::string name = slurp(task.path() / "comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        if (task.path().filename() == std::to_string(pid)) name = "main";
        s.threads[name] += schedCpu(task.path() / "schedstat");
    }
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

void stopProcess(QProcess& p) {
    if (p.state() == QProcess::NotRunning) return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished();
    }
}

// A virtual X display of the bench's own (Xvfb picks a free number) with a system tray host
// (wmsystemtray, an XEmbed tray: Qt docks its tray icon there when no StatusNotifier host is
// on the session bus). Only the bench installs and starts these; the app just finds a tray.
class TrayDisplay {
public:
    ~TrayDisplay() { stop(); }

    // Starts both; `why` says what failed.
    bool start(QString& why) {
        xvfb_.setStandardErrorFile(QProcess::nullDevice());
        xvfb_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1440x900x24", "-nolisten", "tcp",
                             "-s", "0", "-dpms"});
        if (!xvfb_.waitForStarted(5000)) {
            why = "no Xvfb (apt-get install xvfb)";
            return false;
        }
        QElapsedTimer t;
        t.start();
        while (!xvfb_.canReadLine() && t.elapsed() < 10000) xvfb_.waitForReadyRead(200);
        const QString number = QString::fromUtf8(xvfb_.readLine()).trimmed();
        if (number.isEmpty()) {
            why = "Xvfb gave no display";
            stop();
            return false;
        }
        name_ = ":" + number;
        x_ = xcb_connect(name_.toLocal8Bit().constData(), nullptr);
        if (xcb_connection_has_error(x_)) {
            why = "cannot reach " + name_;
            stop();
            return false;
        }
        tray_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tray_.start("wmsystemtray", {"--non-wmaker", "-display", name_});
        if (!tray_.waitForStarted(5000)) {
            why = "no tray host (apt-get install wmsystemtray xfonts-base)";
            stop();
            return false;
        }
        // The tray is there once its host owns the tray selection of the screen.
        const QByteArray selection = "_NET_SYSTEM_TRAY_S0";
        auto* atomReply = xcb_intern_atom_reply(
            x_, xcb_intern_atom(x_, 0, uint16_t(selection.size()), selection.constData()),
            nullptr);
        const xcb_atom_t atom = atomReply ? atomReply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(atomReply);
        bool owned = false;
        while (!owned && t.elapsed() < 10000 && tray_.state() == QProcess::Running) {
            auto* r = xcb_get_selection_owner_reply(x_, xcb_get_selection_owner(x_, atom), nullptr);
            owned = r && r->owner != XCB_NONE;
            free(r);
            if (!owned) pause(0.1);
        }
        if (!owned) {
            why = "the tray host did not start on " + name_;
            stop();
            return false;
        }
        return true;
    }

    // Input as from an active user: an X server counts idle time from its start, and the app
    // skips checks after minutes without input.
    void keepActive() {
        if (!x_) return;
        xcb_force_screen_saver(x_, XCB_SCREEN_SAVER_RESET);
        xcb_flush(x_);
    }

    const QString& name() const { return name_; }

    void stop() {
        stopProcess(tray_);
        if (x_) {
            xcb_disconnect(x_);
            x_ = nullptr;
        }
        stopProcess(xvfb_);
    }

private:
    QProcess xvfb_, tray_;
    xcb_connection_t* x_ = nullptr;
    QString name_;
};

// A desktop of the bench's own for the room scenarios: Xvfb of a size, openbox and
// xcompmgr -c, and a window of the bench's that can cover the whole screen.
class RoomDesktop {
public:
    ~RoomDesktop() { stop(); }

    bool start(QSize size, QString& why) {
        xvfb_.setStandardErrorFile(QProcess::nullDevice());
        xvfb_.start("Xvfb", {"-displayfd", "1", "-screen", "0",
                             QString("%1x%2x24").arg(size.width()).arg(size.height()), "-nolisten",
                             "tcp", "-s", "0", "-dpms"});
        if (!xvfb_.waitForStarted(5000)) {
            why = "no Xvfb";
            return false;
        }
        QElapsedTimer t;
        t.start();
        while (!xvfb_.canReadLine() && t.elapsed() < 10000) xvfb_.waitForReadyRead(200);
        const QString number = QString::fromUtf8(xvfb_.readLine()).trimmed();
        if (number.isEmpty()) {
            why = "Xvfb gave no display";
            return false;
        }
        name_ = ":" + number;
        x_ = xcb_connect(name_.toLocal8Bit().constData(), nullptr);
        if (xcb_connection_has_error(x_)) {
            why = "cannot reach " + name_;
            return false;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", name_);
        for (QProcess* p : {&wm_, &compositor_}) {
            p->setProcessEnvironment(env);
            p->setStandardOutputFile(QProcess::nullDevice());
            p->setStandardErrorFile(QProcess::nullDevice());
        }
        wm_.start("openbox", {});
        compositor_.start("xcompmgr", {"-c"});
        if (!wm_.waitForStarted(5000) || !compositor_.waitForStarted(5000)) {
            why = "no openbox or xcompmgr";
            return false;
        }
        pause(1.5);
        return true;
    }

    // Another program's window over the whole screen (full-screen, as the window manager
    // makes it), or none.
    void cover(bool on) {
        if (!x_) return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x_)).data;
        if (on && !cover_) {
            cover_ = xcb_generate_id(x_);
            const uint32_t values[] = {screen->black_pixel};
            xcb_create_window(x_, XCB_COPY_FROM_PARENT, cover_, screen->root, 0, 0,
                              screen->width_in_pixels, screen->height_in_pixels, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                              values);
            const auto atom = [this](const char* name) {
                auto* r = xcb_intern_atom_reply(
                    x_, xcb_intern_atom(x_, 0, uint16_t(std::strlen(name)), name), nullptr);
                const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
                free(r);
                return a;
            };
            const xcb_atom_t full = atom("_NET_WM_STATE_FULLSCREEN");
            xcb_change_property(x_, XCB_PROP_MODE_REPLACE, cover_, atom("_NET_WM_STATE"),
                                XCB_ATOM_ATOM, 32, 1, &full);
            xcb_map_window(x_, cover_);
        } else if (!on && cover_) {
            xcb_destroy_window(x_, cover_);
            cover_ = 0;
        }
        xcb_flush(x_);
    }

    void keepActive() {
        if (!x_) return;
        xcb_force_screen_saver(x_, XCB_SCREEN_SAVER_RESET);
        xcb_flush(x_);
    }

    // Minimises the visible windows of process `pid` through the window manager; false when
    // none was found.
    bool minimise(qint64 pid) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", name_);
        QProcess find;
        find.setProcessEnvironment(env);
        find.start("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)});
        find.waitForFinished(5000);
        const QList<QByteArray> windows = find.readAllStandardOutput().trimmed().split('\n');
        bool any = false;
        for (const QByteArray& w : windows) {
            if (w.isEmpty()) continue;
            QProcess act;
            act.setProcessEnvironment(env);
            act.start("xdotool", {"windowminimize", QString::fromLatin1(w)});
            any = act.waitForFinished(5000) && act.exitCode() == 0;
        }
        return any;
    }

    const QString& name() const { return name_; }

    void stop() {
        cover(false);
        stopProcess(compositor_);
        stopProcess(wm_);
        if (x_) {
            xcb_disconnect(x_);
            x_ = nullptr;
        }
        stopProcess(xvfb_);
    }

private:
    QProcess xvfb_, wm_, compositor_;
    xcb_connection_t* x_ = nullptr;
    xcb_window_t cover_ = 0;
    QString name_;
};

// One plain HTTP request to the local stand-in; its body.
QByteArray standIn(int port, const QByteArray& method, const QByteArray& path,
                   const QByteArray& body = {}) {
    QTcpSocket http;
    http.connectToHost("127.0.0.1", quint16(port));
    if (!http.waitForConnected(5000)) return {};
    http.write(method + " " + path + " HTTP/1.0\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray answer;
    while (http.waitForReadyRead(5000)) answer += http.readAll();
    return answer.mid(answer.indexOf("\r\n\r\n") + 4);
}

// A value, not a reference into the encoded object, which is gone after the return.
QJsonValue documentFields(const cloud::Fields& f) {
    return cloud::Firestore::encode(f).value("mapValue").toObject().value("fields");
}

// Friend i of the room (from 0): their status document as their program writes it at `round`
// of their changes (0 at the start), in a state of its own for each round.
QJsonObject friendDocument(int i, int round) {
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000;
    static const char* const names[] = {"서준", "하은", "도윤", "지우", "예준", "수아", "시우"};
    static const char* const states[] = {"focus", "desk", "drowsy", "phone", "focus", "desk"};
    const QString name = i < 7 ? QString::fromUtf8(names[i]) : QStringLiteral("친구 %1").arg(i + 1);
    cloud::MyStatus status;
    status.focus = 20 + round;
    cloud::Fields fields =
        cloud::social::statusFields(status, name, cloud::MateLook::sample(i % 4), now);
    fields["state"] = QString::fromLatin1(states[(i + round) % 6]);
    return QJsonObject{{"path", QStringLiteral("groups/g1/members/f%1").arg(i + 1)},
                       {"fields", documentFields(fields)}};
}

// The signed-in user's group with its friends at their desks now, in different states.
QByteArray roomDocuments(int friends) {
    QVariantList members{"u-bench"};
    for (int i = 0; i < friends; ++i) members << QStringLiteral("f%1").arg(i + 1);
    const cloud::Fields group{{"name", QStringLiteral("아침 스터디")},
                              {"owner", QStringLiteral("u-bench")},
                              {"code", QStringLiteral("12345678")},
                              {"members", members},
                              {"sessions", QVariantList{}}};
    QJsonArray docs{QJsonObject{{"path", "groups/g1"}, {"fields", documentFields(group)}}};
    for (int i = 0; i < friends; ++i) docs.append(friendDocument(i, 0));
    return QJsonDocument(QJsonObject{{"docs", docs}}).toJson(QJsonDocument::Compact);
}

// Three friends of the room change their status every 15 s, as their programs publish it
// (each round the next three, in a room of more).
class FriendsChanging {
public:
    void start(int port, int friends) {
        port_ = port;
        friends_ = friends;
        clock_.start();
    }
    // Called about once a second.
    void tick() {
        if (port_ <= 0 || clock_.elapsed() < qint64(round_ + 1) * 15000) return;
        ++round_;
        QJsonArray docs;
        for (int k = 0; k < std::min(3, friends_); ++k)
            docs.append(friendDocument((3 * (round_ - 1) + k) % friends_, round_));
        standInPut(QJsonDocument(QJsonObject{{"docs", docs}}).toJson(QJsonDocument::Compact));
    }
    int rounds() const { return round_; }

private:
    void standInPut(const QByteArray& body);
    int port_ = 0, friends_ = 0, round_ = 0;
    QElapsedTimer clock_;
};

void FriendsChanging::standInPut(const QByteArray& body) {
    standIn(port_, "POST", "/_control/put", body);
}

struct Result {
    double cpuPerMinute = 0, mainCpuPerMinute = 0, wakeups = 0, quietWakeups = 0, rss = 0,
           peak = 0, cores = 0, decoderCores = 0;
    Counted instructions;  // per second, under callgrind
    std::map<std::string, double> threadCores;  // by thread name
    int opens = 0;
    bool ok = false;
    // The room scenarios: the same window wholly covered by another, then minimised; the
    // resident memory as the room was shown and at the end, and the friends' changes seen.
    double coveredCpuPerMinute = -1, coveredMainCpuPerMinute = -1, coveredWakeups = -1,
           coveredCores = -1;
    double minimisedCpuPerMinute = -1, minimisedWakeups = -1, minimisedCores = -1;
    double rssShown = -1;
    int changes = 0;
};

Result run(const Scenario& sc, const QString& program, const QString& photo,
           const QByteArray& baseline, double seconds) {
    Result r;
    TrayDisplay display;
    if (sc.tray) {
        QString why;
        if (display.start(why))
            std::printf("  on display %s with a tray host\n", qPrintable(display.name()));
        else
            std::printf("  offscreen without a tray: %s\n", qPrintable(why));
        std::fflush(stdout);
    }
    RoomDesktop desk;
    const bool room = !sc.screen.isEmpty();
    if (room) {
        QString why;
        if (!desk.start(sc.screen, why)) {
            std::fprintf(stderr, "%s: %s\n", sc.name.c_str(), qPrintable(why));
            return r;
        }
        std::printf("  on display %s, %dx%d at %.0f %%, openbox and xcompmgr -c\n",
                    qPrintable(desk.name()), sc.screen.width(), sc.screen.height(), sc.scale * 100);
        std::fflush(stdout);
    }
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
        // A room is measured alone: no posture check runs meanwhile.
        if (!sc.screen.isEmpty()) Store::defaults().set("enabled", false);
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
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("XAUTHORITY");
    if (room) {
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", desk.name());
        if (sc.scale != 1) env.insert("QT_SCALE_FACTOR", QString::number(sc.scale));
    } else if (display.name().isEmpty()) {
        env.insert("QT_QPA_PLATFORM", "offscreen");
    } else {
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", display.name());
    }
    env.insert("DBUS_SESSION_BUS_ADDRESS", address);
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.insert("XDG_CACHE_HOME", home.path() + "/cache");
    env.insert("XDG_DATA_HOME", home.path() + "/data");
    env.insert("SORVELIMAK_CONFIG_DIR", config);
    env.insert("SORVELIMAK_CAMERA", photo);
    env.insert("SORVELIMAK_VIDEO_DIR", home.path() + "/video");

    // A room: the account in a keyring on the app's bus, the stand-in for the hosted services
    // knowing it, and the friends' documents written just before the start (a friend whose
    // status is older than six minutes is shown offline).
    QProcess keyring, cloud;
    FriendsChanging changer;
    if (room) {
        const QString run = home.path() + "/run";
        QDir().mkpath(run);
        QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert("XDG_RUNTIME_DIR", run);
        const QString bin = QCoreApplication::applicationDirPath();
        cloud.setStandardErrorFile(QProcess::nullDevice());
        cloud.start("python3", {bin + "/../test-sources/fakecloud/fakecloud.py", "--port", "0",
                                "--exit-on-eof", "--config", config});
        QByteArray said;
        // Python starts slowly on a busy machine.
        QElapsedTimer started;
        started.start();
        while (!said.contains('\n') && cloud.state() != QProcess::NotRunning &&
               started.elapsed() < 60000)
            if (cloud.waitForReadyRead(1000)) said += cloud.readAll();
        const int port = said.startsWith("PORT ") ? said.trimmed().mid(5).toInt() : 0;
        const QString password = home.path() + "/keyring-password";
        QFile file(password);
        if (file.open(QIODevice::WriteOnly)) file.write("bench");
        file.close();
        keyring.setProcessEnvironment(env);
        keyring.setStandardOutputFile(QProcess::nullDevice());
        keyring.setStandardErrorFile(QProcess::nullDevice());
        keyring.setStandardInputFile(password);
        keyring.start("gnome-keyring-daemon", {"--foreground", "--components=secrets", "--unlock"});
        const auto put = [&](const char* account, const QByteArray& value) {
            QProcess p;
            p.setProcessEnvironment(env);
            p.start(bin + "/x11_keyring_item", {account, QString::fromUtf8(value)});
            return p.waitForFinished(10000) && p.exitCode() == 0;
        };
        bool stored = false;
        // The keyring takes its name on the bus a while after its start on a busy machine.
        QElapsedTimer keyringUp;
        keyringUp.start();
        while (!stored && keyringUp.elapsed() < 60000) {
            stored = put("cloudRefresh", "r-bench");
            if (!stored) pause(0.2);
        }
        stored =
            stored && put("cloudUser", R"({"uid":"u-bench","name":"민지","provider":"google"})");
        if (port <= 0 || !stored) {
            std::fprintf(stderr, "%s: no %s (python3, gnome-keyring-daemon, x11_keyring_item)\n",
                         sc.name.c_str(), port <= 0 ? "stand-in" : "keyring");
            stopProcess(keyring);
            stopProcess(cloud);
            bus.kill();
            bus.waitForFinished();
            return r;
        }
        standIn(port, "GET", "/_control/account?token=r-bench&uid=u-bench");
        standIn(port, "POST", "/_control/put", roomDocuments(sc.friends));
        changer.start(port, sc.friends);
    }
    // Waits, the friends changing meanwhile.
    const auto wait = [&](double seconds) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < qint64(seconds * 1000)) {
            pause(std::min(1.0, seconds - double(t.elapsed()) / 1000));
            changer.tick();
        }
    };

    QProcess app;
    app.setProcessEnvironment(env);
    // What the app logs goes to a file (a pipe nobody reads while the bench sleeps could fill
    // and stall it) and is shown after the run.
    const QString log = home.path() + "/app.log";
    app.setStandardErrorFile(log);
    app.setStandardOutputFile(QProcess::nullDevice());
    OpenCounter opens(photo);
    const QString callgrind = qEnvironmentVariable("SV_BENCH_CALLGRIND");
    const QString outPrefix = QString::fromStdString(sc.name) + ".callgrind.";
    double settle = sc.settle;
    if (callgrind.isEmpty()) {
        app.start(program, sc.arguments);
    } else {
        QDir().mkpath(callgrind);
        for (const QFileInfo& f :
             QDir(callgrind).entryInfoList({outPrefix + "*"}, QDir::Files))
            QFile::remove(f.filePath());
        app.start("valgrind", QStringList{"--tool=callgrind", "--instr-atstart=no",
                                          "--separate-threads=yes",
                                          "--callgrind-out-file=" + callgrind + "/" + outPrefix +
                                              "%p",
                                          program} +
                                  sc.arguments);
        settle += 60;
    }
    if (!app.waitForStarted(10000)) {
        std::fprintf(stderr, "%s: the program did not start\n", sc.name.c_str());
        bus.kill();
        bus.waitForFinished();
        return r;
    }
    const qint64 pid = app.processId();
    if (room) {
        // The study room, by its shortcut, once the window has the keyboard (as a build
        // without any switch for it is measured the same way).
        wait(10);
        QProcess key;
        QProcessEnvironment x = QProcessEnvironment::systemEnvironment();
        x.insert("DISPLAY", desk.name());
        key.setProcessEnvironment(x);
        key.start("xdotool", {"key", "--clearmodifiers", "ctrl+3"});
        key.waitForFinished(5000);
        settle -= 10;
    }
    wait(settle);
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
        perf.start("perf", {"record", "--call-graph", "dwarf,16384", "-F", "2000", "-q", "-p", QString::number(pid), "-o",
                            dir + "/" + QString::fromStdString(sc.name) + ".data"});
        perf.waitForStarted(5000);
    }

    if (!callgrind.isEmpty()) callgrindControl({"-i", "on", QString::number(pid)});
    QElapsedTimer wall;
    wall.start();
    const Sample first = sample(pid);
    if (room) desk.keepActive();
    Sample last = first;
    // Seconds in which the whole process used under 20 ms of CPU are between checks.
    long quietWakeups = 0, quietSeconds = 0;
    const Sample shown = first;
    while (wall.elapsed() < qint64(seconds * 1000) && app.state() == QProcess::Running) {
        wait(1.0);
        if (int(wall.elapsed() / 1000) % 30 == 0) display.keepActive();
        const Sample s = sample(pid);
        if (s.rss <= 0) break;
        if (s.cpu - last.cpu < 0.02) {
            quietWakeups += s.wakeups - last.wakeups;
            ++quietSeconds;
        }
        last = s;
    }
    if (!callgrind.isEmpty() && app.state() == QProcess::Running) {
        callgrindControl({"-d", QString::number(pid)});
        const double span = double(wall.elapsed()) / 1000;
        r.instructions = countedIn(callgrind, outPrefix);
        r.instructions.main /= span;
        r.instructions.all /= span;
    }
    const double t = double(wall.elapsed()) / 1000;
    r.opens = opens.take();
    r.cpuPerMinute = (last.cpu - first.cpu) / t * 60;
    r.mainCpuPerMinute = (last.mainCpu - first.mainCpu) / t * 60;
    r.cores = (last.cpu - first.cpu) / t;
    r.decoderCores = (last.decoders - first.decoders) / t;
    for (const auto& [name, sec] : last.threads) {
        const auto it = first.threads.find(name);
        r.threadCores[name] = (sec - (it == first.threads.end() ? 0 : it->second)) / t;
    }
    r.wakeups = double(last.wakeups - first.wakeups) / t;
    r.quietWakeups = quietSeconds > 0 ? double(quietWakeups) / double(quietSeconds) : 0;
    r.rss = last.rss;
    r.peak = last.peak;
    r.ok = app.state() == QProcess::Running && t > 0;
    if (r.ok && room) {
        r.rssShown = shown.rss;
        // A span of the room out of sight, the friends changing: CPU per minute, wake-ups per
        // second and share of a core.
        const auto unseen = [&](double& perMinute, double* mainPerMinute, double& wakeups,
                                double& cores) {
            wait(5);  // a few seconds for it to notice
            QElapsedTimer span;
            span.start();
            const Sample before = sample(pid);
            while (span.elapsed() < qint64(seconds * 1000) && app.state() == QProcess::Running) {
                wait(1.0);
                if (int(span.elapsed() / 1000) % 30 == 0) desk.keepActive();
            }
            const Sample after = sample(pid);
            const double t = double(span.elapsed()) / 1000;
            perMinute = (after.cpu - before.cpu) / t * 60;
            if (mainPerMinute) *mainPerMinute = (after.mainCpu - before.mainCpu) / t * 60;
            wakeups = double(after.wakeups - before.wakeups) / t;
            cores = (after.cpu - before.cpu) / t;
        };
        // The same window wholly under another.
        desk.cover(true);
        unseen(r.coveredCpuPerMinute, &r.coveredMainCpuPerMinute, r.coveredWakeups, r.coveredCores);
        desk.cover(false);
        // Then minimised, as the window manager's button does.
        if (app.state() == QProcess::Running) {
            wait(3);
            if (desk.minimise(pid))
                unseen(r.minimisedCpuPerMinute, nullptr, r.minimisedWakeups, r.minimisedCores);
            else
                std::printf("  the window could not be minimised (xdotool)\n");
        }
        r.ok = app.state() == QProcess::Running;
        if (r.ok) {
            const Sample end = sample(pid);
            r.rss = end.rss;
            r.peak = end.peak;
        }
        r.changes = changer.rounds();
    }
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
    stopProcess(keyring);
    stopProcess(cloud);
    bus.terminate();
    if (!bus.waitForFinished(5000)) {
        bus.kill();
        bus.waitForFinished();
    }
    QFile logFile(log);
    if (logFile.open(QIODevice::ReadOnly)) {
        const QByteArray text = logFile.readAll();
        if (!text.isEmpty()) std::fprintf(stderr, "%s", text.constData());
        if (sc.tray && !display.name().isEmpty() && text.contains("no system tray"))
            std::printf("  the app found no system tray on %s\n", qPrintable(display.name()));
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
    std::string results;
    // The app built beside this bench, unless another is named.
    QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/sorvelimak");
    QString camera;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--camera" && i + 1 < argc) {
            camera = QString::fromLocal8Bit(argv[++i]);
        } else if (a == "--seconds" && i + 1 < argc) {
            seconds = std::max(5.0, std::atof(argv[++i]));
        } else if (a == "--results" && i + 1 < argc) {
            results = argv[++i];
        } else if (a == "--app" && i + 1 < argc) {
            program = QString::fromLocal8Bit(argv[++i]);
        } else if (std::any_of(scenarios().begin(), scenarios().end(),
                               [&](const Scenario& s) { return s.name == a; })) {
            wanted.push_back(a);
        } else {
            std::fprintf(
                stderr,
                "usage: app_bench [tray|window|closed|live|watch|stretch|room|room150|room100…] "
                "[--seconds N] [--results DIR] [--app PROGRAM] [--camera FILE]\n");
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
    if (!results.empty()) figures.setResultsDir(results);
    const double loadBefore = loadAverage();
    for (const Scenario& sc : scenarios()) {
        if (std::find(wanted.begin(), wanted.end(), sc.name) == wanted.end()) continue;
        const double span = seconds > 0 ? seconds : sc.seconds;
        std::printf("%s: %.0f s settling, %.0f s measured…\n", sc.name.c_str(), sc.settle, span);
        std::fflush(stdout);
        const Result r = run(sc, program, camera.isEmpty() ? photo : camera, stored, span);
        if (!r.ok) continue;
        std::printf("  %d camera opens, %.1f MiB resident, %.1f MiB peak; %.3f cores, of which "
                    "decoders %.3f\n",
                    r.opens, r.rss, r.peak, r.cores, r.decoderCores);
        if (r.instructions.ok)
            std::printf("  callgrind: %.1f M instructions a second on the main thread, %.1f M in "
                        "all threads\n",
                        r.instructions.main / 1e6, r.instructions.all / 1e6);
        std::printf("  CPU by thread (cores):");
        for (const auto& [name, cores] : r.threadCores)
            if (cores >= 0.0005) std::printf(" [%s] %.4f", name.c_str(), cores);
        std::printf("\n");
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
        } else if (sc.screen.isValid()) {
            std::printf("  friends' changes: %d rounds of three\n", r.changes);
            figures.add(n + "CPU per minute, shown", r.cpuPerMinute, "s", 1.2);
            figures.add(n + "share of a core, shown", r.cores * 100, "%", 2.0);
            figures.add(n + "main-thread wake-ups per second, shown", r.wakeups, "1/s");
            figures.add(n + "CPU per minute, covered", r.coveredCpuPerMinute, "s", 0.3);
            figures.add(n + "share of a core, covered", r.coveredCores * 100, "%", 0.5);
            figures.add(n + "main-thread wake-ups per second, covered", r.coveredWakeups, "1/s");
            if (r.minimisedCores >= 0) {
                figures.add(n + "share of a core, minimised", r.minimisedCores * 100, "%", 0.5);
                figures.add(n + "main-thread wake-ups per second, minimised", r.minimisedWakeups,
                            "1/s");
            }
            figures.add(n + "resident memory, shown", r.rssShown, "MiB");
            figures.add(n + "resident memory at the end", r.rss, "MiB");
        } else if (sc.name == "stretch") {
            figures.add(n + "process CPU", r.cores, "cores", 0.35);
            figures.add(n + "main-thread CPU per second", r.mainCpuPerMinute / 60 * 1000, "ms");
            figures.add(n + "resident memory", r.rss, "MiB");
        }
        figures.add(n + "peak resident memory", r.peak, "MiB");
    }
    std::printf("\nload average %.2f before, %.2f after (8 cores shared)\n", loadBefore,
                loadAverage());
    figures.report(bench::Figures::profiled(!qEnvironmentVariableIsEmpty("SV_BENCH_PERF") ||
                                            !qEnvironmentVariableIsEmpty("SV_BENCH_CALLGRIND")));
    return 0;
}
