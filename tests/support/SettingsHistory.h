#pragma once
// Generated histories of a settings file: runs of the program (the real store and posture
// history) that add, change and remove records and settings, between them everything another
// writer does to the file (made read-only, replaced by a pull, edited in place, left in
// conflict, reset to an older version, a list damaged, a save killed), over one or two
// profiles, each step chosen by a source of choices (a seeded generator, or a fuzzer's bytes).
// A small model of record identities follows who wrote what, and after every step what a fresh
// start would load is held to it: every record there once; what a run added, changed or removed
// applied once where the file did not change the same record since the run started; what
// anyone else wrote never destroyed (in the file, or kept beside it); no settings file takes
// another's run.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>

namespace sv::test::history {

class Choices {
public:
    virtual ~Choices() = default;
    // A number in [0, n), n > 0.
    virtual uint32_t below(uint32_t n) = 0;
    // Nothing more to choose from (a fuzzer's input ran out): the sequence ends.
    virtual bool exhausted() const = 0;
};

class SeededChoices final : public Choices {
public:
    explicit SeededChoices(uint64_t seed) : random_(seed) {}
    uint32_t below(uint32_t n) override { return uint32_t(random_() % n); }
    bool exhausted() const override { return false; }

private:
    std::mt19937_64 random_;
};

class ByteChoices final : public Choices {
public:
    ByteChoices(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t below(uint32_t n) override {
        uint32_t v = 0;
        for (uint32_t range = 1; range < n && at_ < size_; range <<= 8) v = (v << 8) | data_[at_++];
        return v % n;
    }
    bool exhausted() const override { return at_ >= size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

struct Failure {
    int step = 0;       // the step after which the invariant broke (1-based)
    std::string what;   // which part, and of what
    std::string trail;  // the steps up to it, one a line
    std::string last;   // the step itself
};

struct Options {
    int steps = 40;     // steps of one sequence at most
    bool say = false;   // print each step as it runs
    bool keep = false;  // leave the sandbox's files for a look afterwards
    // Kinds of step left out, by name (while a fault they find is being mended): "conflict",
    // "damage", "displaced", "reset", "profiles", "beside", "kill", "readonly", "pull", "edit",
    // "bare" (a home kept in a bare repository), "large" (a file past the size limit), "blind"
    // (this machine's side of a conflict not reading), "relink" (two profiles behind one link,
    // pointed at the other between runs), "previous" (an earlier version's copies in the state
    // folder every settings file shared, or beside a file in conflict, which a start goes on
    // from), "powerloss" (a power loss right after the store removed a copy).
    std::string without;
    // Where given, the shapes a sequence played are counted (a power loss, a start from an
    // earlier version's copy of a file in conflict).
    std::map<std::string, int>* played = nullptr;
    bool on(const char* kind) const {
        return ("," + without + ",").find("," + std::string(kind) + ",") == std::string::npos;
    }
};

// One sequence in a sandbox of its own (removed afterwards), with its own clock installed for
// its length. The first break of the invariant, if any; `steps` says how many steps it made.
std::optional<Failure> runSequence(Choices& choices, const Options& options, int* steps = nullptr);

}  // namespace sv::test::history
