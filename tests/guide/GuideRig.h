#pragma once
// A guide model over a live feed without a camera device, a scripted posture service and
// virtual time.
#include "guide/GuideModel.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"
#include "system/LidSensor.h"
#include "vision/LiveFeed.h"

#include <memory>

namespace sv::test {

inline Measurement guideFrame(bool shoulders = true) {
    Measurement m;
    m.size = QSizeF(640, 480);
    m.eyeL = QPointF(360, 300);
    m.eyeR = QPointF(280, 300);
    m.faceRatio = 0.5;
    if (shoulders) {
        m.shoulderL = QPointF(450, 120);
        m.shoulderR = QPointF(190, 120);
    }
    return m;
}

// The posture service as the guide sees it: learns from 8 frames or more, with the concerns
// and shoulders the test asks for; remembers what was handed to the monitor.
struct ScriptedPosture {
    QStringList concerns;
    bool shoulders = true;
    int learnCalls = 0;
    std::optional<double> lidSeen;
    std::vector<Baseline> adopted;
    std::optional<QString> verdict;

    GuidePosture link() {
        GuidePosture p;
        p.learn = [this](const std::vector<Measurement>& frames,
                         std::optional<double> lid) -> std::optional<Baseline> {
            ++learnCalls;
            lidSeen = lid;
            if (frames.size() < 8) return std::nullopt;
            Baseline b;
            b.learnedAt = double(frames.size());  // tells the learnings apart
            if (shoulders) b.neck = 1.5;
            return b;
        };
        p.concerns = [this](const std::vector<Measurement>&, const Baseline&) { return concerns; };
        p.adopt = [this](const Baseline& b) { adopted.push_back(b); };
        p.verdict = [this](const Measurement&, std::optional<double>) { return verdict; };
        return p;
    }
};

struct GuideRig {
    VirtualTime vt;
    TempStore store;
    ScriptedPosture posture;
    double lidAngle = 110;  // what the lid sensor reads
    LidSensor lid{LidSensor::Source([this] { return std::optional<double>(lidAngle); })};
    Capture capture{{}, [] { return std::unique_ptr<platform::FrameSource>(); }};
    std::unique_ptr<LiveFeed> feed;
    std::unique_ptr<GuideModel> model;

    explicit GuideRig(GuideModel::Step start = GuideModel::Step::welcome, bool permitted = true) {
        setPermission(permitted);
        feed = std::make_unique<LiveFeed>(capture, lid);
        model = std::make_unique<GuideModel>(start, *feed, posture.link());
    }
    ~GuideRig() {
        model.reset();
        feed.reset();
        Capture::setPermissionProbe(nullptr);
    }
    static void setPermission(bool permitted) {
        Capture::setPermissionProbe([permitted] {
            return permitted ? platform::Permission::granted : platform::Permission::denied;
        });
    }
    // Frames every 0.1 s for `seconds`, as the camera would deliver them.
    void frames(double seconds, bool present = true) {
        for (int i = 0; i < int(seconds * 10 + 0.5); ++i) {
            feed->handleMeasurement(present ? std::optional<Measurement>(guideFrame())
                                            : std::nullopt);
            vt.advance(0.1);
        }
    }
};

}  // namespace sv::test
