// Following recordings being written, as the camera follows one another program records into:
// ffmpeg writes each (H.264, 192x128 at 15 frames a second, about 0.5 Mbit/s, a key frame every
// 2 s, its writes as it makes them by default) in Matroska, fragmented MP4, AVI, MPEG-TS and a
// bare H.264 stream, the part before a length of 1, 30 or 120 minutes written at once, then live;
// the program's file source follows each from then on, a frame wanted every 0.12 s (the camera's
// interval), on a thread of its own. Figures: the follower's CPU per minute at each length (its
// thread's), and how far behind the writer the frame shown is after 1 and 5 minutes, in the
// recording's time (each frame carries its number; the writer counts those it handed over).
//   follow_bench [--minutes 1,30,120] [--seconds 300] [--containers mkv,mp4,avi,ts,h264]
//                [--dir DIR] [--results DIR]
// Every recording is written and followed at once; the lengths and containers can be narrowed.
// DIR (default a temporary folder) holds the recordings, 3 GB for the default lengths.
#include "Figures.h"
#include "platform/camera/FrameSource.h"

#include <opencv2/core.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 192, kHeight = 128, kFps = 15;

// Frame n: its number in 24 black or white cells at its foot (two hours are 108,000 frames), a
// little noise above them.
constexpr int kBits = 24, kCell = kWidth / kBits;
void draw(cv::Mat& frame, int n, cv::RNG& rng) {
    frame.setTo(cv::Scalar::all(0));
    cv::Mat band = frame.rowRange(0, 48);
    rng.fill(band, cv::RNG::UNIFORM, 96, 160);
    for (int bit = 0; bit < kBits; ++bit)
        if (n >> bit & 1) frame(cv::Rect(kCell * bit, 64, kCell, 64)).setTo(cv::Scalar::all(255));
}
int number(const cv::Mat& frame) {
    if (frame.cols != kWidth || frame.rows != kHeight) return -1;
    int n = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        const double m = cv::mean(frame(cv::Rect(kCell * bit + 2, 72, kCell - 4, 48)))[0];
        if (m > 90 && m < 165) return -1;
        if (m >= 165) n |= 1 << bit;
    }
    return n;
}

double threadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

const std::map<std::string, std::string>& containers() {
    static const std::map<std::string, std::string> c = {
        {"mkv", "-f matroska"},
        {"mp4", "-movflags frag_keyframe+empty_moov -f mp4"},
        {"avi", "-f avi"},
        {"ts", "-f mpegts"},
        {"h264", "-f h264"},
    };
    return c;
}

struct Run {
    std::string container;
    int minutes;
    std::string path;
    // Filled in as it goes.
    std::atomic<int> given{0};  // frames handed to the writer
    std::atomic<bool> live{false}, done{false};
    double cpuPerMinute = -1;
    double lagAt1 = -1, lagAt5 = -1;
    int shown = 0, older = 0;
    std::string said;
};

const Clock::time_point kStart = Clock::now();
double since() { return std::chrono::duration<double>(Clock::now() - kStart).count(); }

// Writes the recording: its part before the live one at once, then a frame every 1/15 s until done.
void record(Run& r) {
    const std::string command = "exec ffmpeg -nostdin -hide_banner -loglevel error -f rawvideo -pix_fmt bgr24 -s " +
                                std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -r " +
                                std::to_string(kFps) + " -i pipe:0 -c:v libx264 -preset ultrafast -g 30 -b:v 500k " +
                                "-pix_fmt yuv420p " + containers().at(r.container) + " -y '" + r.path + "'";
    std::FILE* pipe = ::popen(command.c_str(), "w");
    if (!pipe) return;
    cv::Mat frame(kHeight, kWidth, CV_8UC3);
    cv::RNG rng(7);
    const int before = r.minutes * 60 * kFps;
    int n = 0;
    for (; n < before; ++n) {
        draw(frame, n, rng);
        std::fwrite(frame.data, 1, frame.total() * 3, pipe);
        r.given = n + 1;
    }
    std::fflush(pipe);
    r.live = true;
    auto next = Clock::now();
    for (; !r.done; ++n) {
        std::this_thread::sleep_until(next += std::chrono::microseconds(1000000 / kFps));
        draw(frame, n, rng);
        std::fwrite(frame.data, 1, frame.total() * 3, pipe);
        std::fflush(pipe);
        r.given = n + 1;
    }
    ::pclose(pipe);
}

// Follows it for `seconds` once it has grown past the part written at once.
void follow(Run& r, double seconds) {
    struct stat st {};
    while (!r.live) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    off_t at = ::stat(r.path.c_str(), &st) == 0 ? st.st_size : 0;
    while (::stat(r.path.c_str(), &st) != 0 || st.st_size <= at) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto source = sv::platform::makeFileSource(r.path, kFps);
    const double cpu0 = threadCpu();
    if (!source->open()) {
        r.said = source->describe();
        r.done = true;
        return;
    }
    const double begun = since();
    double due = begun, cpuAtMinute = -1;
    std::vector<std::pair<double, double>> lags;  // when, how far behind
    int last = -1;
    cv::Mat frame;
    while (since() - begun < seconds) {
        if (!source->grab()) break;
        if (since() < due) continue;
        due += 0.12;
        if (!source->retrieve(frame)) continue;
        const int n = number(frame);
        if (n < 0) continue;
        ++r.shown;
        if (n < last) ++r.older;
        last = std::max(last, n);
        // Behind by the recording's own time: the frames handed over since this one.
        lags.emplace_back(since() - begun, double(r.given - 1 - n) / kFps);
        if (cpuAtMinute < 0 && since() - begun >= 60) cpuAtMinute = threadCpu() - cpu0;
    }
    const double span = since() - begun;
    r.cpuPerMinute = cpuAtMinute >= 0 ? cpuAtMinute : (threadCpu() - cpu0) * 60 / std::max(span, 1.0);
    // How far behind over the 10 s before each mark: the median.
    const auto lagAt = [&](double mark) {
        std::vector<double> v;
        for (const auto& [when, lag] : lags)
            if (when > mark - 10 && when <= mark) v.push_back(lag);
        if (v.empty()) return -1.0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    r.lagAt1 = lagAt(60);
    r.lagAt5 = lagAt(300);
    r.said = source->describe();
    source->close();
    r.done = true;
}

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string part; std::getline(in, part, ',');) out.push_back(part);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> minutes = {1, 30, 120};
    std::vector<std::string> kinds = {"mkv", "mp4", "avi", "ts", "h264"};
    double seconds = 300;
    std::string dir, results;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--minutes" && more) {
            minutes.clear();
            for (const std::string& m : split(argv[++i])) minutes.push_back(std::atoi(m.c_str()));
        } else if (a == "--seconds" && more) {
            seconds = std::atof(argv[++i]);
        } else if (a == "--containers" && more) {
            kinds = split(argv[++i]);
        } else if (a == "--dir" && more) {
            dir = argv[++i];
        } else if (a == "--results" && more) {
            results = argv[++i];
        } else {
            std::fprintf(stderr, "usage: follow_bench [--minutes 1,30,120] [--seconds 300] "
                                 "[--containers mkv,mp4,avi,ts,h264] [--dir DIR] [--results DIR]\n");
            return 2;
        }
    }
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "follow_bench: ffmpeg is needed (scripts/setup installs it)\n");
        return 1;
    }
    const bool ownDir = dir.empty();
    if (ownDir) dir = (fs::temp_directory_path() / ("follow-bench-" + std::to_string(::getpid()))).string();
    fs::create_directories(dir);
    std::vector<std::unique_ptr<Run>> runs;
    for (const std::string& k : kinds)
        for (const int m : minutes) {
            auto r = std::make_unique<Run>();
            r->container = k;
            r->minutes = m;
            r->path = dir + "/" + std::to_string(m) + "min." + k;
            runs.push_back(std::move(r));
        }
    std::vector<std::thread> threads;
    for (auto& r : runs) {
        threads.emplace_back(record, std::ref(*r));
        threads.emplace_back(follow, std::ref(*r), seconds);
    }
    for (std::thread& t : threads) t.join();
    sv::bench::Figures figures("follow_bench");
    if (!results.empty()) figures.setResultsDir(results);
    std::printf("%-5s %5s  %12s  %10s  %10s  %6s  %s\n", "", "min", "CPU/min (s)", "lag 1 min", "lag 5 min", "older",
                "source");
    for (const auto& r : runs) {
        std::printf("%-5s %5d  %12.3f  %10.2f  %10.2f  %6d  %s\n", r->container.c_str(), r->minutes, r->cpuPerMinute,
                    r->lagAt1, r->lagAt5, r->older, r->said.c_str());
        const std::string n = r->container + " at " + std::to_string(r->minutes) + " min: ";
        figures.add(n + "CPU per minute", r->cpuPerMinute, "s");
        if (r->lagAt1 >= 0) figures.add(n + "behind the writer after 1 min", r->lagAt1, "s");
        if (r->lagAt5 >= 0) figures.add(n + "behind the writer after 5 min", r->lagAt5, "s");
    }
    figures.report();
    if (ownDir) fs::remove_all(dir);
    return 0;
}
