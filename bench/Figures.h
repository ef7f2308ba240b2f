#pragma once
// A benchmark's figures, printed as a table beside the previous run's so a regression shows.
// The previous run is kept in <bench>.tsv in the results folder: $SV_BENCH_RESULTS when set
// (or a bench's --results option), else ~/.cache/sorvelimak-bench (under $XDG_CACHE_HOME when
// set), never in the build tree, which a rebuild may wipe and a checkout shares. A run under
// a profiler or tracer is printed but not kept: its figures would be the next run's baseline.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace sv::bench {

class Figures {
public:
    explicit Figures(std::string bench) : bench_(std::move(bench)) {}

    // Keeps the results in `dir` instead (a bench's --results option).
    void setResultsDir(std::filesystem::path dir) { dir_ = std::move(dir); }
    // Why this run's figures are not to be kept, or nothing: a profiler or tracer slows the
    // process it watches. `recorded` says the bench itself records a profile.
    static std::optional<std::string> profiled(bool recorded = false) {
        if (recorded) return std::string("recorded with a profiler");
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("TracerPid:", 0) == 0 && std::atoi(line.c_str() + 10) != 0)
                return std::string("run under a tracer");
        // perf and heaptrack start the bench as their child; valgrind runs it as itself.
        const auto comm = [](const std::string& pid) {
            std::ifstream in("/proc/" + pid + "/comm");
            std::string name;
            std::getline(in, name);
            return name;
        };
        const std::string parent = comm(std::to_string(getppid()));
        if (parent == "perf" || parent == "heaptrack") return "run under " + parent;
        const std::string self = comm("self");
        for (const char* tool : {"memcheck", "callgrind", "cachegrind", "massif", "helgrind"})
            if (self.rfind(tool, 0) == 0) return std::string("run under valgrind");
        return std::nullopt;
    }

    // One figure; `goal` is the most (or, with higherIsBetter, the least) it may be.
    void add(const std::string& name, double value, const std::string& unit,
             std::optional<double> goal = std::nullopt, bool higherIsBetter = false) {
        rows_.push_back({name, value, unit, goal, higherIsBetter});
    }

    // Prints the table and keeps this run for the next one, unless `notKept` says why not.
    void report(std::optional<std::string> notKept = profiled()) {
        const auto previous = load();
        int width = 20;
        for (const Row& r : rows_) width = std::max(width, int(r.name.size() + r.unit.size() + 3));
        std::printf("\n%-*s %10s %10s %8s %10s\n", width, bench_.c_str(), "now", "previous",
                    "change", "goal");
        for (const Row& r : rows_) {
            const auto it = previous.find(r.name);
            char prev[32] = "-", change[32] = "", goal[32] = "-";
            std::string flag;
            if (it != previous.end() && std::isfinite(it->second)) {
                std::snprintf(prev, sizeof prev, "%.2f", it->second);
                if (std::abs(it->second) > 1e-9) {
                    const double pct = (r.value - it->second) / std::abs(it->second) * 100;
                    std::snprintf(change, sizeof change, "%+.0f%%", pct);
                    if ((r.higherIsBetter ? -pct : pct) > 10) flag += " worse";
                }
            }
            if (r.goal) {
                std::snprintf(goal, sizeof goal, "%s%.2f", r.higherIsBetter ? ">=" : "<=", *r.goal);
                const bool met = r.higherIsBetter ? r.value >= *r.goal : r.value <= *r.goal;
                flag += met ? " ok" : " MISSED";
            }
            std::printf("%-*s %10.2f %10s %8s %10s%s\n", width,
                        (r.name + " (" + r.unit + ")").c_str(), r.value, prev, change, goal,
                        flag.c_str());
        }
        if (notKept)
            std::printf("(not kept, %s: the previous run stays in %s)\n", notKept->c_str(),
                        file().c_str());
        else
            save();
    }

private:
    struct Row {
        std::string name;
        double value;
        std::string unit;
        std::optional<double> goal;
        bool higherIsBetter;
    };

    std::filesystem::path file() const {
        namespace fs = std::filesystem;
        fs::path dir = dir_;
        if (dir.empty()) {
            if (const char* env = std::getenv("SV_BENCH_RESULTS"); env && *env) {
                dir = env;
            } else if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache) {
                dir = fs::path(cache) / "sorvelimak-bench";
            } else if (const char* home = std::getenv("HOME"); home && *home) {
                dir = fs::path(home) / ".cache" / "sorvelimak-bench";
            } else {
                dir = fs::temp_directory_path() / "sorvelimak-bench";
            }
        }
        return dir / (bench_ + ".tsv");
    }

    std::map<std::string, double> load() const {
        std::map<std::string, double> out;
        std::ifstream in(file());
        std::string line;
        while (std::getline(in, line)) {
            const auto tab = line.rfind('\t');
            if (tab == std::string::npos) continue;
            out[line.substr(0, tab)] = std::strtod(line.c_str() + tab + 1, nullptr);
        }
        return out;
    }

    void save() const {
        std::error_code ec;
        std::filesystem::create_directories(file().parent_path(), ec);
        std::ofstream out(file(), std::ios::trunc);
        for (const Row& r : rows_) out << r.name << '\t' << r.value << '\n';
        if (out) std::printf("(kept in %s)\n", file().c_str());
    }

    std::string bench_;
    std::filesystem::path dir_;
    std::vector<Row> rows_;
};

}  // namespace sv::bench
