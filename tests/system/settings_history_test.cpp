// The settings file through generated histories: seeded random sequences of runs, edits,
// pulls, conflicts, resets, damaged lists, kills and merges over one or two profiles, the
// real store and posture history against a small model of record identities, checked after
// every step (tests/support/SettingsHistory). SV_HISTORY_SEED=<n> replays one sequence and
// prints its steps (SV_HISTORY_KEEP=1 leaves its files); SV_HISTORY_SEEDS=<n> runs that many.
#include "support/SettingsHistory.h"

#include <gtest/gtest.h>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <map>
#include <vector>

using namespace sv::test::history;

namespace {

// Sequences the test command runs: a few seconds on a busy machine.
constexpr int kSequences = 150;
constexpr int kSteps = 40;
// Past them, sequences that once showed a fault of their own, replayed as they were found (the
// kinds of step added since left out): a run's records waiting on a list that does not read,
// lost to a copy holding the file's damaged list; a setting chosen again in a run, overtaken by
// the older choice a copy offered; a run's focus record waiting through a plain-JSON list, two
// conflicts and a reset.
constexpr const char* kFoundWithout = "blind,relink,previous,powerloss";
constexpr qint64 kFound[] = {287, 409, 806, 947};

}  // namespace

TEST(SettingsHistory, EachRecordOnceAndNothingOfAnyonesLost) {
    bool replay = false;
    const qint64 one = qEnvironmentVariable("SV_HISTORY_SEED").toLongLong(&replay);
    bool more = false;
    const int count = qEnvironmentVariableIntValue("SV_HISTORY_SEEDS", &more);
    const qint64 first = replay ? one : 1;
    const qint64 last = replay ? one : first + (more ? count : kSequences) - 1;
    const auto began = std::chrono::steady_clock::now();
    // Each seed, with the kinds of step it leaves out.
    std::vector<std::pair<qint64, std::string>> seeds;
    const std::string without = qEnvironmentVariable("SV_HISTORY_WITHOUT").toStdString();
    for (qint64 seed = first; seed <= last; ++seed) seeds.emplace_back(seed, without);
    if (!replay && !more)
        for (const qint64 seed : kFound) seeds.emplace_back(seed, kFoundWithout);
    int failed = 0, steps = 0;
    std::map<std::string, int> played;
    for (const auto& [seed, leftOut] : seeds) {
        SeededChoices choices{quint64(seed)};
        Options options;
        options.played = &played;
        options.steps = kSteps;
        options.say = replay;
        options.keep = replay && qEnvironmentVariableIsSet("SV_HISTORY_KEEP");
        options.without = leftOut;
        int made = 0;
        const std::optional<Failure> f = runSequence(choices, options, &made);
        steps += made;
        if (!f) continue;
        ++failed;
        if (failed <= 3 || replay)
            ADD_FAILURE() << "seed " << seed << ", step " << f->step << ": " << f->what
                          << "\n  replay with SV_HISTORY_SEED=" << seed
                          << (leftOut.empty() ? "" : " SV_HISTORY_WITHOUT=" + leftOut) << "\n"
                          << f->trail;
        else
            std::printf("  seed %lld, step %d: %s\n    after %s\n", seed, f->step, f->what.c_str(),
                        f->last.c_str());
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("  %zu sequences, %d steps, %.1f s; %d failed\n", seeds.size(), steps, seconds,
                failed);
    for (const auto& [shape, n] : played) std::printf("  shape %s: %d played\n", shape.c_str(), n);
}
