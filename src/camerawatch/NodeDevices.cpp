#include "camerawatch/NodeDevices.h"

#include <QMetaObject>
#include <QTimer>

#include <unistd.h>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace sv {

// One thread, one question at a time: the last asked is the one answered. Its reads of /proc
// never wait on a file system (holders(): links are read, only nodes are looked at), and a look
// at every process is given up at once as the devices go, so the quit does not wait for it.
struct NodeDevices::Worker {
    struct Question {
        std::vector<platform::VideoNode> nodes;
        bool others = false;
        unsigned long long overflows = 0;
    };

    explicit Worker(NodeDevices* devices) : devices_(devices) {
        thread_ = std::thread([this] { run(); });
    }
    ~Worker() {
        {
            std::lock_guard<std::mutex> g(mutex_);
            quit_ = true;
        }
        scan_.cancel();
        wake_.notify_one();
        thread_.join();
    }
    void ask(Question q) {
        {
            std::lock_guard<std::mutex> g(mutex_);
            question_ = std::move(q);
        }
        wake_.notify_one();
    }

private:
    void run() {
        for (;;) {
            Question q;
            {
                std::unique_lock<std::mutex> g(mutex_);
                wake_.wait(g, [this] { return quit_ || question_; });
                if (quit_) return;
                q = std::move(*question_);
                question_.reset();
            }
            Answer a;
            a.overflows = q.overflows;
            const long long self = getpid();
            a.own = platform::heldBy(self, q.nodes);
            if (q.others) {
                auto all = scan_.look(q.nodes);
                for (auto it = all.begin(); it != all.end();) {
                    it->second.erase(self);
                    it = it->second.empty() ? all.erase(it) : std::next(it);
                }
                a.others = std::move(all);
            }
            // Posted to the node watch: dropped, never run, once the devices are gone.
            NodeDevices* devices = devices_;
            QMetaObject::invokeMethod(
                &devices->watch_, [devices, a = std::move(a)] { devices->looked(a); },
                Qt::QueuedConnection);
        }
    }

    NodeDevices* devices_;
    platform::HolderScan scan_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Question> question_;
    bool quit_ = false;
    std::thread thread_;
};

NodeDevices::NodeDevices(const QString& folder) : watch_(folder) {
    worker_ = std::make_unique<Worker>(this);
    watch_.onEvent = [this](bool listChanged) {
        if (listChanged) {
            // A node that came may have been opened before its watch was set.
            overflowsRead_ = ~0ull;
            if (onListChanged) onListChanged();
        }
        look();
    };
    // Who holds a node now, opened before the watch began, is found by reading.
    look();
}

NodeDevices::~NodeDevices() {
    // The worker goes first: it posts to the node watch.
    worker_.reset();
}

std::vector<QString> NodeDevices::list() {
    std::vector<QString> out;
    for (const platform::VideoNode& n : watch_.nodes()) out.push_back(n.path);
    return out;
}

bool NodeDevices::running(const std::vector<QString>& devices) {
    for (const QString& d : devices)
        if (running_.count(d)) return true;
    return false;
}

void NodeDevices::look() {
    ++looks_;
    if (asking_) {
        lookAgain_ = true;
        return;
    }
    // Opens came since the last look: a use that holds the camera on by opening it over and
    // over (or one caught between its close and its next open) has not ended.
    const bool opened = std::exchange(opensSeen_, watch_.opensRead()) != watch_.opensRead();
    keep_ = opened && !running_.empty();
    bool counted = false;
    for (const platform::VideoNode& n : watch_.nodes())
        counted = counted || watch_.openCount(n.path) > 0;
    // The counts started afresh since others were last read (events were dropped): they may
    // miss a holder until others are read again.
    const bool unsure = overflowsRead_ != watch_.overflows();
    // The queue may overflow over and over (a program opening a node without end): others are
    // read at most once an interval, and until then nothing changes.
    if (unsure && othersRead_.isValid() && othersRead_.elapsed() < kOthersEveryMs) {
        if (!std::exchange(othersLater_, true))
            QTimer::singleShot(kOthersEveryMs - othersRead_.elapsed(), &watch_, [this] {
                othersLater_ = false;
                look();
            });
        return;
    }
    const bool othersDue = unsure || !found_.empty();
    if (!counted && !othersDue) {
        if (!keep_) publish({});
        return;
    }
    asking_ = true;
    worker_->ask({watch_.nodes(), othersDue, watch_.overflows()});
}

void NodeDevices::looked(const Answer& answer) {
    asking_ = false;
    ++answered_;
    if (answer.others) {
        found_ = *answer.others;
        overflowsRead_ = answer.overflows;
        othersRead_.start();
    }
    std::set<QString> running;
    for (const platform::VideoNode& n : watch_.nodes()) {
        const auto own = answer.own.find(n.path);
        const int others = watch_.openCount(n.path) - (own == answer.own.end() ? 0 : own->second);
        if (others > 0 || found_.count(n.path)) running.insert(n.path);
    }
    if (!running.empty() || !keep_) publish(std::move(running));
    if (std::exchange(lookAgain_, false)) look();
}

void NodeDevices::publish(std::set<QString> running) {
    if (running == running_) return;
    running_ = std::move(running);
    if (onRunningChanged) onRunningChanged();
}

}  // namespace sv
