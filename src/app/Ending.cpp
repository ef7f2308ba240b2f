/*
 * Ends the process when a stop signal is not taken in time, and logs a settings folder that is
 * slow to answer. The signals' thread calls endWithoutTheWindow, which lets the registered store
 * finish its writes and then exits at once. Each FolderWait runs a thread that sleeps until it is
 * told of an answer or its time is up.
 */
#include "app/Ending.h"

#include "platform/session/StopSignals.h"
#include "system/Defaults.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace sv {

namespace {

// Set by endAfterWritesOf and read on the signals' thread, hence atomic; null means there are no
// writes to wait for.
std::atomic<const Defaults*> gStore{nullptr};

// Runs on the signals' thread: of the store it asks only whether the writer is idle (under the
// writer's own lock), never what the window's thread holds.
[[noreturn]] void endWithoutTheWindow(int signo) {
    std::fprintf(stderr,
                 "stop: signal %d was not taken by the window's thread within %g s; the program "
                 "ends without it\n",
                 signo, kStopGrace);
    if (const Defaults* store = gStore.load()) {
        bool said = false;
        const auto since = std::chrono::steady_clock::now();
        while (!store->writesDone()) {
            if (!said && std::chrono::steady_clock::now() - since > std::chrono::seconds(1)) {
                said = true;
                std::fprintf(stderr,
                             "settings: the last settings are still being written; the program "
                             "ends once they are\n");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // _Exit flushes no streams and runs no destructors or exit handlers, so buffered output must
    // go out first. Signal 15 gives status 143.
    std::fflush(nullptr);
    std::_Exit(128 + signo);
}

}  // namespace

bool takeStopSignals() { return platform::takeStopSignals(kStopGrace, endWithoutTheWindow); }

void endAfterWritesOf(const Defaults* store) { gStore = store; }

FolderWait::FolderWait(const char* step, QByteArray folder)
    : thread_([this, step, folder = std::move(folder)] {
          // An answer that came before this wait is not lost: the predicate is tested first and
          // returns at once.
          std::unique_lock<std::mutex> hold(lock_);
          if (done_.wait_for(hold, std::chrono::duration<double>(kSeconds),
                             [this] { return finished_; }))
              return;
          std::fprintf(stderr,
                       "settings: %s has not answered for %g s (%s); the program starts once "
                       "it does\n",
                       folder.constData(), kSeconds, step);
      }) {}

void FolderWait::answered() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        finished_ = true;
    }
    done_.notify_all();
}

FolderWait::~FolderWait() {
    // Wakes the thread so that join() does not sit out the rest of kSeconds; a second call is
    // harmless.
    answered();
    thread_.join();
}

}  // namespace sv
