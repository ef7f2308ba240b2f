// A history of the settings file whose steps the input chooses: runs of the program, pulls,
// edits, conflicts, resets, damaged lists, kills and merges over one or two profiles, checked
// after every step against the model of record identities the system test runs over seeds
// (tests/support/SettingsHistory). A broken invariant aborts with its step.
#include "Support.h"
#include "support/SettingsHistory.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sv::fuzz::start();
    sv::test::history::ByteChoices choices(data, size);
    sv::test::history::Options options;
    options.steps = 60;
    if (const auto f = sv::test::history::runSequence(choices, options)) {
        std::fprintf(stderr, "step %d: %s\n%s", f->step, f->what.c_str(), f->trail.c_str());
        std::abort();
    }
    return 0;
}
