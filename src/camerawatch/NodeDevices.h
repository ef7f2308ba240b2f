#pragma once
// The camera devices of this machine: the capture nodes of the video folder, running while
// another process holds one open. The main thread never reads /proc: the opens and closes the
// kernel reports for each node are counted (they are reported also under the privacy lock, which
// hides the open files of other processes), and a worker thread of its own reads what the counts
// cannot tell: how many of them are this process's own (its capture, its brief looks at a
// node), and who held a node before the watch began or while the kernel dropped events. Its
// answer comes back to the main thread, which then tells the watch if anything changed.
#include "camerawatch/CameraWatch.h"
#include "platform/camerawatch/NodeWatch.h"

#include <QElapsedTimer>
#include <map>
#include <memory>
#include <set>

namespace sv {

class NodeDevices : public CameraDevices {
public:
    explicit NodeDevices(const QString& folder = platform::videoFolder());
    ~NodeDevices() override;
    std::vector<QString> list() override;
    // As of the last look: no reading here.
    bool running(const std::vector<QString>& devices) override;
    bool tellsOwnUseApart() const override { return true; }

    // Looks done, and answers the worker gave (tests).
    int looks() const { return looks_; }
    int answered() const { return answered_; }

private:
    struct Worker;
    struct Answer {
        std::map<QString, int> own;  // this process's open files on each node
        std::optional<std::map<QString, std::set<long long>>> others;  // when asked for
        unsigned long long overflows = 0;                              // as of the question
    };
    void look();
    void looked(const Answer& answer);
    void publish(std::set<QString> running);

    platform::NodeWatch watch_;
    std::unique_ptr<Worker> worker_;
    std::set<QString> running_;
    // Other processes found holding a node by reading their open files: their opens may not
    // have been counted (from before the watch, or lost in an overflow). Read again at each look
    // until none is left, and after every overflow.
    std::map<QString, std::set<long long>> found_;
    unsigned long long overflowsRead_ = ~0ull;  // overflows as of the last reading of others
    static constexpr int kOthersEveryMs = 1000;
    QElapsedTimer othersRead_;          // since the last reading of others
    bool othersLater_ = false;          // one is due once the interval is over
    unsigned long long opensSeen_ = 0;  // opens read as of the last look
    bool keep_ = false;                 // opens came since the last look while a node ran
    bool asking_ = false;               // the worker has a question
    bool lookAgain_ = false;            // events came while it had
    int looks_ = 0, answered_ = 0;
};

}  // namespace sv
