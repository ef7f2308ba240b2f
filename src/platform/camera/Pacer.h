#pragma once
// Paces a recorded source to a frame rate, as a camera paces itself.
#include <algorithm>
#include <chrono>
#include <thread>

namespace sv::platform {

class Pacer {
public:
    explicit Pacer(double fps) : period_(std::chrono::duration<double>(1.0 / std::max(fps, 1.0))) {}
    // Sleeps so that frames come no faster than the rate.
    void wait() {
        const auto now = Clock::now();
        if (next_ > now) std::this_thread::sleep_until(next_);
        next_ = std::max(next_, now) + std::chrono::duration_cast<Clock::duration>(period_);
    }

private:
    using Clock = std::chrono::steady_clock;
    std::chrono::duration<double> period_;
    Clock::time_point next_{};
};

}  // namespace sv::platform
