#include "Support.h"

#include "system/Clock.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimeZone>
#include <memory>

namespace sv::fuzz {
namespace {

constexpr double kNow = 1772686800;  // 2026-03-05 14:00 +09:00
double gElapsed = 0;

class StillClock final : public Clock {
public:
    double now() const override { return kNow; }
    double elapsed() const override { return gElapsed; }
    double awake() const override { return gElapsed; }
    // Made once: reading the zone's rules costs more than a whole run of most targets.
    QTimeZone timeZone() const override { return zone_; }

private:
    QTimeZone zone_{"Asia/Seoul"};
};

// Timers are handed out and never fire: a target reads what it was given, nothing runs later.
class NoScheduler final : public Scheduler {
public:
    Timer after(double, const QObject*, std::function<void()>, double) override { return made(); }
    Timer every(double, const QObject*, std::function<void()>) override { return made(); }

private:
    static Timer made() { return Timer(std::make_shared<Timer::State>()); }
};

}  // namespace

void start() {
    static bool started = false;
    if (started) return;
    started = true;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Warnings about damaged input are expected by the thousand; only a fatal one counts.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtFatalMsg) {
            fprintf(stderr, "%s\n", qPrintable(text));
            abort();
        }
    });
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
    static StillClock clock;
    static NoScheduler scheduler;
    installTime(&clock, &scheduler);
    // Settings and caches go to the private folder, never to the user's.
    qputenv("SORVELIMAK_CONFIG_DIR", folder().toUtf8());
    qputenv("XDG_CACHE_HOME", (folder() + "/cache").toUtf8());
}

double now() { return kNow; }

void advance(double seconds) { gElapsed += seconds; }

QString folder() {
    static QTemporaryDir dir;
    return dir.path();
}

QByteArray bytes(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

}  // namespace sv::fuzz
