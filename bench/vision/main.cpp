// Medians of each vision request and of the reader's frame modes on the public test photos,
// one thread, ONNX Runtime and OpenCV dnn side by side.
//   vision_bench [repeats] [--cpu]
// --cpu times with the thread's CPU clock instead of the wall clock: steadier on a busy machine.

#include "CameraFrame.h"
#include "platform/vision/ModelRequests.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

using namespace sv::vision;

namespace {

// Picks the clock for every reading in nowMs. It is set while the arguments are read, before the
// first timing, since a difference between two readings means something only when both come from
// the same clock.
bool cpuClock = false;

// Milliseconds as a double: 2 s and 500,000,000 ns give 2500.0. The starting point differs between
// the two clocks, so only differences are useful.
double nowMs() {
    timespec ts{};
    clock_gettime(cpuClock ? CLOCK_THREAD_CPUTIME_ID : CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Calls fn repeats + 1 times and leaves the first call out of the samples. repeats must be at
// least 1, or there is no middle element to return.
double medianMs(int repeats, const std::function<void()>& fn) {
    fn();  // warm up
    std::vector<double> t;
    for (int i = 0; i < repeats; ++i) {
        const double a = nowMs();
        fn();
        t.push_back(nowMs() - a);
    }
    // Only the middle element has to be in its sorted place, so a full sort is not needed. With 15
    // runs that is index 7, the eighth smallest; with an even count such as 4 it is index 2, the
    // upper of the two middle values.
    std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
    return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int repeats = 15;
    for (int i = 1; i < argc; ++i) {
        // Any argument other than --cpu is taken as the repeat count. atoi gives 0 for text
        // without a leading number, which max raises to 1, so medianMs has a sample; the last
        // count given wins.
        if (std::strcmp(argv[i], "--cpu") == 0)
            cpuClock = true;
        else
            repeats = std::max(1, std::atoi(argv[i]));
    }
    std::printf("%s clock, %d runs each\n", cpuClock ? "thread CPU" : "wall", repeats);
    // Keeps OpenCV's own parallel loops on the calling thread. The thread CPU clock counts that
    // thread alone, so work handed to others would be missing from the figures.
    cv::setNumThreads(1);
    const cv::Mat photo = cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
    if (photo.empty()) {
        std::fprintf(stderr, "astronaut.png missing (python3-skimage)\n");
        return 1;
    }
    std::printf("%-22s %10s %12s %10s %12s\n", "ms (median)", "ORT 640", "OpenCV 640", "ORT 1280",
                "OpenCV 1280");
    struct Row {
        std::string name;
        double v[4];
    };
    std::vector<Row> rows;
    const char* names[] = {"face rectangles", "face landmarks", "person mask",
                           "body pose",       "hand pose",      "classify (roi)",
                           "face mode",       "body mode",      "phone check"};
    for (auto& n : names) rows.push_back({n, {0, 0, 0, 0}});
    int col = 0;
    // Sizes are the outer loop and backends the inner one, so col runs 640 ORT, 640 OpenCV, 1280
    // ORT, 1280 OpenCV, the order of the printed headings.
    for (auto size : {cv::Size(640, 480), cv::Size(1280, 720)}) {
        for (Backend b : {Backend::OnnxRuntime, Backend::OpenCv}) {
            Runtime runtime(b);
            ModelRequests req(&runtime);
            req.preload();
            const cv::Mat frame = sv::bench::fit(photo, size.width, size.height);
            // Found once, outside the timing, so the landmarks row leaves out the cost of
            // detection. With no face a default observation is passed, and the row is still
            // filled.
            auto faces = req.faceRectangles(frame);
            FaceObservation face = faces && !faces->empty() ? faces->front() : FaceObservation{};
            const Rect roi{0.3, 0.0, 0.4, 0.5};
            double* v = nullptr;
            int r = 0;
            // Each call fills the next row of the current column, so the put calls below must keep
            // the order of names. r starts at 0 again for each column.
            auto put = [&](double ms) { rows[size_t(r++)].v[col] = ms; };
            (void)v;
            put(medianMs(repeats, [&] { req.faceRectangles(frame); }));
            put(medianMs(repeats, [&] { req.faceLandmarks(frame, face); }));
            put(medianMs(repeats, [&] { req.personSegmentation(frame); }));
            put(medianMs(repeats, [&] { req.bodyPose(frame); }));
            put(medianMs(repeats, [&] { req.handPose(frame); }));
            put(medianMs(repeats, [&] { req.classify(frame, roi); }));
            // Unlike the separate rows, this pays for detection each time and runs landmarks on
            // the first face only. The mask runs with or without a face.
            auto faceMode = [&] {
                if (auto f = req.faceRectangles(frame); f && !f->empty())
                    req.faceLandmarks(frame, f->front());
                req.personSegmentation(frame);
            };
            auto bodyMode = [&] {
                req.bodyPose(frame);
                req.handPose(frame);
                faceMode();
            };
            put(medianMs(repeats, faceMode));
            put(medianMs(repeats, bodyMode));
            // The phone check runs the classifier on every second frame of body mode.
            put(medianMs(repeats, [&] {
                // The classifier runs in every round here, so the row is the cost of a frame that
                // has it, not an average: 40 ms of body mode and 10 ms of classifying show as 50,
                // not 45.
                bodyMode();
                req.classify(frame, roi);
            }));
            ++col;
        }
    }
    for (auto& r : rows)
        std::printf("%-22s %10.1f %12.1f %10.1f %12.1f\n", r.name.c_str(), r.v[0], r.v[1], r.v[2],
                    r.v[3]);

    // Each model alone on noise (a constant input runs faster than real images do).
    std::printf("\n%-28s %10s %12s\n", "model ms (median)", "ORT", "OpenCV");
    Runtime ort(Backend::OnnxRuntime), ocv(Backend::OpenCv);
    for (const ModelInfo& info : ModelRequests::models()) {
        // The flat element count of the input tensor: a shape of 1, 3, 224, 224 gives 150528
        // floats.
        size_t n = 1;
        for (auto dim : info.input) n *= size_t(dim);
        std::vector<float> input(n);
        // The Mat is only a header over the vector's memory, so randu fills input itself.
        cv::randu(cv::Mat(1, int(n), CV_32F, input.data()), 0.f, 1.f);
        std::vector<std::vector<float>> out;
        // Stays at -1 in the table for a backend that does not load the model.
        double t[2] = {-1, -1};
        int k = 0;
        for (const Runtime* rt : {&ort, &ocv}) {
            std::string problem;
            if (auto net = rt->load(info, {}, &problem))
                t[k] = medianMs(repeats, [&] { net->run(input.data(), out); });
            ++k;
        }
        std::printf("%-28s %10.1f %12.1f\n", info.file.c_str(), t[0], t[1]);
    }
    return 0;
}
