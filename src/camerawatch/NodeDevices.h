#pragma once
// The camera devices of this machine: the capture nodes of the video folder, running while
// another process holds one open. The main thread never reads /proc, nor the nodes' events: a
// thread of their own follows the nodes (the opens and closes the kernel reports for each,
// counted; they are reported also under the privacy lock, which hides the open files of other
// processes) and reads what the counts cannot tell: how many of them are this process's own
// (its capture, its brief looks at a node), and who held a node before the watch began or
// while the kernel dropped events. Each change it finds comes to the main thread in order, so a
// use that begins and ends while the main thread is busy is told all the same.
#include "camerawatch/CameraWatch.h"
#include "platform/camerawatch/VideoNodes.h"

#include <QObject>
#include <atomic>
#include <memory>
#include <set>

namespace sv {

class NodeDevices : public CameraDevices {
public:
    explicit NodeDevices(const QString& folder = platform::videoFolder());
    ~NodeDevices() override;
    std::vector<QString> list() override { return nodes_; }
    // As the thread last told: no reading here.
    bool running(const std::vector<QString>& devices) override;
    bool tellsOwnUseApart() const override { return true; }

    // Looks the thread has made (counted once what each found is posted), and changes it told
    // (tests).
    int looks() const { return looks_.load(); }
    int told() const { return told_; }
    // Times the kernel's queue of node events overflowed, as of the last look (tests).
    unsigned long long overflows() const { return overflows_.load(); }

private:
    class Thread;
    struct Change {
        std::vector<QString> nodes;
        std::set<QString> running;
        bool listChanged = false;
    };
    void take(const Change& change);

    QObject context_;  // what the thread's changes are posted to
    std::vector<QString> nodes_;
    std::set<QString> running_;
    std::atomic<int> looks_{0};
    std::atomic<unsigned long long> overflows_{0};
    int told_ = 0;
    // Last: the thread starts as it is made and counts its looks at once.
    std::unique_ptr<Thread> thread_;
};

}  // namespace sv
