#pragma once
// The model behind one desk page: the place's record and its report, animated changes, drags
// committed at a bounded rate, a save shortly after the last change, the lid angle followed
// while the page shows, and the camera analysis that fits the record to the user's eyes.
#include "desk/DeskReport.h"
#include "desk/DeskSetup.h"
#include "posture/Baseline.h"
#include "system/Clock.h"
#include "ui/Motion.h"
#include "vision/Records.h"

#include <QObject>
#include <QPointer>
#include <QUuid>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace sv {

// What the page model reaches through the main window: its lid sensor, live feed, monitor
// and face-follow. `owner` is the main window's model; once it is gone nothing here is used.
struct DeskHost {
    QPointer<QObject> owner;
    // One lid reading, answered on the main thread (dropped once ctx is gone).
    std::function<void(std::function<void(std::optional<double>)>, const QObject* ctx)> readLid;
    std::function<void()> stopFollow;
    std::function<void(const QString&)> hold;
    std::function<void(const QString&)> release;
    std::function<std::optional<Baseline>()> baseline;
    std::function<void(std::function<void(bool)>)> authorize;
    // Points the feed's per-frame callback somewhere (empty: clears it).
    std::function<void(std::function<void(std::optional<Measurement>)>)> setOnMeasure;
    std::function<void(double interval, bool arms)> startFeed;
    std::function<void()> stopFeed;

    bool alive() const { return !owner.isNull(); }
};

class DeskModel : public QObject {
    Q_OBJECT
public:
    static constexpr int needed = 24;
    static constexpr double tweenTime = 0.7;

    struct Tween {
        Tween(DeskSetup f, DeskSetup t, double s)
            : from(std::move(f)), to(std::move(t)), start(s) {}
        DeskSetup from;
        DeskSetup to;
        double start;
        QUuid id = QUuid::createUuid();
    };

    struct Analysis {
        double progress = 0;
        QString step = QStringLiteral("얼굴을 찾고 있어요");
        std::optional<QString> adjust;
        bool done = false;
        std::optional<QString> failed;
        bool operator==(const Analysis&) const = default;
    };

    struct Sample {
        double above, ahead;
    };
    struct Frame {
        bool face, far, turned;
    };

    // The current place's record and key, fixed from now on.
    explicit DeskModel(QObject* parent = nullptr);
    ~DeskModel() override;

    const DeskSetup& setup() const { return setup_; }
    const DeskReport& report() const { return report_; }
    const std::optional<DeskSetup>& dragging() const { return dragging_; }
    bool held() const { return held_; }
    const std::optional<Tween>& tween() const { return tween_; }
    bool lidLive() const { return lidLive_; }
    const std::optional<Analysis>& analysis() const { return analysis_; }
    bool covered() const { return covered_; }
    // The spring that goes with the last change of the analysis or the cover: the views
    // animate that change with it.
    Anim analysisAnim() const { return analysisAnim_; }
    const QString& key() const { return key_; }
    const std::vector<Sample>& samples() const { return samples_; }
    bool cameraOn() const { return cameraOn_; }

    // A whole record; an equal one changes nothing, one with a number that is not finite is
    // refused (the record stays as it was).
    void setSetup(const DeskSetup& s);
    // An in-place edit of single fields (sliders, pickers): observers hear of it in any case.
    void edit(const std::function<void(DeskSetup&)>& change);

    void appear(DeskHost host);
    void disappear();
    void move(const DeskSetup& target);
    void edited();
    void drag(const DeskSetup& s, bool done);
    void releaseGap();
    void analyze();
    void cancelAnalysis();

    // The record to draw at time `now`.
    static DeskSetup shown(const DeskSetup& setup, const std::optional<Tween>& tween, bool lidLive,
                           double now);
    // The record fitted to a measured eye height above the camera, the upright eye height and
    // the eye's distance in front of it (cm).
    static DeskSetup solved(const DeskSetup& setup, double above, double upright, double ahead);

    // One frame of the analysis (the feed's per-frame callback); public for tests.
    void take(const std::optional<Measurement>& m);
    // The analysis's half-second watchdog; public for tests.
    void check();
    void readLid();
    bool lidTicking() const { return lidTicker_.isActive(); }

Q_SIGNALS:
    void setupChanged();
    void reportChanged();
    void draggingChanged();
    void heldChanged();
    void tweenChanged();
    void lidLiveChanged();
    void analysisChanged();
    void coveredChanged();

private:
    void commit(const DeskSetup& s, bool inPlace);
    void scheduleSave();
    void saveNow();
    void gotLid(std::optional<double> angle);
    void setLidLive(bool on);
    void setAnalysis(std::optional<Analysis> a, double response);
    void setCovered(bool on, double response);
    void setTween(std::optional<Tween> t);
    void startCamera();
    void stopCamera();
    void finish(Analysis a);

    QString key_;
    DeskSetup setup_;
    DeskReport report_;
    std::optional<DeskSetup> dragging_;
    bool held_ = false;
    std::optional<Tween> tween_;
    bool lidLive_ = false;
    std::optional<Analysis> analysis_;
    bool covered_ = false;
    Anim analysisAnim_ = Anim::spring(0.25, 1.0);
    std::vector<Sample> samples_;
    std::deque<Frame> recent_;
    double startedAt_ = -1e18;
    Timer watchdog_;
    bool cameraOn_ = false;
    DeskHost host_;
    Timer lidTicker_;
    bool lidBusy_ = false;
    double committedAt_ = -1e18;
    Timer saveWork_;
    Timer commitWork_;
};

}  // namespace sv
