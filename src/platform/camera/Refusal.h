#pragma once
// Why a source gives no frames (a picture too large, a file that is no regular one or cannot be
// read, a frame of too many scans): said once in the log, and in the source's description from
// then on, for every source alike. Safe from any thread. Header only: the video module uses it
// too, and says through the function the program hands it.
#include <mutex>
#include <string>

namespace sv::platform {

class Refusal {
public:
    // Writes one line to the log.
    using Say = void (*)(const char* line);

    explicit Refusal(Say say) : say_(say) {}

    // Keeps `why` (its path first, then the reason) for the description; the first one given
    // is said in the log.
    void note(std::string why) {
        if (why.empty()) return;
        std::lock_guard<std::mutex> g(lock_);
        if (!said_ && say_) say_(why.c_str());
        said_ = true;
        why_ = std::move(why);
    }

    // The reason no longer holds: the next one given is said again.
    void clear() {
        std::lock_guard<std::mutex> g(lock_);
        said_ = false;
        why_.clear();
    }

    // The source's `name` with the last reason given after it in brackets; the reason alone
    // for a source without a name.
    std::string describe(const std::string& name) const {
        std::lock_guard<std::mutex> g(lock_);
        if (why_.empty()) return name;
        return name.empty() ? why_ : name + " (" + why_ + ")";
    }

private:
    const Say say_;
    mutable std::mutex lock_;
    std::string why_;
    bool said_ = false;
};

}  // namespace sv::platform
