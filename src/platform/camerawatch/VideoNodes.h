#pragma once
// Who holds the camera nodes open, found without opening them: an open of a capture node
// counts as camera use, so the nodes are only looked up by name and matched by identity
// against every process's open files.
#include <QString>
#include <QStringList>
#include <map>
#include <set>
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
// open on a mount that no longer answers never holds the scan.
std::map<QString, std::set<long long>> holders(const std::vector<VideoNode>& nodes,
                                               const QString& procRoot = QStringLiteral("/proc"));

// A process's executable path ("" when unreadable; a " (deleted)" mark is removed) and its
// command name.
QString processExe(long long pid, const QString& procRoot = QStringLiteral("/proc"));
QString processCommand(long long pid, const QString& procRoot = QStringLiteral("/proc"));

// The highest process id the kernel gives (its pid_max), read once.
long long highestPid();

// Media daemons that open cameras on others' behalf; their use is never an application's.
bool isMediaDaemon(const QString& command);

}  // namespace sv::platform
