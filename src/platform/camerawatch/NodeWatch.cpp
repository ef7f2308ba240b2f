#include "platform/camerawatch/NodeWatch.h"

#include <QFile>
#include <QSocketNotifier>

#include <sys/inotify.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <utility>

namespace sv::platform {

NodeWatch::NodeWatch(QString folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) {
        folderWatch_ = inotify_add_watch(
            fd_, QFile::encodeName(folder_).constData(),
            IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR);
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { readEvents(); });
    }
    settle_.setSingleShot(true);
    settle_.setInterval(60);
    again_.setSingleShot(true);
    again_.setInterval(600);
    connect(&settle_, &QTimer::timeout, this, [this] { deliver(); });
    connect(&again_, &QTimer::timeout, this, [this] { deliver(); });
    relist();
}

NodeWatch::~NodeWatch() {
    if (fd_ >= 0) close(fd_);
}

void NodeWatch::relist() {
    nodes_ = listNodes(folder_);
    for (auto it = opens_.begin(); it != opens_.end();) {
        const bool kept = std::any_of(nodes_.begin(), nodes_.end(),
                                      [&](const VideoNode& n) { return n.path == it.key(); });
        it = kept ? std::next(it) : opens_.erase(it);
    }
    if (fd_ < 0) return;
    // A node still there keeps its watch (adding one again gives the same): the events of its
    // opens and closes still queued are counted as they come. Watches made afresh would leave
    // the closes queued under the old ones unheard, and the opens before them counted for good.
    QHash<int, QString> watches;
    for (const VideoNode& n : nodes_) {
        const int wd = inotify_add_watch(fd_, QFile::encodeName(n.path).constData(),
                                         IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
        if (wd >= 0) watches.insert(wd, n.path);
    }
    for (auto it = nodeWatches_.begin(); it != nodeWatches_.end(); ++it)
        if (!watches.contains(it.key())) inotify_rm_watch(fd_, it.key());
    nodeWatches_ = std::move(watches);
}

void NodeWatch::readEvents() {
    alignas(inotify_event) char buf[8192];
    bool any = false, listChanged = false, opened = false, readThrough = false;
    int events = 0, reads = 0;
    for (; reads < kReadsAWake; ++reads) {
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) {
            readThrough = n < 0 && errno == EAGAIN;
            break;
        }
        for (ssize_t off = 0; off < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
            off += ssize_t(sizeof(inotify_event) + e->len);
            if (e->mask & IN_IGNORED) continue;
            if (e->wd == folderWatch_) {
                const QByteArray name = e->len ? QByteArray(e->name) : QByteArray();
                if (name.startsWith("video")) listChanged = true;
            } else if (e->mask & IN_Q_OVERFLOW) {
                opens_.clear();  // events were lost: start counting afresh
                ++overflows_;
                ++restarts_;
                unsaid_ = true;
                listChanged = true;
            } else if (const auto it = nodeWatches_.constFind(e->wd);
                       it != nodeWatches_.constEnd()) {
                int& n = opens_[*it];
                if (e->mask & IN_OPEN) {
                    ++n;
                    ++opensRead_;
                    opened = true;
                }
                if ((e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) && n > 0) --n;
            }
            any = true;
            ++events;
            ++eventsRead_;
        }
    }
    // The kernel queues one overflow at a time: events it drops while that one waits to be read
    // are not said again, and the events queued after it, counted once it is read, may miss the
    // close of an open among them for good. Once the queue is read through, every event left
    // from then on was kept or said: the counts start afresh there.
    const bool restarted = readThrough && std::exchange(unsaid_, false);
    if (restarted) {
        opens_.clear();
        ++restarts_;
    }
    // Any process may open the nodes without end: past a burst the events wait in the
    // kernel's queue (which drops them once full, said by an overflow) and are read a few
    // times a second, instead of at the rate they come. A wake that stopped before reading
    // the queue through reads on after the rest, event or not, until it does.
    if (events > kBurst || reads == kReadsAWake) {
        notifier_->setEnabled(false);
        QTimer::singleShot(kRestMs, this, [this] {
            notifier_->setEnabled(true);
            if (unsaid_) readEvents();
        });
    }
    if (listChanged) relist();
    if (!any && !restarted) return;
    pendingList_ = pendingList_ || listChanged;
    // Closes alone are looked at now: a use that ended is told before another may begin.
    if (!opened && !pendingList_ && !settle_.isActive()) {
        deliver();
        return;
    }
    // An open is reported before the opener holds the descriptor: look again shortly after.
    settle_.start();
    again_.start();
}

void NodeWatch::deliver() {
    const bool listChanged = pendingList_;
    pendingList_ = false;
    if (onEvent) onEvent(listChanged);
}

}  // namespace sv::platform
