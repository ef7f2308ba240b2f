#pragma once
// Looks at a camera file, each in a process of its own, so that a file system that stalls holds
// that process and never the program. The decoder mode forks the look server before it loads
// its readers (small, and answering while they load); the server forks a looker for each look
// the program asks for, and the program waits for its answer as long as it chooses (FileLook).
#include "platform/camera/FrameSource.h"
#include "platform/files/RegularFile.h"

#include <chrono>
#include <optional>
#include <string>

namespace sv::platform {

// The look server's work: forks a looker for each path the program asks about on `link`, until
// the program goes. It never looks itself: a looker held by its file system holds no other.
int serveLooks(int link);

// How long a look's process may take to begin (forked by a small process, yet a machine busy
// as the program starts may take seconds), and its answer once it has: a file system that
// answers no look within that is taken as stalled.
inline constexpr std::chrono::seconds kLookBegin{10};
inline constexpr std::chrono::seconds kLookAnswer{1};

// A look at a camera file, made in a process of its own that the decoder mode's look server
// forks (before its readers load, so it answers at once): its identity (FileState) and what it
// is as the camera (lookAtStandIn). A file system that stalls holds that process, never the
// program: a thread caught in the kernel would hold its whole process, and so its quit. One
// look at a time: a look under way is not started again, and its answer is taken whenever it
// comes. Not thread-safe: each user has its own.
class FileLook {
public:
    using Deadline = std::chrono::steady_clock::time_point;
    enum class Now {
        answered,   // its answer is in
        looking,    // its process has begun and the file's folder has not answered yet
        unstarted,  // its process has not begun yet
        failed,     // none could be started, or its process ended without an answer
    };
    explicit FileLook(std::string path);
    ~FileLook();
    FileLook(const FileLook&) = delete;
    FileLook& operator=(const FileLook&) = delete;
    const std::string& path() const { return path_; }
    // Starts a look unless one is under way. False when none can be made (no decoder mode).
    bool start();
    bool underWay() const { return socket_ >= 0; }
    // Waits until `until` for the answer of the look under way (none under way: how the last
    // one went).
    Now wait(Deadline until);
    // Waits for its process to begin, up to `begin` (a busy machine may take that long to fork
    // it), then for its answer up to `answer` after that.
    Now settle(std::chrono::steady_clock::duration answer, std::chrono::steady_clock::duration begin);
    // When its process began (once wait has heard it).
    Deadline begunAt() const { return begunAt_; }
    // The last answer: the file's state (none when the path names nothing that can be looked
    // at) and what it is as the camera.
    const std::optional<FileState>& state() const { return state_; }
    const StandInLook& standIn() const { return standIn_; }

private:
    void finish(Now how);
    const std::string path_;
    int socket_ = -1;
    bool begun_ = false;
    Now last_ = Now::failed;
    Deadline begunAt_{};
    std::optional<FileState> state_;
    StandInLook standIn_;
};

}  // namespace sv::platform
