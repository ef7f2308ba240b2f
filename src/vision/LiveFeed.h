#pragma once
// The camera as the setup screens see it: the latest readings, a blurred mirror image, the lid
// angle and a framing readiness with one hint telling the user how to sit.
#include "system/Clock.h"
#include "vision/Capture.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <optional>

namespace sv {

class LidSensor;

class LiveFeed : public QObject {
    Q_OBJECT
public:
    static const QString shoulderHint;  // "점선에 어깨를 맞춰 조금 뒤로 앉아 주세요"

    LiveFeed(Capture& capture, LidSensor& lid, QObject* parent = nullptr);

    const std::optional<Measurement>& measurement() const { return measurement_; }
    std::optional<double> lid() const { return lid_; }
    double readiness() const { return readiness_; }
    const std::optional<QString>& hint() const { return hint_; }
    const std::optional<QImage>& glass() const { return glass_; }
    const std::optional<SideBody>& side() const { return side_; }
    bool authorized() const { return authorized_; }
    bool running() const { return running_; }
    // Running, and no frame for kStallSeconds since the start or the last frame, or the
    // camera's source ended since the last frame (it may be opened again: Capture::reopening).
    bool stalled() const { return stalled_; }
    // Running, a picture came since the start, and it is not stalled: what the feed hands on
    // is the camera's picture of now. No picture yet, or none any more, is not seeing.
    bool seeing() const { return running_ && seen_ && !stalled_; }
    // While stalled: why the camera gives no pictures, in the user's words (the source's
    // ending, else "카메라 화면을 받지 못했어요").
    QString stallText() const;
    static constexpr double kStallSeconds = 6;
    // The shared camera the feed runs on (previews show it).
    Capture& capture() const { return capture_; }

    bool recognized() const { return readiness_ >= 0.95; }
    bool needsShoulders() const { return hint_ && *hint_ == shoulderHint; }

    // Set by the page before start: whether glass images are wanted.
    bool wantsGlass = false;
    // The page's own per-frame callback.
    std::function<void(std::optional<Measurement>)> onMeasure;

    void requestAccess(std::function<void(bool)> completion);
    // Each start reads the pupils; stop lets the camera's next user have them again.
    void start(double interval, bool arms);
    void start(bool arms) { start(0.1, arms); }
    void stop();
    // While running: whether the frames' pupils are read (a user that never looks at them
    // spares the iris model, see Capture::setPupils).
    void setPupils(bool on);

    // One frame's work (the camera's measurement callback); public for tests.
    void handleMeasurement(std::optional<Measurement> m);

Q_SIGNALS:
    void changed();
    // stalled() turned.
    void stalledChanged(bool stalled);
    // seeing() turned.
    void seeingChanged(bool seeing);

private:
    struct Record {
        bool face, shoulders, pitch, far;
    };
    void track(const std::optional<Measurement>& m);
    void watchForStall(double after);
    void setStalled(bool on);
    // A frame came: the stall's time starts over and a stall ends.
    void sawFrame();
    // Says seeing() where it turned since `was`.
    void seeingFrom(bool was);

    Capture& capture_;
    LidSensor& lidSensor_;
    std::optional<Measurement> measurement_;
    std::optional<double> lid_;
    double readiness_ = 0;
    std::optional<QString> hint_;
    std::optional<QImage> glass_;
    std::optional<SideBody> side_;
    std::deque<Record> recent_;
    double hintAt_ = -1e18;
    bool authorized_ = false;
    bool running_ = false;
    bool stalled_ = false;
    bool seen_ = false;  // a picture came since the start
    Timer stallTimer_;
    double lastFrameAt_ = 0;
    double lidReadAt_ = -1e18;
};

}  // namespace sv
