#pragma once
// Who holds the camera nodes open, found without opening them: an open of a capture node
// counts as camera use, so the nodes are only looked up by name and matched by identity
// against every process's open files.
#include <QString>
#include <QStringList>
#include <atomic>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

namespace sv::platform {

// The folder holding the capture nodes: $SORVELIMAK_VIDEO_DIR when set (tests), else /dev.
QString videoFolder();

// One node and what identifies it among open files: a device number for a device node, the
// file's own identity for anything else (a stand-in node in a test folder).
struct VideoNode {
    QString path;
    unsigned long long dev = 0;  // st_rdev of a device, else st_dev
    unsigned long long ino = 0;  // 0 for a device
    bool operator<(const VideoNode& o) const { return path < o.path; }
};

// The "video<N>" nodes of a folder, sorted by path; nodes that vanish while listing are left out.
std::vector<VideoNode> listNodes(const QString& folder);

// Process ids that hold each node open, keyed by node path. Processes that end mid-scan or
// whose files may not be read are skipped. Open files are told apart by their links' text
// first: only one under /dev, or one named as a node is, is looked at itself, so that a file
// open on a mount that no longer answers never holds the scan. Reads every process's open
// files: where looks repeat, HolderScan reads only what may have changed.
std::map<QString, std::set<long long>> holders(const std::vector<VideoNode>& nodes,
                                               const QString& procRoot = QStringLiteral("/proc"));

// How many of one process's open files are each node, keyed by node path (none when its files
// may not be read).
std::map<QString, int> heldBy(long long pid, const std::vector<VideoNode>& nodes,
                              const QString& procRoot = QStringLiteral("/proc"));

// The holders of the nodes, looked for again only where they may have changed since the last
// look. Every process is listed at each look, but its open files are read again only when it
// is new, held a node at the last look, or ran since then (its threads' time on the CPU moved,
// or threads came or went): a process that has not run has opened nothing. The cost of a look
// thus follows what changed, not the open files of every process. Not thread-safe; cancel()
// may be called from any thread.
class HolderScan {
public:
    explicit HolderScan(QString procRoot = QStringLiteral("/proc"));
    // `opened`: a node may have been opened since the last look. Without, only the known
    // holders and new processes are read (closes only take holders away; a child that inherits
    // a holder's descriptor is a new process).
    std::map<QString, std::set<long long>> look(const std::vector<VideoNode>& nodes,
                                                bool opened = true);
    // Ends a look under way at its next process, and every later one at once.
    void cancel() { cancelled_.store(true, std::memory_order_relaxed); }

    // What the last look did.
    struct Work {
        int processes = 0;    // listed
        int read = 0;         // whose open files were read
        long long files = 0;  // open files looked at
    };
    const Work& work() const { return work_; }
    // Whether the last look read this process's open files.
    bool readLast(long long pid) const;
    // How many open files the holders had on each node, as of the last look.
    const std::map<QString, int>& heldFiles() const { return heldFiles_; }

private:
    struct Known {
        bool signed_ = false;                              // its threads' times could be read
        unsigned long long ran = 0, threads = 0, ids = 0;  // its threads' time, count, ids
        std::vector<int> held;                             // the nodes it holds, by index
        unsigned generation = 0;                           // of the last look that listed it
        unsigned readAt = 0;                               // of the last look that read its files
    };
    QString root_;
    std::vector<VideoNode> nodes_;
    std::unordered_map<long long, Known> known_;
    unsigned generation_ = 0;
    Work work_;
    std::map<QString, int> heldFiles_;
    std::atomic<bool> cancelled_{false};
};

// A process's executable path ("" when unreadable; a " (deleted)" mark is removed) and its
// command name.
QString processExe(long long pid, const QString& procRoot = QStringLiteral("/proc"));
QString processCommand(long long pid, const QString& procRoot = QStringLiteral("/proc"));

// The highest process id the kernel gives (its pid_max), read once.
long long highestPid();

// Media daemons that open cameras on others' behalf; their use is never an application's.
bool isMediaDaemon(const QString& command);

}  // namespace sv::platform
