// The whole capture path on a recorded 1280×720 video: frames per second delivered to the main
// thread and CPU time per processed frame (reader, glass image, hand-over), one reader thread.
//   capture_bench [seconds] [interval]
// The recording is made once from astronaut.png (slowly panning) in a temporary folder.
#include "vision/Capture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cstdio>
#include <ctime>

namespace {

const char* const kAstronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

bool makeRecording(const std::string& path, int frames) {
    const cv::Mat photo = cv::imread(kAstronaut, cv::IMREAD_COLOR);
    if (photo.empty()) return false;
    cv::VideoWriter out(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 15, cv::Size(1280, 720));
    if (!out.isOpened()) return false;
    for (int i = 0; i < frames; ++i) {
        cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(60, 60, 60));
        cv::Mat scaled;
        cv::resize(photo, scaled, cv::Size(640, 640));
        const int x = 320 + int(40 * std::sin(i / 10.0));
        scaled(cv::Rect(0, 0, 640, 640)).copyTo(frame(cv::Rect(x, 40, 640, 640)));
        out.write(frame);
    }
    return true;
}

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    const double interval = argc > 2 ? std::atof(argv[2]) : 0.12;
    QTemporaryDir dir;
    const std::string video = dir.path().toStdString() + "/recording.avi";
    if (!makeRecording(video, 150)) {
        std::fprintf(stderr, "capture_bench: could not make the recording\n");
        return 1;
    }
    for (const bool arms : {false, true}) {
        sv::Capture capture({}, [&] { return sv::platform::makeFileSource(video); });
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
        while (delivered == 0 && warm.elapsed() < 20000) app.processEvents(QEventLoop::AllEvents, 10);
        delivered = faces = 0;
        const double cpu0 = cpuSeconds();
        QElapsedTimer t;
        t.start();
        QEventLoop loop;  // sleeps between frames, so the CPU figure is the capture path's
        QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
        loop.exec();
        const double cpu = cpuSeconds() - cpu0;
        const double wall = t.elapsed() / 1000.0;
        capture.stop();
        std::printf("%-10s interval %.3f s: %.1f frames/s delivered, %d with a face, "
                    "%.1f ms CPU per processed frame (whole process)\n",
                    arms ? "body mode" : "face mode", interval, delivered / wall, faces,
                    delivered ? cpu * 1000 / delivered : 0.0);
    }
    return 0;
}
