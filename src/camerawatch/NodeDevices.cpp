#include "camerawatch/NodeDevices.h"

#include <algorithm>

namespace sv {

NodeDevices::NodeDevices(const QString& folder) : watch_(folder) {
    watch_.onEvent = [this](bool listChanged) {
        if (listChanged && onListChanged)
            onListChanged();
        else if (!listChanged && onRunningChanged)
            onRunningChanged();
    };
}

std::vector<QString> NodeDevices::list() {
    std::vector<QString> out;
    for (const platform::VideoNode& n : watch_.nodes()) out.push_back(n.path);
    return out;
}

bool NodeDevices::running(const std::vector<QString>& devices) {
    std::vector<platform::VideoNode> nodes;
    for (const platform::VideoNode& n : watch_.nodes()) {
        if (std::find(devices.begin(), devices.end(), n.path) == devices.end()) continue;
        if (watch_.openCount(n.path) > 0) return true;
        nodes.push_back(n);
    }
    // Holders seen directly: those from before the watch began, where this process may look.
    for (const auto& [path, pids] : platform::holders(nodes))
        if (!pids.empty()) return true;
    return false;
}

}  // namespace sv
