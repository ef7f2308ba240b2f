// Test entry: a QApplication on the offscreen platform so widgets, fonts and painting work.
// A painter warning fails the running test: it means a drawing went wrong (a widget painted
// from inside another paint, a painter left inactive), which no picture check may notice.
#include "support/BeforeApplication.h"

#include <gtest/gtest.h>
#include <QApplication>

namespace sv::test {
std::vector<std::function<void()>>& beforeApplication() {
    static std::vector<std::function<void()>> steps;
    return steps;
}
}  // namespace sv::test

namespace {

QtMessageHandler gPrevious = nullptr;

bool paintingWarning(const QString& text) {
    return text.startsWith(QLatin1String("QPainter::")) ||
           text.startsWith(QLatin1String("QWidgetEffectSourcePrivate::")) ||
           text.startsWith(QLatin1String("QWidget::repaint: Recursive repaint"));
}

void failOnPaintingWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg && paintingWarning(text))
        ADD_FAILURE() << "painting warning: " << text.toStdString();
    if (gPrevious) gPrevious(type, context, text);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    for (const auto& step : sv::test::beforeApplication()) step();
    gPrevious = qInstallMessageHandler(failOnPaintingWarnings);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
