#include "vision/Probe.h"

#include "vision/SetupAdvice.h"

#include <syslog.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sv::Probe {

namespace {

void defaultLog(const std::string& line) {
    static const bool opened = [] {
        openlog("kr.vostrel.sorvelimak", LOG_PID, LOG_USER);
        return true;
    }();
    (void)opened;
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    syslog(LOG_NOTICE, "%s", line.c_str());
}

std::string fmt(const char* format, auto... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

double degrees(double rad) { return rad * 180.0 / M_PI; }

// Runs the event loop for `seconds` of real time.
void spin(double seconds) {
    QElapsedTimer t;
    t.start();
    const qint64 ms = qint64(std::max(0.0, seconds) * 1000);
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents();
        if (t.elapsed() < ms) QThread::msleep(std::min<qint64>(5, ms - t.elapsed()));
    }
}

// Why a run of `seconds` saw no frame, from how far the camera got.
std::string noFrame(const Capture::Progress& p, double seconds) {
    using Source = Capture::Progress::Source;
    switch (p.source) {
        case Source::idle:
            return "the camera did not start";
        case Source::opening:
            return fmt("the source was still opening after %.1f s", seconds);
        case Source::unopened:
            return "the source did not open";
        case Source::ended:
            if (p.grabbed == 0) return "the source ended before its first frame";
            break;
        case Source::opened:
            break;
    }
    if (p.grabbed == 0) return fmt("no frame came from the source within %.1f s", seconds);
    if (p.decoded == 0) return fmt("no frame could be decoded (%d came)", p.grabbed);
    if (p.read == 0) return fmt("a frame was still being read after %.1f s", seconds);
    return fmt("%d frames were read, none handed over before the end", p.read);
}

}  // namespace

double duration(const char* env) {
    if (!env || !*env) return 6;
    const char* end = env + std::strlen(env);
    double v = 0;
    const auto [ptr, ec] = std::from_chars(env, end, v);
    if (ec != std::errc() || ptr != end || !std::isfinite(v)) return 6;
    return v;
}

std::string formatAngle(double d) {
    char buf[64];
    const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, ec == std::errc() ? ptr : buf);
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

std::string frameLine(int frame, const std::optional<Measurement>& m) {
    if (!m) return fmt("probe frame %d no face", frame);
    const auto sh = m->shoulders();
    const double tilt =
        sh ? degrees(std::atan2(sh->left.y() - sh->right.y(), sh->left.x() - sh->right.x())) : 0;
    const QPointF pupil = m->pupil.value_or(QPointF(-1, -1));
    return fmt(
        "probe frame %d size=%.0fx%.0f ipd=%.0f top=%s torso=%.0f tilt=%.1f ratio=%.3f "
        "yaw=%.1f turn=%.1f pitch=%.1f aperture=%.3f pupil=%.2f,%.2f",
        frame, m->size.width(), m->size.height(), m->eyeSpan(), sh ? "yes" : "no",
        m->torsoWidth.value_or(0), tilt, m->faceRatio.value_or(0), degrees(m->yaw), m->turn(),
        m->pitch.value_or(-99), m->aperture.value_or(-1), pupil.x(), pupil.y());
}

std::string sideLine(const SideBody& s) {
    const double torso = s.torso ? (s.torso->hi - s.torso->lo) / std::max(s.headWidth, 1.0) : -1;
    const char* sideways = !s.sideways ? "?" : (*s.sideways ? "yes" : "no");
    return fmt(
        "probe side head=%.0f torso=%.2f clipped=%s confL=%.2f confR=%.2f sideways=%s "
        "face=%s",
        s.headWidth, torso, (s.torso && s.torso->clipped) ? "y" : "n", double(s.confL),
        double(s.confR), sideways, s.faceRatio ? "yes" : "no");
}

int run(Options o) {
    const auto log = o.log ? o.log : defaultLog;
    const auto lid = [&]() -> std::optional<double> {
        return o.lidAngle ? o.lidAngle() : std::nullopt;
    };

    const auto blur = o.blurSelfTest ? o.blurSelfTest() : std::nullopt;
    log("probe glass blur result=" + (blur ? std::to_string(*blur) : std::string("no api")));
    const auto angle = lid();
    log(std::string("probe start sandboxed=") + (o.sandboxed ? "true" : "false") +
        " lid=" + (angle ? formatAngle(*angle) : std::string("none")));

    // A path given as the camera that is no camera (not there, unreadable, a node that
    // captures no video, a folder with no pictures) is said at once: no permission comes for it.
    // One whose look has not answered (a file on a mount that stalls) is looked at again until
    // the probe's time is up, and said then.
    const double seconds = duration(std::getenv("PROBE_SECONDS"));
    {
        const auto unanswered = [](const platform::StandInLook& l) {
            return l.permission == platform::Permission::undetermined && !l.why.empty();
        };
        // Timed from the first look: that may wait for the file's answer as long as any.
        QElapsedTimer looking;
        looking.start();
        platform::StandInLook look = platform::standIn();
        while (unanswered(look) && looking.elapsed() < qint64(seconds * 1000)) {
            spin(0.2);
            look = platform::standIn();
        }
        if (!look.why.empty()) {
            log("probe no camera: " + look.why);
            return 1;
        }
    }
    Capture::authorize([](bool) {});
    QElapsedTimer waited;
    waited.start();
    while (!Capture::authorized() && waited.elapsed() < qint64(o.permissionWait * 1000)) spin(0.2);
    if (!Capture::authorized()) {
        log("probe no camera permission");
        return 1;
    }

    Capture capture(o.reader, o.sources);
    capture.setFrameInterval(0.2);
    capture.setTrackArms(true);
    int frames = 0, faces = 0, shoulders = 0, ratios = 0, sides = 0, sideways = 0;
    capture.onSide = [&](std::optional<SideBody> s) {
        if (!s) {
            log("probe side none");
            return;
        }
        ++sides;
        if (s->sideways.value_or(false)) ++sideways;
        log(sideLine(*s));
    };
    capture.onMeasurement = [&](std::optional<Measurement> m) {
        ++frames;
        log(frameLine(frames, m));
        if (!m) return;
        ++faces;
        if (m->shoulders()) ++shoulders;
        if (m->faceRatio) ++ratios;
        if (faces == 8) {
            if (const auto advice = SetupAdvice::make(*m, lid(), SetupAdvice::Mode::laptop))
                for (const auto& item : advice->items)
                    log(("probe setup " + item.title + " | " + item.value + " | " +
                         item.instruction)
                            .toStdString());
        }
    };
    capture.start();
    spin(seconds);
    capture.stop();
    // Which capture read the camera (the own one, or OpenCV's and why), or why a picture
    // given as the camera was refused.
    log("probe source " + capture.sourceDescription());
    // A run that read no frame says why: how far the camera got. (A source that fails is
    // heard once as nothing seen, a frame without a reading.)
    const Capture::Progress progress = capture.progress();
    log("probe done frames=" + std::to_string(frames) + " faces=" + std::to_string(faces) +
        " shoulders=" + std::to_string(shoulders) + " ratios=" + std::to_string(ratios) +
        " side=" + std::to_string(sideways) + "/" + std::to_string(sides) +
        // Frames read, then the source ended (a recording whose writer stopped) and was opened
        // again to none: no reason for none, as the tries to open it again are no new start.
        (frames == 0 || progress.readInAll == 0 ? " (" + noFrame(progress, seconds) + ")"
                                           : std::string()));
    // A reader stuck opening or decoding a file would hold the camera's end for as long as
    // that takes (a FIFO's open, for ever): all is said, and the probe ends without it.
    if (!capture.stopWithin(Capture::stopWaitSeconds)) {
        if (o.endLeavingReader) {
            o.endLeavingReader();
            return 0;
        }
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}

}  // namespace sv::Probe
