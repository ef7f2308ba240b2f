#pragma once
// A benchmark's figures, printed as a table beside the previous run's so a regression shows.
// The previous run is kept in results/<bench>.tsv under the build's bench folder (or under
// $SV_BENCH_RESULTS), never in the home folder.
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

namespace sv::bench {

class Figures {
public:
    explicit Figures(std::string bench) : bench_(std::move(bench)) {}

    // One figure; `goal` is the most (or, with higherIsBetter, the least) it may be.
    void add(const std::string& name, double value, const std::string& unit,
             std::optional<double> goal = std::nullopt, bool higherIsBetter = false) {
        rows_.push_back({name, value, unit, goal, higherIsBetter});
    }

    // Prints the table and keeps this run for the next one.
    void report() {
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
        fs::path dir;
        if (const char* env = std::getenv("SV_BENCH_RESULTS"); env && *env) {
            dir = env;
        } else {
            std::error_code ec;
            const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
            dir = ec ? fs::path("results") : exe.parent_path().parent_path() / "results";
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
    std::vector<Row> rows_;
};

}  // namespace sv::bench
