// The whole capture path on 1280×720 JPEG frames of a recording, one reader thread:
// - the motion JPEG decode alone, frame after frame into one picture as the camera's frame
//   loop does: CPU time and page faults per frame;
// - memory and threads across interval checks in face mode and during a body-mode check;
// - frames per second delivered to the main thread, CPU time per processed frame (reader,
//   glass image, hand-over) and how many of the grabbed frames were decoded.
//   capture_bench [seconds] [interval]
// Set SV_BENCH_VERBOSE to see the resident memory after each check.
// The recording is made once from astronaut.png (slowly panning) in a temporary folder.
#include "Figures.h"
#include "platform/camera/Jpeg.h"
#include "platform/vision/ModelRequests.h"
#include "vision/Capture.h"
#include "vision/PoseReader.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const char* const kAstronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

// The recording is a folder of JPEG frames, read as the app reads a camera's motion JPEG
// (libjpeg, only the frames kept decoded). A video file would load OpenCV's video readers,
// ~50 MB the app never maps with a camera, and the memory figures would carry them.
bool makeRecording(const QString& folder, int frames) {
    // Pixel by pixel: Qt's format conversion starts worker threads the figures would count.
    const QImage photo(kAstronaut);
    if (photo.isNull()) return false;
    for (int i = 0; i < frames; ++i) {
        QImage frame(1280, 720, QImage::Format_RGB32);
        frame.fill(QColor(60, 60, 60));
        const int x0 = 320 + int(40 * std::sin(i / 10.0));
        for (int y = 0; y < 640; ++y)
            for (int x = 0; x < 640; ++x)
                frame.setPixel(x0 + x, 40 + y, photo.pixel(x * photo.width() / 640,
                                                            y * photo.height() / 640));
        if (!frame.save(QString("%1/frame%2.jpg").arg(folder).arg(i, 3, 10, QChar('0')), "JPEG", 85))
            return false;
    }
    return true;
}

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A field of /proc/self/status ("VmRSS", "VmHWM" in MiB, "Threads" as is).
double status(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) != 0) continue;
        const double v = std::atof(line.c_str() + field.size() + 1);
        return field == "Threads" ? v : v / 1024;
    }
    return -1;
}

// The camera's motion JPEG decode alone: every frame of the recording in turn, into the frame
// loop's one picture.
void decodeFigures(const QString& folder, sv::bench::Figures& figures) {
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0;; ++i) {
        std::ifstream in(QString("%1/frame%2.jpg").arg(folder).arg(i, 3, 10, QChar('0')).toStdString(),
                         std::ios::binary);
        if (!in) break;
        frames.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (frames.empty()) return;
    cv::Mat picture;
#ifndef SV_BENCH_BEFORE
    sv::platform::JpegFrames decoder;
    auto decode = [&](const std::vector<uint8_t>& f) {
        return decoder.read(f.data(), f.size(), picture, cv::Size(1280, 720));
    };
#else
    auto decode = [&](const std::vector<uint8_t>& f) {
        return sv::platform::readJpeg(f.data(), f.size(), picture, cv::Size(1280, 720));
    };
#endif
    for (int i = 0; i < 10; ++i) decode(frames[size_t(i) % frames.size()]);  // warm
    const int rounds = 900;
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const double cpu0 = cpuSeconds();
    int decoded = 0;
    for (int i = 0; i < rounds; ++i)
        decoded += decode(frames[size_t(i) % frames.size()]) == sv::platform::JpegRead::decoded;
    const double cpu = cpuSeconds() - cpu0;
    getrusage(RUSAGE_SELF, &after);
    const double faults = double(after.ru_minflt - before.ru_minflt) / rounds;
    std::printf("motion JPEG decode: %.2f ms CPU and %.1f page faults per 1280x720 frame "
                "(%d of %d decoded)\n",
                cpu * 1000 / rounds, faults, decoded, rounds);
    figures.add("motion JPEG decode per 1280x720 frame", cpu * 1000 / rounds, "ms");
    figures.add("page faults per decoded frame", faults, "faults");
}

// Counts the frames a source hands out and the frames decoded from them.
class CountingSource : public sv::platform::FrameSource {
public:
    explicit CountingSource(std::unique_ptr<sv::platform::FrameSource> inner)
        : inner_(std::move(inner)) {}
    bool open() override { return inner_->open(); }
    bool read(cv::Mat& f) override { return grab() && retrieve(f); }
#ifndef SV_BENCH_BEFORE
    bool grab() override {
        ++grabbed;
        return inner_->grab();
    }
    bool retrieve(cv::Mat& f) override {
        ++decoded;
        return inner_->retrieve(f);
    }
#else
    bool grab() {
        ++grabbed;
        ++decoded;
        return true;
    }
    bool retrieve(cv::Mat& f) { return inner_->read(f); }
#endif
    void close() override { inner_->close(); }
    std::string describe() const override { return inner_->describe(); }
    std::atomic<long> grabbed{0}, decoded{0};

private:
    std::unique_ptr<sv::platform::FrameSource> inner_;
};

void wait(double seconds) {
    QEventLoop loop;  // sleeps between frames, so CPU figures are the capture path's
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the camera until `frames` frames were delivered (or 30 s passed), sleeping between them.
// With `settle`, as the monitor's checks do: the first frame, then none for that long while
// the camera settles, then one per interval.
void check(QApplication& app, sv::Capture& capture, int& delivered, int frames, double settle = 0) {
    delivered = 0;
    QEventLoop loop;
    const double interval = capture.frameInterval();
    if (settle > 0) capture.setFrameInterval(settle);
    capture.onMeasurement = [&](std::optional<sv::Measurement>) {
        if (delivered == 0) capture.setFrameInterval(interval);
        if (++delivered >= frames) loop.quit();
    };
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    capture.start();
    loop.exec();
    capture.stop();
    capture.drainSession();
    capture.onMeasurement = nullptr;
    app.processEvents();
}

// The camera's reader on models whose detector runs can be counted.
struct CountedReader {
    sv::vision::ModelRequests* requests = nullptr;
    sv::Capture::Reader reader;
    CountedReader() {
        auto r = std::make_unique<sv::vision::ModelRequests>();
        requests = r.get();
        auto pose = std::make_shared<sv::PoseReader>(std::move(r));
        reader = [pose](const cv::Mat& frame, bool arms, bool light, bool phone) {
            sv::PoseReading p = pose->read(frame, arms, light, phone);
            return sv::Capture::Reading{std::move(p.measurement), std::move(p.side)};
        };
    }
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    const double interval = argc > 2 ? std::atof(argv[2]) : 0.12;
    QTemporaryDir dir;
    const std::string recording = dir.path().toStdString();
    if (!makeRecording(dir.path(), 150)) {
        std::fprintf(stderr, "capture_bench: could not make the recording\n");
        return 1;
    }
    sv::bench::Figures figures("capture");
    decodeFigures(dir.path(), figures);

    // Interval checks: ten face-mode checks of 16 frames, then one body-mode check.
    {
        const double started = status("VmRSS");
        CountedReader counted;
        sv::Capture capture(counted.reader, [&] { return sv::platform::makeFileSource(recording); });
        int delivered = 0;
        capture.setFrameInterval(interval);
        const double created = status("VmRSS");
        double afterFirst = 0, threads = 0, checkCpu = 0;
        for (int i = 0; i < 10; ++i) {
            const double cpu0 = cpuSeconds();
            // A check on mains power, once a minute: the first frame, 0.7 s for the camera
            // to settle, ten judged frames.
            check(app, capture, delivered, 11, 0.7);
            if (i > 0) checkCpu += (cpuSeconds() - cpu0) / 9;
            if (std::getenv("SV_BENCH_VERBOSE"))
                std::printf("check %d: %.1f MiB\n", i + 1, status("VmRSS"));
            if (i == 0) {
                afterFirst = status("VmRSS");
                threads = status("Threads");
            }
        }
        const double afterTen = status("VmRSS");
        const double peakFace = status("VmHWM");
        capture.setTrackArms(true);
        check(app, capture, delivered, 15);
        const double afterBody = status("VmRSS");
        const double peak = status("VmHWM");
        // Back to interval checks once body mode's models have gone unused (minutes in the
        // app; two seconds here).
#ifndef SV_BENCH_BEFORE
        counted.requests->setUnloadAfter(2);
#endif
        wait(2.5);
        capture.setTrackArms(false);
        check(app, capture, delivered, 11, 0.7);
        const double backToFace = status("VmRSS");
        std::printf(
            "resident MiB: start %.1f, capture made %.1f, after one face check %.1f, "
            "after ten %.1f (peak %.1f), after a body check %.1f (peak %.1f), face checks "
            "again %.1f; %g threads\n",
            started, created, afterFirst, afterTen, peakFace, afterBody, peak, backToFace, threads);
        figures.add("CPU per interval check (one a minute)", checkCpu, "s", 0.25);
        figures.add("resident after one face check", afterFirst, "MiB");
        figures.add("resident after ten face checks", afterTen, "MiB", 150.0);
        figures.add("resident growth per face check (checks 2-10)", (afterTen - afterFirst) / 9,
                    "MiB");
        figures.add("resident peak in face checks", peakFace, "MiB", 150.0);
        figures.add("resident peak with a body check", peak, "MiB", 200.0);
        figures.add("resident in face checks after body mode", backToFace, "MiB", 150.0);
        figures.add("threads after a face check", threads, "threads");
    }

    for (const bool arms : {false, true}) {
        CountingSource* source = nullptr;
        CountedReader counted;
        sv::Capture capture(counted.reader, [&] {
            auto s = std::make_unique<CountingSource>(sv::platform::makeFileSource(recording));
            source = s.get();
            return s;
        });
        capture.setFrameInterval(interval);
        capture.setTrackArms(arms);
        capture.setGlassRadius(6);
        int delivered = 0, faces = 0;
        capture.onMeasurement = [&](std::optional<sv::Measurement> m) {
            ++delivered;
            faces += m.has_value();
        };
        capture.start();
        // Let the models load before measuring.
        QElapsedTimer warm;
        warm.start();
        while (delivered == 0 && warm.elapsed() < 20000)
            app.processEvents(QEventLoop::AllEvents, 10);
        delivered = faces = 0;
        const long grabbed0 = source->grabbed, decoded0 = source->decoded;
#ifndef SV_BENCH_BEFORE
        const auto runs0 = counted.requests->runs();
#endif
        const double cpu0 = cpuSeconds();
        QElapsedTimer t;
        t.start();
        wait(seconds);
        const double cpu = cpuSeconds() - cpu0;
        const double wall = double(t.elapsed()) / 1000.0;
        capture.stop();
        capture.drainSession();
        const long grabbed = source->grabbed - grabbed0, decoded = source->decoded - decoded0;
#ifndef SV_BENCH_BEFORE
        const auto runs = counted.requests->runs();
        const double n = std::max(1, delivered);
        std::printf("detector runs per frame: face %.2f, pose %.2f, palm %.2f\n",
                    double(runs.faceDetector - runs0.faceDetector) / n,
                    double(runs.poseDetector - runs0.poseDetector) / n,
                    double(runs.palmDetector - runs0.palmDetector) / n);
#endif
        const char* mode = arms ? "body mode" : "face mode";
        std::printf(
            "%-10s interval %.3f s: %.1f frames/s delivered, %d with a face, "
            "%.1f ms CPU per processed frame (whole process), %ld of %ld frames decoded\n",
            mode, interval, delivered / wall, faces, delivered ? cpu * 1000 / delivered : 0.0,
            decoded, grabbed);
        const std::string m = mode;
        figures.add(m + " CPU per processed frame", delivered ? cpu * 1000 / delivered : 0.0, "ms");
        figures.add(m + " frames decoded per frame grabbed",
                    grabbed ? double(decoded) / double(grabbed) : 0.0, "ratio");
    }
    figures.report();
    return 0;
}
