#pragma once
// A body of code run on a stack of its own, which can stop part-way (yield) and be taken on
// later from where it stopped (resume), on the one thread that runs it (ucontext; in an address
// sanitizer's build, a thread that takes turns with its caller). A recording being
// written is read by its demuxer in one: the demuxer's read that meets the end of what is
// written so far waits there, as on a slow disk, instead of taking it for the end, and the
// decoder answers the program meanwhile (it may start no thread of its own).
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

#include <ucontext.h>

namespace sv::platform {

class Fiber {
public:
    explicit Fiber(std::function<void()> body, size_t stackBytes = size_t(2) << 20);
    // Never while it runs. Its owner takes it on to its end first: one that yielded and is
    // never taken on leaves its stack's objects as they are.
    ~Fiber();
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    // Whether it has a stack to run on.
    bool valid() const { return stack_ != nullptr; }
    // Runs the body until it yields or ends; nothing once it has ended.
    void resume();
    // From the body: back to where it was resumed.
    void yield();
    bool ended() const { return ended_; }
    bool running() const { return running_; }

private:
    static void enter();

    std::function<void()> body_;
    void* stack_ = nullptr;
    size_t stackBytes_ = 0;
    ucontext_t own_{}, caller_{};
    bool started_ = false, running_ = false, ended_ = false;
    void* tsanFiber_ = nullptr;  // the thread sanitizer's, where it runs
    void* tsanCaller_ = nullptr;
    std::thread thread_;  // in an address sanitizer's build
    std::mutex turn_;
    std::condition_variable turned_;
};

}  // namespace sv::platform
