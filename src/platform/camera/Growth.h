#pragma once
// Whether a recording is being written, judged all the time from how its writer writes. Writers
// write in steps far apart: ffmpeg 256 KiB at a time (at a webcam's modest bit rate every 10 to
// 16 s, a near-still scene's far less often), a fragmented MP4 a fragment at a time (one per key
// frame: up to 17 s at 15 frames a second with a group of 250). Its next step is due within one
// and a half times the longest of its last few steps (the gaps between its growths seen, or the
// bytes of a step over the bytes its stream now takes a second, which tells a scene gone still)
// and 2 s more, at least 5 s and at most 2 minutes; before it is known, within 20 s. While its
// next step is not overdue, nothing newer than what the file holds could have been written: its
// newest frame stands for the present. Once it is overdue, the writer has stopped by its own
// measure, and its last frame stops standing for the present about one step after the step it
// missed. Looked at for the first time, its write time stands
// for its last growth (by the wall clock, either way: a clock set back counts too); after that
// only growths seen by the steady clock count, so a clock set wrong changes nothing.
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace sv::platform {

class Growth {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr double kFirstSeconds = 20;
    static constexpr double kPauseShare = 1.5;
    static constexpr double kSlackSeconds = 2;
    static constexpr double kLeastSeconds = 5;
    // The steps its cadence is judged by: the last few (a scene gone still and back is forgotten).
    static constexpr int kRecent = 4;
    static constexpr double kMostSeconds = 120;
    // ffmpeg's step: a file of whole steps as first looked at is taken to be written in them.
    static constexpr int64_t kFfmpegStep = 256 << 10;
    static constexpr int64_t kMostStep = int64_t(64) << 20;

    // The file as first looked at: its size, and how long ago it was written by the wall clock.
    void first(int64_t size, double writtenAgo, Clock::time_point now) {
        size_ = size;
        for (double& p : pauses_) p = 0;
        grown_ = false;
        step_ = size > 0 && size % kFfmpegStep == 0 ? kFfmpegStep : 0;
        const double ago = std::max(writtenAgo, -writtenAgo);
        grewAt_ = ago < kMostSeconds ? now - std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(ago))
                                     : Clock::time_point::min();
    }
    // Its size as looked at now. Whether it grew.
    bool look(int64_t size, Clock::time_point now) {
        if (size <= size_) {
            size_ = size;  // written over: that is its owner's to judge
            return false;
        }
        step_ = std::min(std::max(step_, size - size_), kMostStep);
        size_ = size;
        if (grewAt_ != Clock::time_point::min()) {
            const double pause = std::chrono::duration<double>(now - grewAt_).count();
            // A pause longer than any due is no step of its cadence (a writer paused for long).
            pauses_[next_++ % kRecent] = pause < kMostSeconds ? pause : 0;
        }
        grewAt_ = now;
        grown_ = true;
        return true;
    }
    // The bytes its stream takes a second (0 while not known): a step of its is that many
    // seconds of it.
    void rate(double bytesPerSecond) { rate_ = bytesPerSecond > 0 ? bytesPerSecond : 0; }

    // How long after its last growth its next step is due at the latest.
    double due() const {
        double expected = 0;
        for (const double p : pauses_) expected = std::max(expected, p);
        if (step_ > 0 && rate_ > 0) expected = std::max(expected, double(step_) / rate_);
        if (expected <= 0) return kFirstSeconds;
        return std::clamp(kPauseShare * expected + kSlackSeconds, kLeastSeconds, kMostSeconds);
    }
    // Its next step is not overdue: it is being written.
    bool writing(Clock::time_point now) const { return since(now) < due(); }
    // Seconds since its last growth (far past any due when it was written long ago).
    double since(Clock::time_point now) const {
        return grewAt_ == Clock::time_point::min() ? 1e9 : std::chrono::duration<double>(now - grewAt_).count();
    }
    // Whether it grew since it was first looked at.
    bool grown() const { return grown_; }
    int64_t size() const { return size_; }

private:
    int64_t size_ = 0;
    Clock::time_point grewAt_ = Clock::time_point::min();
    double pauses_[kRecent] = {};
    unsigned next_ = 0;
    int64_t step_ = 0;
    double rate_ = 0;
    bool grown_ = false;
};

}  // namespace sv::platform
