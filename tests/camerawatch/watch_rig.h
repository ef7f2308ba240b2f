/*
 * Lets a test drive a CameraWatch step by step from both sides. The test switches the devices,
 * reads with requests() what the watch wrote to its helper, replies through answer() or push(),
 * and moves the virtual time; announcements and changes collect in reports and changes. make()
 * wires a watch but does not start it. Call drop() before making a second watch with a link, since
 * make() overwrites the link and the socket the first one used.
 */
#pragma once
// A camera watch over stand-ins: devices the test switches, a link whose child the test plays,
// virtual time and a fresh store.
#include "camerawatch/CameraWatch.h"
#include "camerawatch/LogLink.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "system/Power.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

// Kept in the global namespace beside QString, where GoogleTest's argument-dependent lookup finds
// it.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace sv::test {

class FakeDevices : public CameraDevices {
public:
    std::vector<QString> list() override { return ids; }
    bool running(const std::vector<QString>&) override {
        ++looks;
        return on;
    }
    bool tellsOwnUseApart() const override { return apart; }
    // Notifies even when the value stays the same, so a test can make the watch look again by
    // repeating set(true). Assigning `on` directly changes the state without telling the watch.
    void set(bool running) {
        on = running;
        if (onRunningChanged) onRunningChanged();
    }
    std::vector<QString> ids{"/dev/video0"};
    bool on = false;
    bool apart = false;  // `on` leaves the own use out
    int looks = 0;       // times asked whether any runs
};

// By default the user is present, unlocked and on mains power, so a use gets no away or locked
// note unless a test changes these fields.
class QuietPower : public PowerPlatform {
public:
    bool onBattery() override { return battery; }
    std::optional<int> batteryLevel() override { return std::nullopt; }
    bool lowPowerMode() override { return false; }
    double idleSeconds() override { return idle; }
    bool displayHeldAwake() override { return false; }
    bool fullscreenFront() override { return false; }
    bool sessionLocked() override { return locked; }
    bool battery = false, locked = false;
    double idle = 0;
};

struct Report {
    QString app;
    bool resolved;
    std::optional<QString> note;
};

class WatchTest : public ::testing::Test {
protected:
    WatchTest() : time(1.8e9) { Power::install(&power); }
    // The watch goes first, while all it uses still exists. Power is reached through static calls,
    // so its flags are reset for the next test and it lets go of `power` before that member is
    // destroyed.
    ~WatchTest() override {
        drop();
        Power::setScreenLocked(false);
        Power::setDisplaysAsleep(false);
        Power::install(nullptr);
    }

    // Ends this watch and its link, as a quit would.
    void drop() {
        // The watch holds a plain pointer to the link, so it must be destroyed before it.
        watch.reset();
        link.reset();
        if (childIn >= 0) close(childIn);
        childIn = -1;
    }

    CameraWatch& make(bool withLink = true) {
        if (withLink) {
            int in[2], out[2];
            socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in);
            socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out);
            // What the link writes to in[0] is read here. The other pair's far end is not kept,
            // because answer() hands replies straight to receive().
            childIn = in[1];
            close(out[1]);
            link = std::make_unique<LogLink>(in[0], out[0]);
        }
        watch = std::make_unique<CameraWatch>(link.get(), &devices);
        watch->onCameraOn = [this](const WatchEvent& e, bool resolved) {
            reports.push_back({e.app, resolved, e.suspicious});
        };
        watch->onChange = [this] { ++changes; };
        return *watch;
    }
    // The request lines written since the last look.
    QStringList requests() {
        char buf[8192];
        // Does not block: with nothing written, the result is an empty list, which tests use to
        // show that no request was made.
        const ssize_t n = recv(childIn, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) return {};
        QStringList lines = QString::fromUtf8(buf, int(n)).split('\n');
        lines.removeAll(QString());
        return lines;
    }
    // A line with a single dot ends an answer, so answer("") is a complete answer without records.
    void answer(const QByteArray& lines) { link->receive(lines + ".\n"); }
    // A push of the camera's users (a JSON array's inside), dated now.
    QByteArray push(const QByteArray& cams) const {
        // Marked by a leading @ and sent without the closing dot, so it does not count as the
        // answer to a request.
        return R"(@{"time":)" + QByteArray::number(time.clock.now(), 'f', 3) + R"(,"cams":[)" +
               cams + "]}\n";
    }
    static QByteArray record(bool client, double t, const QString& key, const QString& path,
                             bool preflight = false, const QString& identifier = {}) {
        // The pid is a fixed 9, and actor and decision stay unset; a test that needs an actor sets
        // it afterwards.
        CameraRecord r{client, t, key, identifier, path, 9, std::nullopt, preflight, std::nullopt};
        return jsonLine(*r.toJson()) + '\n';
    }

    // Members are destroyed in reverse order, so the time, store and devices declared here outlive
    // the link and watch below.
    VirtualTime time;
    TempStore store;
    QuietPower power;
    FakeDevices devices;
    int childIn = -1;
    std::unique_ptr<LogLink> link;
    std::unique_ptr<CameraWatch> watch;
    std::vector<Report> reports;
    int changes = 0;
};

}  // namespace sv::test
