#pragma once
// Steps a test binary needs before the QApplication exists (the test main runs them first):
// e.g. pointing the session bus at a private one before Qt connects to it.
#include <functional>
#include <vector>

namespace sv::test {

std::vector<std::function<void()>>& beforeApplication();

// Registers a step from a static initializer; returns true so it can initialise a constant.
inline bool runBeforeApplication(std::function<void()> step) {
    beforeApplication().push_back(std::move(step));
    return true;
}

}  // namespace sv::test
