#pragma once
// How the program ends on a stop signal its window's thread cannot take (held in the kernel by
// a folder that does not answer), and how a start that waits on its settings folder is said.
#include <QByteArray>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace sv {

class Defaults;

// How long a stop signal waits for the window's thread to take it.
inline constexpr double kStopGrace = 3;

// Stop signals are taken by a thread of their own from now on (platform::takeStopSignals);
// one the window's thread has not taken within kStopGrace ends the program from that thread,
// once what the store's writer holds is written. Called in main before any other thread
// starts.
bool takeStopSignals();
// The store whose writes such an end waits for (one that writes on its own thread); none
// before it is made.
void endAfterWritesOf(const Defaults* store);

// Says in the log, once, when a step on the settings folder has not come back within
// kSeconds (a network home whose server has gone): the start would otherwise wait without a
// word. It touches nothing of the folder.
class FolderWait {
public:
    static constexpr double kSeconds = 2;
    FolderWait(const char* step, QByteArray folder);
    ~FolderWait();
    // The folder answered: what follows (a wait for another copy of the program) is no stall of
    // the folder's, and is said by its own step.
    void answered();

private:
    std::mutex lock_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;  // last: started once the rest is made
};

}  // namespace sv
