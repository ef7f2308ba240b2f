#pragma once
// Change notification for the capture nodes of one folder: nodes appearing or going, and any
// process opening or closing one. Built on inotify, which reports opens without the watcher
// opening anything itself.
#include "platform/camerawatch/VideoNodes.h"

#include <QHash>
#include <QObject>
#include <QTimer>
#include <functional>

class QSocketNotifier;

namespace sv::platform {

class NodeWatch : public QObject {
    Q_OBJECT
public:
    explicit NodeWatch(QString folder = videoFolder(), QObject* parent = nullptr);
    ~NodeWatch() override;

    const QString& folder() const { return folder_; }
    // The nodes as last listed.
    const std::vector<VideoNode>& nodes() const { return nodes_; }
    bool watching() const { return fd_ >= 0; }
    // Opens minus closes of a node seen since watching began (never below zero). A locked-down
    // process may not look into others' open files, but it is still told of every open.
    int openCount(const QString& path) const { return opens_.value(path); }
    // Opens of any node read since watching began, and overflows of the kernel's queue (after
    // which opens were lost and the counts started afresh): what a look compares with the last.
    unsigned long long opensRead() const { return opensRead_; }
    // Events of any kind read since watching began.
    unsigned long long eventsRead() const { return eventsRead_; }
    unsigned long long overflows() const { return overflows_; }
    // Times the counts started afresh: at each overflow, and again once the queue it left has
    // been read through (the kernel drops events unsaid while an overflow waits to be read).
    unsigned long long restarts() const { return restarts_; }

    // Called on the main thread after each batch of events; `listChanged` when a node came or went.
    std::function<void(bool listChanged)> onEvent;

    // Lists the nodes again and watches each (done at start and on every folder change).
    void relist();

private:
    static constexpr int kReadsAWake = 16;  // of 8 KB each
    static constexpr int kBurst = 256;      // events a wake reads before a rest
    static constexpr int kRestMs = 100;
    void readEvents();
    void deliver();
    QString folder_;
    int fd_ = -1;
    int folderWatch_ = -1;
    QHash<int, QString> nodeWatches_;
    QHash<QString, int> opens_;
    unsigned long long opensRead_ = 0, overflows_ = 0, eventsRead_ = 0, restarts_ = 0;
    bool unsaid_ = false;  // events read since an overflow may have lost others unsaid
    std::vector<VideoNode> nodes_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer settle_, again_;
    bool pendingList_ = false;
};

}  // namespace sv::platform
