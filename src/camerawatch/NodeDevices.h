#pragma once
// The camera devices of this machine: the capture nodes of the video folder, running while
// any process holds one open. Under the privacy lock the open files of other processes are
// hidden, so the opens and closes reported for each node are counted as well.
#include "camerawatch/CameraWatch.h"
#include "platform/camerawatch/NodeWatch.h"

#include <memory>

namespace sv {

class NodeDevices : public CameraDevices {
public:
    explicit NodeDevices(const QString& folder = platform::videoFolder());
    std::vector<QString> list() override;
    bool running(const std::vector<QString>& devices) override;

private:
    platform::NodeWatch watch_;
};

}  // namespace sv
