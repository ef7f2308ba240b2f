// Test entry: a QApplication on the offscreen platform so widgets, fonts and painting work.
#include "support/BeforeApplication.h"

#include <gtest/gtest.h>
#include <QApplication>

namespace sv::test {
std::vector<std::function<void()>>& beforeApplication() {
    static std::vector<std::function<void()>> steps;
    return steps;
}
}  // namespace sv::test

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    for (const auto& step : sv::test::beforeApplication()) step();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
