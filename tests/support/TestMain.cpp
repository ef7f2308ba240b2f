// Test entry: a QApplication on the offscreen platform so widgets, fonts and painting work.
// A painter warning fails the running test: it means a drawing went wrong (a widget painted
// from inside another paint, a painter left inactive), which no picture check may notice.
// The process runs in a home of its own, and what the program would leave in a home fails it.
// The offscreen screen is a 1440×900 laptop's, whose room the design's window sizes assume
// (Qt's own is smaller than the main window); tests/x11 tries smaller real screens.
#include "support/BeforeApplication.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDirIterator>
#include <QTemporaryDir>
#include <cstdio>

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

void failOnPaintingWarnings(QtMsgType type, const QMessageLogContext& context,
                            const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg && paintingWarning(text))
        ADD_FAILURE() << "painting warning: " << text.toStdString();
    if (gPrevious) gPrevious(type, context, text);
}

// A home made before anything reads HOME or the XDG folders, and removed at exit: a test that
// forgets its temporary store, or starts a program (or a bus that starts services) without a
// home of its own, writes here and never over the user's settings.
class OwnHome {
public:
    OwnHome() : dir_(QDir::tempPath() + QStringLiteral("/sv-test-home-XXXXXX")) {
        if (!dir_.isValid()) qFatal("no temporary home: %s", qPrintable(dir_.errorString()));
        qputenv("HOME", QFile::encodeName(dir_.path()));
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                                 "XDG_STATE_HOME", "SORVELIMAK_CONFIG_DIR"})
            qunsetenv(name);
        // The state folder holds the program's copies of every settings file it could not write,
        // a test's temporary one's too: a folder of the run's own, outside the home looked at
        // below, removed at exit.
        if (!state_.isValid())
            qFatal("no temporary state folder: %s", qPrintable(state_.errorString()));
        qputenv("XDG_STATE_HOME", QFile::encodeName(state_.path()));
    }

    // What the program leaves in a home: anything under its name (settings and cache folders,
    // the autostart entry) and the keyring folder a Secret Service started for it makes.
    QStringList programFiles() const {
        const QDir home(dir_.path());
        QStringList found;
        QDirIterator it(home.path(),
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString relative = home.relativeFilePath(it.next());
            if (it.fileName().contains(QLatin1String("sorvelimak"), Qt::CaseInsensitive) ||
                relative == QLatin1String(".local/share/keyrings"))
                found << relative;
        }
        return found;
    }

    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QTemporaryDir state_{QDir::tempPath() + QStringLiteral("/sv-test-state-XXXXXX")};
};

// The offscreen platform with one 1440×900 screen, described in a file in the test's home.
void offscreenLaptopScreen(const QString& folder) {
    if (qgetenv("QT_QPA_PLATFORM") != "offscreen") return;
    const QString path = folder + QStringLiteral("/offscreen-screen.json");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) qFatal("no screen file: %s", qPrintable(path));
    file.write(R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1440, "height": 900,
                  "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1.0}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(path));
}

}  // namespace

int main(int argc, char** argv) {
    const OwnHome home;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    offscreenLaptopScreen(home.path());
    for (const auto& step : sv::test::beforeApplication()) step();
    gPrevious = qInstallMessageHandler(failOnPaintingWarnings);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // What a test's last objects let go of with deleteLater (a cancelled timer) goes now: no
    // event loop runs after the last test to delete it, and the leak checker would report it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Run outside this main, the same test would have written these into the user's home.
    const QStringList left = home.programFiles();
    if (left.isEmpty()) return result;
    std::fprintf(stderr, "FAILED: the tests left the program's files in their home: %s\n",
                 qPrintable(left.join(QLatin1String(", "))));
    return 1;
}
