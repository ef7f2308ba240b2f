#pragma once
// A process holding a stand-in node open, as a camera application would.
#include "platform/camerawatch/VideoNodes.h"

#include <unistd.h>
#include <QProcess>
#include <QStringList>

namespace sv::test {

class NodeHolder {
public:
    // Holds `node` at once, or once a line is written to it (`waits`).
    explicit NodeHolder(const QString& node, bool waits = false) {
        p.start("/bin/sh",
                {"-c",
                 waits ? "read line; exec 3<\"$1\"; exec sleep 600" : "exec 3<\"$1\"; exec sleep 600",
                 "sh", node});
        p.waitForStarted();
        if (!waits) becomeSleeper();
    }
    ~NodeHolder() {
        p.kill();
        p.waitForFinished();
    }
    // Opens the node now (one that waits).
    void open() {
        p.write("\n");
        p.waitForBytesWritten();
        becomeSleeper();
    }
    long long pid() const { return p.processId(); }
    QProcess p;

private:
    // Until the shell has become the sleeper, its name is still changing.
    void becomeSleeper() {
        for (int i = 0; i < 6000 && platform::processCommand(p.processId()) != "sleep"; ++i)
            usleep(10000);
    }
};

}  // namespace sv::test
