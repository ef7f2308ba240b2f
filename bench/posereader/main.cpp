// The pose reader's time per frame on the converted models, one thread: face mode, light face
// mode (mask every third call), body mode and body mode with the phone check, on astronaut.png
// fitted to a camera frame.
//   posereader_bench [repeats]
#include "CameraFrame.h"
#include "vision/PoseReader.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

const char* const kAstronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

struct Times {
    double median = 0;
    double mean = 0;
};

Times timeMs(int repeats, const std::function<void()>& fn)
{
    fn();  // warm up (and load the models)
    std::vector<double> t;
    for (int i = 0; i < repeats; ++i) {
        const auto a = std::chrono::steady_clock::now();
        fn();
        t.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
    }
    double sum = 0;
    for (double v : t)
        sum += v;
    std::nth_element(t.begin(), t.begin() + long(t.size() / 2), t.end());
    return {t[t.size() / 2], sum / double(t.size())};
}


}  // namespace

int main(int argc, char** argv)
{
    // Light mode and the phone check follow the call count: the mean over a multiple of six
    // calls is the cost per frame, the median that of the common frame.
    const int repeats = argc > 1 ? std::max(6, std::atoi(argv[1]) / 6 * 6) : 30;
    cv::setNumThreads(1);
    const cv::Mat photo = cv::imread(kAstronaut, cv::IMREAD_COLOR);
    if (photo.empty()) {
        std::fprintf(stderr, "astronaut.png missing (python3-skimage)\n");
        return 1;
    }
    struct Mode {
        const char* name;
        bool arms, light, phone;
    };
    const Mode modes[] = {
        {"face mode", false, false, false},
        {"face mode, light", false, true, false},
        {"body mode", true, false, false},
        {"body mode, phone", true, false, true},
    };
    std::printf("%-20s %18s %18s\n", "ms per frame", "640x480 mean/med", "1280x720 mean/med");
    for (const auto& m : modes) {
        Times ms[2];
        int k = 0;
        for (auto size : {cv::Size(640, 480), cv::Size(1280, 720)}) {
            sv::PoseReader reader;
            const cv::Mat frame = sv::bench::fit(photo, size.width, size.height);
            ms[k++] = timeMs(repeats, [&] { reader.read(frame, m.arms, m.light, m.phone); });
        }
        std::printf("%-20s %9.1f /%6.1f %9.1f /%6.1f\n", m.name, ms[0].mean, ms[0].median,
                    ms[1].mean, ms[1].median);
    }
    return 0;
}
