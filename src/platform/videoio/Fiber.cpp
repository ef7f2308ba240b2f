#include "platform/videoio/Fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define SV_FIBER_THREAD 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SV_FIBER_THREAD 1
#endif
#if __has_feature(thread_sanitizer)
#define SV_FIBER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define SV_FIBER_TSAN 1
#endif
#ifdef SV_FIBER_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace sv::platform {

#ifdef SV_FIBER_THREAD

// The address sanitizer says a word on the first switch of stacks, which a locked decoder
// cannot write anywhere (it ends for it): in its builds (tests, never installed), whose lock
// allows threads, the body runs on a thread of its own that takes turns with its caller.
Fiber::Fiber(std::function<void()> body, size_t) : body_(std::move(body)) { stack_ = this; }

Fiber::~Fiber() {
    // Taken on to its end: a thread is never left waiting for a turn.
    while (started_ && !ended_) resume();
    if (thread_.joinable()) thread_.join();
}

void Fiber::resume() {
    if (ended_ || running_) return;
    std::unique_lock<std::mutex> g(turn_);
    running_ = true;
    if (!started_) {
        started_ = true;
        thread_ = std::thread([this] {
            {
                std::unique_lock<std::mutex> own(turn_);
                turned_.wait(own, [this] { return running_; });
            }
            body_();
            std::lock_guard<std::mutex> own(turn_);
            ended_ = true;
            running_ = false;
            turned_.notify_all();
        });
    }
    turned_.notify_all();
    turned_.wait(g, [this] { return !running_; });
}

void Fiber::yield() {
    std::unique_lock<std::mutex> g(turn_);
    if (!running_) return;
    running_ = false;
    turned_.notify_all();
    turned_.wait(g, [this] { return running_; });
}

#else

namespace {
thread_local Fiber* gEntering = nullptr;  // the fiber whose body starts
}

Fiber::Fiber(std::function<void()> body, size_t bytes) : body_(std::move(body)) {
    // A page that cannot be touched below the stack: a body that runs past it stops there,
    // rather than write over whatever lies below.
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const size_t stackBytes = (bytes + page - 1) / page * page;
    void* map = ::mmap(nullptr, stackBytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return;
    if (::mprotect(map, page, PROT_NONE) != 0 || ::getcontext(&own_) != 0) {
        ::munmap(map, stackBytes + page);
        return;
    }
    stack_ = map;
    stackBytes_ = stackBytes + page;
    own_.uc_stack.ss_sp = static_cast<char*>(map) + page;
    own_.uc_stack.ss_size = stackBytes;
    own_.uc_link = nullptr;
    ::makecontext(&own_, &Fiber::enter, 0);
#ifdef SV_FIBER_TSAN
    tsanFiber_ = __tsan_create_fiber(0);
#endif
}

Fiber::~Fiber() {
#ifdef SV_FIBER_TSAN
    if (tsanFiber_) __tsan_destroy_fiber(tsanFiber_);
#endif
    if (stack_) ::munmap(stack_, stackBytes_);
}

void Fiber::enter() {
    Fiber* self = gEntering;
    self->body_();
    self->ended_ = true;
    self->running_ = false;
    // Back for good: its stack is let go of with it.
#ifdef SV_FIBER_TSAN
    __tsan_switch_to_fiber(self->tsanCaller_, 0);
#endif
    ::setcontext(&self->caller_);
}

void Fiber::resume() {
    if (!stack_ || ended_ || running_) return;
    running_ = true;
    if (!started_) {
        started_ = true;
        gEntering = this;
    }
#ifdef SV_FIBER_TSAN
    tsanCaller_ = __tsan_get_current_fiber();
    __tsan_switch_to_fiber(tsanFiber_, 0);
#endif
    ::swapcontext(&caller_, &own_);
}

void Fiber::yield() {
    if (!running_) return;
    running_ = false;
#ifdef SV_FIBER_TSAN
    __tsan_switch_to_fiber(tsanCaller_, 0);
#endif
    ::swapcontext(&own_, &caller_);
}

#endif

}  // namespace sv::platform
