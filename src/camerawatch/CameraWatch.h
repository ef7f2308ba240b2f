#pragma once
// The one observer of other applications' camera use: it notices a camera running, opens a
// live camera-on event, has its application named, closes it when the use stops, and merges
// the camera-permission records the helper saw. Main thread only.
#include "camerawatch/CameraFacts.h"
#include "camerawatch/WatchEvent.h"
#include "system/Clock.h"

#include <QObject>
#include <QSet>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace sv {

class LogLink;

// The camera devices as the watch needs them: a list with change notification and whether
// any of them runs, for any process (this one included), or for other processes only where
// the devices tell this one's use apart.
class CameraDevices {
public:
    virtual ~CameraDevices() = default;
    virtual std::vector<QString> list() = 0;
    virtual bool running(const std::vector<QString>& devices) = 0;
    // running() leaves this process's own use out: a device running while the own capture
    // runs is another's use.
    virtual bool tellsOwnUseApart() const { return false; }
    std::function<void()> onListChanged;
    std::function<void()> onRunningChanged;
};

class CameraWatch : public QObject {
    Q_OBJECT
public:
    // Pushes may come fast; the devices are looked at for them at most once an interval.
    static constexpr double kPushLookInterval = 0.5;

    CameraWatch(LogLink* link, CameraDevices* devices, QObject* parent = nullptr);
    // The same, keeping the devices for its own life.
    CameraWatch(LogLink* link, std::unique_ptr<CameraDevices> devices, QObject* parent = nullptr);

    // Listens to the devices, looks at them, and starts the sweeps.
    void start();

    // Every event kept, dated ahead of the clock too.
    const std::vector<WatchEvent>& events() const { return events_; }
    // The newest `most` events the page shows.
    std::vector<WatchEvent> shown(size_t most) const;
    std::optional<WatchEvent> liveEvent() const;
    const std::optional<QString>& liveEventID() const { return liveEventID_; }

    bool notify() const { return notify_; }
    void setNotify(bool on);
    bool paused() const { return paused_; }
    void setPaused(bool paused);
    bool selfActive() const { return selfActive_; }
    void setSelfActive(bool active);

    int unseen() const;
    QString statusLine() const;
    bool readsAppNames() const;
    // The helper that reads application names ended or was cut off during this run.
    bool helperStopped() const;
    // It stopped answering for now.
    bool helperStuck() const;
    // It answered slowly and is not asked for a while.
    bool helperResting() const;
    bool streaming() const { return streaming_; }
    bool sweeping() const { return sweeping_; }
    bool sweepPending() const { return sweepTimer_.isActive(); }
    const QList<CameraUser>& others() const { return others_; }

    void markSeen();
    void clear();
    void sweep();
    void scheduleSweep(double seconds);
    void merge(const QList<CameraRecord>& records);
    void persist();

    void watchDevices();
    void evaluate();
    void indicated(const IndicatorUpdate& update);

    void identify(const QString& id, double at, double lookback, int tries);
    // `late`: the use was stored unnamed for want of the helper, and is named now (it is not
    // announced again).
    void attribute(const QString& id, double at, double lookback, bool late = false);
    // Names the uses stored unnamed while the helper did not answer, once it does.
    void nameLater();
    void resolve(const QString& id, const QList<CameraUser>& users);

    static QString appName(const QString& path, const QString& identifier);
    static std::optional<QString> outside(const QString& path);
    // The executable behind an application id, or "" when none is known.
    static QString appPath(const QString& id);

    std::function<void()> onChange;
    std::function<void(const WatchEvent& event, bool resolved)> onCameraOn;

Q_SIGNALS:
    // Sent before onChange on every change.
    void changed();

private:
    void signalChange();
    // Reads a long stored list off the main thread, then adopts it.
    void readAside(const QByteArray& data);
    void adopt(WatchEvents::Read read);
    void cameraTurnedOn(const QList<CameraUser>& users);
    // A seen mark later than now is taken as made just before `t`.
    void keepSeenMarkPast(double t);
    // Says at most once a minute that records were left out of the history.
    void recordsDropped(size_t n);
    void endLive();
    WatchEvent* find(const QString& id);
    // A use stored unnamed for want of the helper: named as it answers again.
    struct Unnamed {
        QString id;
        double at, lookback;
    };
    void keepUnnamed(Unnamed u);
    static constexpr size_t kUnnamedKept = 64;
    std::vector<Unnamed> unnamed_;

    std::vector<WatchEvent> events_;
    bool damaged_ = false;
    bool reading_ = false;  // the stored list is being read off the main thread
    bool clearedWhileReading_ = false;
    std::optional<QString> liveEventID_;
    bool notify_ = true;
    bool paused_ = false;
    bool selfActive_ = false;
    LogLink* link_;
    CameraDevices* deviceSource_;
    std::unique_ptr<CameraDevices> ownedDevices_;
    std::vector<QString> devices_;
    Timer sweepTimer_;
    bool sweeping_ = false;
    // On the elapsed clock: these only time spans.
    double selfStoppedAt_;
    std::optional<double> lastIdle_;
    QSet<QString> seenKeys_;
    QStringList seenOrder_;  // oldest first, so the newest are the ones stored
    QList<CameraUser> others_;
    bool streaming_ = false;
    double streamStarted_;
    double indicatedAt_;
    double pushLookedAt_;
    bool pushLookDue_ = false;
    double liveSince_ = 0;  // elapsed clock: when the live event began
    static constexpr double kSayEvery = 60;
    size_t recordsUnsaid_ = 0;
    double recordsSaidAt_ = -std::numeric_limits<double>::infinity();  // elapsed clock
    bool recordsDue_ = false;
};

}  // namespace sv
