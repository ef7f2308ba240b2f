// Sorvelimak: a tray application that watches posture through the camera.
// One executable, four modes: the log helper child, the camera decoder, the diagnostic probe,
// the application.
#include "app/AppDelegate.h"
#include "app/Ending.h"
#include "app/OneCopy.h"
#include "app/Reopen.h"
#include "app/ServicePorts.h"
#include "platform/http/Http.h"
#include "camerawatch/LogHelper.h"
#include "camerawatch/LogLink.h"
#include "overlays/Alerts.h"
#include "platform/camera/DecoderProcess.h"
#include "platform/camera/VideoModule.h"
#include "platform/camerawatch/OwnProgram.h"
#include "platform/overlay/X11Overlay.h"
#include "platform/vision/Arenas.h"
#include "posture/PostureLog.h"
#include "system/Defaults.h"
#include "system/LidSensor.h"
#include "system/Lockdown.h"
#include "system/Switches.h"
#include "ui/FocusRing.h"
#include "ui/Paint.h"
#include "ui/Popups.h"
#include "vision/Probe.h"

#include <QApplication>
#include <QFile>
#include <QSystemTrayIcon>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* kLogHelperFlag = sv::LogHelper::flag;

// The camera-log helper child: it answers the camera watch from what it sees of the cameras,
// until its standard input ends.
int runLogHelper(int argc, char** argv) { return sv::LogHelper::run(argc, argv); }

bool hasDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

int runProbe(int argc, char** argv, const sv::Lockdown& lock) {
    // The probe shows nothing; without a desktop it still runs.
    if (!hasDisplay()) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    sv::LidSensor lid;
    sv::Probe::Options options;
    options.sandboxed = lock.sandboxed();
    options.lidAngle = [&lid] { return lid.angle(); };
    options.blurSelfTest = [] { return sv::BlurAlert::selfTest(); };
    return sv::Probe::run(options);
}

QByteArray settingsFolder() { return QFile::encodeName(sv::Defaults::configDir()); }

}  // namespace

int main(int argc, char** argv) {
    if (sv::hasSwitch(argc, argv, kLogHelperFlag)) return runLogHelper(argc, argv);
    // Decodes camera files for the program, each in a locked process of its own.
    if (sv::hasSwitch(argc, argv, sv::platform::kDecoderFlag)) return sv::platform::runDecoders();
    sv::platform::fewerMallocArenas();
    sv::platform::prepareReaders();

    // The helper must be running before the lock forbids starting programs, and the lock must
    // be in force before any thread starts (Qt starts some with the application object). The
    // probe has no camera watch, so no helper; without one the camera watch works without
    // application names.
    const bool probe = sv::hasSwitch(argc, argv, sv::Probe::flag);
    // One copy per user: decided before any of its files is read or written.
    if (!probe) {
        bool mine = false;
        {
            sv::FolderWait wait("taking its lock", settingsFolder());
            mine = sv::OneCopy::take(argc, argv, [&wait] { wait.answered(); });
        }
        if (!mine) return 0;
    }
    const std::unique_ptr<sv::LogLink> link = probe ? nullptr : sv::LogLink::spawn();
    // A file given as the camera is decoded in processes started from here: the lock forbids
    // starting programs later.
    if (sv::platform::usingStandIn() && !sv::platform::cameraNodeStandIn())
        sv::platform::startDecoders(QFile::encodeName(sv::platform::ownProgram()).toStdString());
    const std::vector<std::uint16_t> ports = sv::servicePorts();
    const sv::Lockdown lock = sv::Lockdown::engage(ports);
    // A proxy Qt takes on a port the lock keeps closed is said when it is first taken.
    if (lock.portsLimited())
        sv::platform::noteOpenPorts(std::vector<quint16>(ports.begin(), ports.end()));

    if (probe) return runProbe(argc, argv, lock);
    // Stop signals reach the program even while the window's thread is held in the kernel:
    // every thread started from here keeps them blocked, and one of their own takes them.
    sv::takeStopSignals();

    // Overlays place themselves only under X11; prefer it where the session offers both.
    sv::platform::preferX11();
    QApplication app(argc, argv);
    QApplication::setApplicationName("sorvelimak");
    QGuiApplication::setDesktopFileName("sorvelimak");  // the menu entry's name, for its icon
    QApplication::setQuitOnLastWindowClosed(false);
    sv::ui::koreanQtTexts();
    sv::ui::keyboardFocusRings();
    sv::paint::oneHelperThread();

    // A second launch shows the running copy's window instead of starting another one (where
    // the config folder could not be locked).
    if (sv::ReopenService::askRunning()) {
        if (link) link->close(0);
        return 0;
    }
    // The settings are written on a thread of their own: a settings folder that stops
    // answering (a network home whose server has gone) never holds the window, and the start's
    // writes (a year of history encoded) cost the window nothing.
    sv::Defaults* loaded = nullptr;
    {
        const sv::FolderWait wait("reading the settings", settingsFolder());
        loaded = &sv::Defaults::shared();
    }
    sv::Defaults& settings = *loaded;
    settings.writeInBackground();
    sv::endAfterWritesOf(&settings);
    // What earlier runs' copies brought back goes into the file at once, and the copies go.
    if (!settings.earlierRuns().copies.isEmpty()) settings.save();
    // A year of history takes about as long to read as the window takes to build: its reading
    // starts now, on a thread of its own.
    sv::PostureLog::shared();
    sv::AppDelegate delegate(lock, link.get());
    delegate.launch(QCoreApplication::arguments());
    const int status = app.exec();
    // What the quit saved is written before the process ends. A write the kernel has handed to
    // a file system that does not answer holds the process, whatever thread made it: the
    // windows and the tray icon go meanwhile, and the process ends once the folder answers.
    // A large file written on a busy machine may take longer than the half second too: the
    // folder is said not to answer only once the write has had time a working one takes.
    if (!settings.finishWrites(0.5)) {
        for (QSystemTrayIcon* tray : delegate.findChildren<QSystemTrayIcon*>()) tray->hide();
        for (QWidget* window : QApplication::topLevelWidgets()) window->hide();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (!settings.finishWrites(10))
            qWarning(
                "settings: %s does not answer; the windows are closed, and the program ends "
                "once the last settings are written there",
                qPrintable(settings.writtenPath()));
        settings.finishWrites();
    }
    // What the quit saves is saved by now: the quitting hooks ran as the event loop ended. A
    // camera reader that does not come back (stuck opening a file, decoding a picture) would
    // hold the destructors for as long as it takes: the process ends here without them.
    // The camera-log helper was told to end as the event loop ended: the link, which goes
    // last, kills it if it has not by then, and a process that ends here takes it along.
    if (!delegate.capture().stopWithin(sv::Capture::stopWaitSeconds)) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
