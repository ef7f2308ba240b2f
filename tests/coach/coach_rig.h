#pragma once
// A coach session over a live feed without a camera device, an idle monitor and virtual time.
// Readings are handed to the feed as the camera would; the clock ticks in tenths.
#include "coach/CoachSession.h"
#include "posture/Monitor.h"
#include "posture/PostureLog.h"
#include "support/IdleMonitor.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "system/LidSensor.h"
#include "ui/Motion.h"
#include "vision/CaptureApi.h"
#include "vision/LiveFeed.h"

#include <gtest/gtest.h>

#include <memory>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace sv::test {

// A face straight ahead in a 640×480 frame, eyes `span` apart at height `y` (from the bottom),
// shoulders below.
inline Measurement frontFrame(double span = 80, double y = 300, bool shoulders = true) {
    Measurement m;
    m.size = QSizeF(640, 480);
    m.eyeL = QPointF(320 + span / 2, y);
    m.eyeR = QPointF(320 - span / 2, y);
    m.faceRatio = 0.5;
    m.nose = QPointF(320, y - 30);
    if (shoulders) {
        m.shoulderL = QPointF(450, y - 180);
        m.shoulderR = QPointF(190, y - 180);
    }
    return m;
}

// A user sitting sideways, facing larger x, with a whole torso, both shoulders and arms.
inline SideBody sideFrame(bool sideways = true) {
    SideBody b(QPointF(330, 380), 90);
    b.torso = SideBody::Torso{260, 380, 200, false};
    b.band = SideBody::Band{250, 200, 390, 210};
    b.shoulderR = QPointF(320, 300);
    b.shoulderL = QPointF(300, 305);
    b.confR = 0.9f;
    b.confL = 0.4f;
    b.elbowR = QPointF(330, 220);
    b.wristR = QPointF(400, 200);
    b.sideways = sideways;
    return b;
}

inline Baseline frontBaseline() {
    // The posture the frame above shows, learned from a few copies of it.
    std::vector<Measurement> frames(10, frontFrame());
    return Baseline::learn(frames, 110).value_or(Baseline{});
}

struct CoachRig {
    VirtualTime vt;
    TempStore store;
    IdleCamera camera;
    LidSensor lid{LidSensor::Source([] { return std::optional<double>(110); })};
    Capture capture{{}, [] { return std::unique_ptr<platform::FrameSource>(); }};
    std::unique_ptr<LiveFeed> feed;
    std::unique_ptr<Monitor> monitor;
    std::unique_ptr<coach::CoachSession> session;
    int rests = 0;

    explicit CoachRig(bool permitted = true) {
        Capture::setPermissionProbe([permitted] {
            return permitted ? platform::Permission::granted : platform::Permission::denied;
        });
        feed = std::make_unique<LiveFeed>(capture, lid);
        monitor = std::make_unique<Monitor>(camera, lid);
        monitor->rested = [this] { ++rests; };
    }
    ~CoachRig() {
        session.reset();
        monitor.reset();
        feed.reset();
        Capture::setPermissionProbe(nullptr);
    }

    coach::CoachSession& start(const QStringList& ids) {
        std::vector<coach::Stretch> items;
        for (const QString& id : ids) items.push_back(*coach::StretchLibrary::find(id));
        session = std::make_unique<coach::CoachSession>(items, *feed, *monitor);
        return *session;
    }
    // One clock tick in virtual time.
    void tick() { vt.advance(coach::CoachSession::tickSeconds); }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) tick();
    }
    // Ticks until the phase changes kind (or `limit` ticks pass); returns the ticks taken.
    int ticksUntilLeaving(coach::CoachSession::Phase::Kind kind, int limit = 2000) {
        int n = 0;
        while (session->phase().kind == kind && n < limit) {
            tick();
            ++n;
        }
        return n;
    }
    // Steps the clock a frame at a time until every view motion has come to rest (at most
    // four seconds; the session ticks meanwhile).
    void settle() {
        for (int i = 0; i < 240 && Moving::anyRunning(); ++i) vt.advance(1.0 / 60);
    }
    void show(const Measurement& m) { feed->handleMeasurement(m); }
    void showSide(const SideBody& b) {
        if (capture.onSide) capture.onSide(b);
    }
};

}  // namespace sv::test
