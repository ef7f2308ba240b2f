#pragma once
// Whether a recording is being written, judged all the time from how it grows. Writers flush in
// bursts far apart: a Matroska muxer's 256 KiB every 4–5 s at a modest bit rate, a fragmented
// MP4's one fragment per key frame (often every 4–10 s, up to 17 s at 15 frames a second with
// a group of 250). A file counts as being written while it grew within a window longer than
// that, which widens to 2.5 times the longest pause between two of its growths seen so far (a
// slow writer's). Looked at for the first time, its write time stands for its last growth (by
// the wall clock, either way: a clock set back counts too); after that only growths seen by
// the steady clock count, so a clock set wrong changes nothing.
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace sv::platform {

class Growth {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr double kWindowSeconds = 20;
    static constexpr double kPauseShare = 2.5;
    static constexpr double kMostWindowSeconds = 120;

    // The file as first looked at: its size, and how long ago it was written by the wall clock.
    void first(int64_t size, double writtenAgo, Clock::time_point now) {
        size_ = size;
        longestPause_ = 0;
        const double ago = std::max(writtenAgo, -writtenAgo);
        grewAt_ = ago < window() ? now - std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(ago))
                                 : Clock::time_point::min();
    }
    // Its size as looked at now. Whether it grew.
    bool look(int64_t size, Clock::time_point now) {
        if (size <= size_) {
            size_ = size;  // written over: that is its owner's to judge
            return false;
        }
        size_ = size;
        if (grewAt_ != Clock::time_point::min())
            longestPause_ = std::max(longestPause_, std::chrono::duration<double>(now - grewAt_).count());
        grewAt_ = now;
        return true;
    }
    bool writing(Clock::time_point now) const {
        return grewAt_ != Clock::time_point::min() &&
               std::chrono::duration<double>(now - grewAt_).count() < window();
    }
    double window() const {
        return std::clamp(kPauseShare * longestPause_, kWindowSeconds, kMostWindowSeconds);
    }
    int64_t size() const { return size_; }

private:
    int64_t size_ = 0;
    Clock::time_point grewAt_ = Clock::time_point::min();
    double longestPause_ = 0;
};

}  // namespace sv::platform
