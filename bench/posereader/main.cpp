// The pose reader's time per frame on the converted models, one thread: face mode, light face
// mode (mask every third call), body mode, body mode with the phone check and the study watch's
// light body mode with it (frames back to back: the object model looks every 3 s), at 1280×720 and
// 1920×1080, on astronaut.png fitted to a camera frame (a still picture) and on a recording
// of it panning slowly (JPEG-compressed frames). Also how often each detector ran: a followed
// face, body or hand needs none.
//   posereader_bench [frames] [--wall]
// Times are the reading thread's CPU time unless --wall is given (steadier on a busy machine).
#include "CameraFrame.h"
#include "Figures.h"
#include "platform/vision/ModelRequests.h"
#include "vision/PoseReader.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

const char* const kAstronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
bool wall = false;

double nowMs() {
    timespec ts{};
    clock_gettime(wall ? CLOCK_MONOTONIC : CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The photo panning left and right over a grey wall, as a webcam would record it.
std::vector<cv::Mat> recording(const cv::Mat& photo, cv::Size size, int frames) {
    std::vector<cv::Mat> out;
    const int side = size.height * 8 / 9;
    cv::Mat scaled;
    cv::resize(photo, scaled, cv::Size(side, side), 0, 0, cv::INTER_AREA);
    for (int i = 0; i < frames; ++i) {
        cv::Mat frame(size, CV_8UC3, cv::Scalar(60, 60, 60));
        const int x = (size.width - side) / 2 + int(size.width / 32.0 * std::sin(i / 10.0));
        scaled.copyTo(frame(cv::Rect(x, size.height - side, side, side)));
        std::vector<uchar> jpeg;
        cv::imencode(".jpg", frame, jpeg, {cv::IMWRITE_JPEG_QUALITY, 85});
        out.push_back(cv::imdecode(jpeg, cv::IMREAD_COLOR));
    }
    return out;
}

struct Result {
    double mean = 0, median = 0;
    double faceDetectorPerFrame = 0, poseDetectorPerFrame = 0, palmDetectorPerFrame = 0;
};

struct Mode {
    const char* name;
    bool arms, light, phone;
};

Result run(const Mode& m, const std::vector<cv::Mat>& frames, int count) {
    auto requests = std::make_unique<sv::vision::ModelRequests>();
    const auto* req = requests.get();
    sv::PoseReader reader(std::move(requests));
    reader.read(frames[0], m.arms, m.light, m.phone);  // loads the models
#ifndef SV_BENCH_BEFORE
    const auto before = req->runs();
#endif
    std::vector<double> t;
    cv::Mat f;
    for (int i = 0; i < count; ++i) {
        // Each frame reaches the reader as the capture hands it over: just decoded into the
        // one reused frame buffer (a pool of frames read cold would cost ~0.3 ms a frame more).
        frames[size_t(i + 1) % frames.size()].copyTo(f);
        const double a = nowMs();
        reader.read(f, m.arms, m.light, m.phone);
        t.push_back(nowMs() - a);
    }
    Result r;
    for (double v : t) r.mean += v / double(t.size());
    std::nth_element(t.begin(), t.begin() + long(t.size() / 2), t.end());
    r.median = t[t.size() / 2];
#ifndef SV_BENCH_BEFORE
    const auto after = req->runs();
    r.faceDetectorPerFrame = double(after.faceDetector - before.faceDetector) / count;
    r.poseDetectorPerFrame = double(after.poseDetector - before.poseDetector) / count;
    r.palmDetectorPerFrame = double(after.palmDetector - before.palmDetector) / count;
#else
    (void)req;
#endif
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    // Light mode and the phone check follow the call count: the mean over a multiple of six
    // calls is the cost per frame, the median that of the common frame.
    int count = 60;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--wall") == 0)
            wall = true;
        else
            count = std::max(6, std::atoi(argv[i]) / 6 * 6);
    }
    const cv::Mat photo = cv::imread(kAstronaut, cv::IMREAD_COLOR);
    if (photo.empty()) {
        std::fprintf(stderr, "astronaut.png missing (python3-skimage)\n");
        return 1;
    }
    std::printf("%s time, %d frames each\n", wall ? "wall" : "thread CPU", count);
    const Mode modes[] = {
        {"face mode", false, false, false},
        {"face mode, light", false, true, false},
        {"body mode", true, false, false},
        {"body mode, phone", true, false, true},
        {"watch: body, light", true, true, true},
    };
    sv::bench::Figures figures("posereader");
    std::printf("%-18s %-10s %-6s %8s %8s %10s %10s %10s\n", "ms per frame", "size", "source",
                "mean", "median", "face det", "pose det", "palm det");
    for (const cv::Size size : {cv::Size(1280, 720), cv::Size(1920, 1080)}) {
        const std::vector<cv::Mat> still{sv::bench::fit(photo, size.width, size.height)};
        const std::vector<cv::Mat> video = recording(photo, size, 60);
        for (const auto& m : modes) {
            for (const bool moving : {false, true}) {
                const Result r = run(m, moving ? video : still, count);
                const std::string sz =
                    std::to_string(size.width) + "x" + std::to_string(size.height);
                const char* source = moving ? "video" : "still";
                std::printf("%-18s %-10s %-6s %8.1f %8.1f %10.2f %10.2f %10.2f\n", m.name,
                            sz.c_str(), source, r.mean, r.median, r.faceDetectorPerFrame,
                            r.poseDetectorPerFrame, r.palmDetectorPerFrame);
                const std::string key = std::string(m.name) + " " + sz + " " + source;
                const bool face = !m.arms && !m.light;
                const bool body = m.arms && !m.phone;
                std::optional<double> goal;
                if (face && size.width == 1280) goal = 7;
                if (body) goal = 25;
                figures.add(key + " mean", r.mean, "ms", goal);
                if (body)
                    figures.add(key + " pose detector runs per frame", r.poseDetectorPerFrame,
                                "runs");
                if (body)
                    figures.add(key + " palm detector runs per frame", r.palmDetectorPerFrame,
                                "runs");
                if (face)
                    figures.add(key + " face detector runs per frame", r.faceDetectorPerFrame,
                                "runs");
            }
        }
    }
    figures.report();
    return 0;
}
