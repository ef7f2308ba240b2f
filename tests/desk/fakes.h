/*
 * Records what the code under test asks for and leaves it to the test when and how the answer
 * comes. FakeLocation counts requests and stays silent until the test emits a fix, a failure or a
 * new status. FakeHost hands out a DeskHost whose callbacks capture this, so it must stay at its
 * address and outlive their use. Lid reads queue up there until answerLid runs them.
 */
#pragma once
// Stand-ins for the desk tests: a location service the test answers, a host whose lid,
// feed and monitor the test drives.
#include "desk/DeskModel.h"
#include "system/LocationProvider.h"

#include <QObject>
#include <memory>
#include <vector>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace sv::test {

class FakeLocation : public LocationProvider {
public:
    bool enabled = true;
    Authorization status = Authorization::authorized;
    int requests = 0;
    int authRequests = 0;
    bool servicesEnabled() const override { return enabled; }
    Authorization authorization() const override { return status; }
    void requestAuthorization() override { ++authRequests; }
    void requestLocation() override { ++requests; }
    void fix(double lat, double lon, double accuracy) { Q_EMIT located(lat, lon, accuracy); }
    void fail() { Q_EMIT failed(); }
    // The status is stored before the signal, so a listener that asks authorization() during it
    // gets the new value.
    void setStatus(Authorization s) {
        status = s;
        Q_EMIT authorizationChanged();
    }
};

// The main window's side of a desk page.
struct FakeHost {
    // Resetting this plays the host going away while the model still holds its callbacks.
    std::unique_ptr<QObject> owner = std::make_unique<QObject>();
    std::vector<std::function<void(std::optional<double>)>> lidReads;
    std::vector<QString> holds, releases;
    int followStops = 0, feedStarts = 0, feedStops = 0;
    double interval = 0;
    bool arms = true;
    std::function<void(std::optional<Measurement>)> onMeasure;
    std::optional<Baseline> baseline;
    std::optional<bool> permission = true;  // none: the answer is held back
    std::function<void(bool)> pendingAnswer;

    DeskHost host() {
        DeskHost h;
        h.owner = owner.get();
        h.readLid = [this](auto done, const QObject*) { lidReads.push_back(done); };
        h.stopFollow = [this] { ++followStops; };
        h.hold = [this](const QString& t) { holds.push_back(t); };
        h.release = [this](const QString& t) { releases.push_back(t); };
        h.baseline = [this] { return baseline; };
        h.authorize = [this](std::function<void(bool)> done) {
            if (permission)
                done(*permission);
            else
                pendingAnswer = done;
        };
        h.setOnMeasure = [this](auto cb) { onMeasure = cb; };
        h.startFeed = [this](double i, bool a) {
            ++feedStarts;
            interval = i;
            arms = a;
        };
        h.stopFeed = [this] { ++feedStops; };
        return h;
    }
    // Answers the oldest lid read.
    void answerLid(std::optional<double> angle) {
        // The callback leaves the queue before it runs, because it may ask for another read and
        // push into lidReads. The queue must not be empty here.
        auto done = lidReads.front();
        lidReads.erase(lidReads.begin());
        done(angle);
    }
};

}  // namespace sv::test
