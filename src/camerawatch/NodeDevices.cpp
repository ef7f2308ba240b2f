#include "camerawatch/NodeDevices.h"

#include "platform/camerawatch/NodeWatch.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <unistd.h>
#include <algorithm>
#include <map>
#include <utility>

namespace sv {

// The nodes' watch and every reading of /proc, on a thread of their own with an event loop of
// its own. Its reads of /proc never wait on a file system (links are read, only nodes are looked
// at), and a look at every process is given up at once as the devices go, so the quit does not
// wait for it.
class NodeDevices::Thread : public QThread {
public:
    Thread(NodeDevices* devices, QString folder) : devices_(devices), folder_(std::move(folder)) {
        start();
    }
    ~Thread() override {
        scan_.cancel();
        // Until its loop has begun, a quit is not heard: asked again until it ends.
        do quit();
        while (!wait(20));
    }

protected:
    void run() override {
        platform::NodeWatch watch(folder_);
        QObject timers;
        watch_ = &watch;
        timers_ = &timers;
        watch.onEvent = [this](bool listChanged) { look(listChanged); };
        look(true);
        exec();
        watch_ = nullptr;
        timers_ = nullptr;
    }

private:
    static constexpr int kOthersEveryMs = 1000;

    void look(bool listChanged) {
        tell(listChanged);
        // Counted once what it found is posted.
        devices_->overflows_ = watch_->overflows();
        ++devices_->looks_;
    }

    void tell(bool listChanged) {
        // A node that came may have been opened before its watch was set.
        if (listChanged) restartsRead_ = ~0ull;
        const std::vector<platform::VideoNode>& nodes = watch_->nodes();
        // Opens came since the last look: a use that holds the camera on by opening it over and
        // over (or one caught between its close and its next open) has not ended.
        const bool opened = std::exchange(opensSeen_, watch_->opensRead()) != watch_->opensRead();
        const bool keep = opened && !running_.empty();
        // The counts started afresh since others were last read (events were dropped): they may
        // miss a holder until others are read again, at most once an interval (a program
        // opening a node without end overflows the queue over and over); until then nothing
        // changes.
        const bool unsure = restartsRead_ != watch_->restarts();
        if (unsure && !listChanged && othersRead_.isValid() &&
            othersRead_.elapsed() < kOthersEveryMs) {
            later();
            return;
        }
        const long long self = getpid();
        // Others found holding a node by reading their open files: their opens may not have been
        // counted. Read again at each look until none is left.
        const bool reading = unsure || !found_.empty();
        if (reading) {
            // Without opens since the last look, only known holders and new processes are read.
            found_ = scan_.look(nodes, opened || unsure || listChanged);
            for (auto it = found_.begin(); it != found_.end();) {
                it->second.erase(self);
                it = it->second.empty() ? found_.erase(it) : std::next(it);
            }
            restartsRead_ = watch_->restarts();
            othersRead_.start();
        }
        bool counted = false;
        for (const platform::VideoNode& n : nodes)
            counted = counted || watch_->openCount(n.path) > 0;
        // The counts take in this process's own opens: its own files on each node are left out.
        const std::map<QString, int> own =
            counted ? platform::heldBy(self, nodes) : std::map<QString, int>();
        std::set<QString> running;
        uncounted_ = false;
        for (const platform::VideoNode& n : nodes) {
            const auto mine = own.find(n.path);
            const int others = watch_->openCount(n.path) - (mine == own.end() ? 0 : mine->second);
            const bool found = found_.count(n.path) > 0;
            if (others > 0 || found) running.insert(n.path);
            uncounted_ = uncounted_ || (found && others <= 0);
        }
        // A holder whose open was lost with the events the kernel dropped has no count to go
        // down as it ends, and its close may itself be lost or never told: its end is seen only
        // by reading, made a second later whether or not an event comes, until the counts and
        // the reading agree.
        if (uncounted_) later();
        if (running.empty() && keep) running = running_;
        if (running == running_ && !listChanged) return;
        running_ = running;
        Change c;
        for (const platform::VideoNode& n : nodes) c.nodes.push_back(n.path);
        c.running = std::move(running);
        c.listChanged = listChanged;
        // Each change is told, in order: the main thread sees a use begin and end however late
        // it looks. Dropped, never run, once the devices are gone.
        NodeDevices* devices = devices_;
        QMetaObject::invokeMethod(
            &devices->context_, [devices, c = std::move(c)] { devices->take(c); },
            Qt::QueuedConnection);
    }

    // A look once others may be read again (one at a time).
    void later() {
        if (std::exchange(othersLater_, true)) return;
        const qint64 since = othersRead_.isValid() ? othersRead_.elapsed() : kOthersEveryMs;
        QTimer::singleShot(int(std::max<qint64>(0, kOthersEveryMs - since)), timers_, [this] {
            othersLater_ = false;
            look(false);
        });
    }

    NodeDevices* devices_;
    QString folder_;
    platform::NodeWatch* watch_ = nullptr;
    QObject* timers_ = nullptr;
    platform::HolderScan scan_;
    std::set<QString> running_;  // as last told
    std::map<QString, std::set<long long>> found_;
    unsigned long long restartsRead_ = ~0ull;   // restarts of the counts as of the last reading
    QElapsedTimer othersRead_;                  // since the last reading of others
    bool othersLater_ = false;                  // one is due once the interval is over
    bool uncounted_ = false;                    // a holder is known only by reading
    unsigned long long opensSeen_ = 0;          // opens read as of the last look
};

NodeDevices::NodeDevices(const QString& folder) : thread_(std::make_unique<Thread>(this, folder)) {}

NodeDevices::~NodeDevices() {
    // The thread goes first: it posts to the context.
    thread_.reset();
}

bool NodeDevices::running(const std::vector<QString>& devices) {
    for (const QString& d : devices)
        if (running_.count(d)) return true;
    return false;
}

void NodeDevices::take(const Change& change) {
    ++told_;
    nodes_ = change.nodes;
    const bool changed = std::exchange(running_, change.running) != change.running;
    if (change.listChanged && onListChanged) onListChanged();
    if (changed && onRunningChanged) onRunningChanged();
}

}  // namespace sv
