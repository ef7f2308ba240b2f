/*
 * Feeds the setup screens from the shared capture. start installs the callbacks and arms a stall
 * timer; each measurement then passes through handleMeasurement, which notes the picture's time,
 * calls the page and lets track average recent frames into readiness and a hint. The stall timer
 * and the source's ending lead to setStalled, and the next picture leads back out. stop drops the
 * callbacks before clearing the readings they fill.
 */
#include "vision/LiveFeed.h"

#include "system/Clock.h"
#include "system/LidSensor.h"
#include "system/Timing.h"

#include <QPointer>
#include <cmath>

namespace sv {

const QString LiveFeed::shoulderHint =
    QString::fromUtf8("점선에 어깨를 맞춰 조금 뒤로 앉아 주세요");

LiveFeed::LiveFeed(Capture& capture, LidSensor& lid, QObject* parent)
    : QObject(parent), capture_(capture), lidSensor_(lid) {
    authorized_ = Capture::authorized();
    lid_ = lidSensor_.angle();
    // A source that ended is said at once, not only once the stall's time has passed.
    connect(&capture_, &Capture::sourceStopped, this, [this] {
        if (running_) setStalled(true);
    });
}

QString LiveFeed::stallText() const {
    if (!stalled_) return {};
    const QString ending = capture_.sourceEndingText();
    return ending.isEmpty() ? QString::fromUtf8("카메라 화면을 받지 못했어요") : ending;
}

void LiveFeed::sawFrame() {
    // Taken before seen_ is set, because seeing() is computed from it: the first picture after a
    // start is what turns it.
    const bool was = seeing();
    lastFrameAt_ = clock().awake();
    if (running_) seen_ = true;
    if (stalled_) {
        // The timer that reported a stall did not arm itself again, so the returning picture has
        // to.
        if (running_) watchForStall(kStallSeconds);
        setStalled(false);
    }
    seeingFrom(was);
}

void LiveFeed::seeingFrom(bool was) {
    if (seeing() == was) return;
    // seeing() differs from was here, so !was is its new value.
    Q_EMIT seeingChanged(!was);
    Q_EMIT changed();
}

void LiveFeed::setStalled(bool on) {
    if (stalled_ == on) return;
    const bool was = seeing();
    stalled_ = on;
    Q_EMIT stalledChanged(on);
    seeingFrom(was);
    Q_EMIT changed();
}

void LiveFeed::requestAccess(std::function<void(bool)> completion) {
    // The answer may come after the feed is destroyed; then only the completion runs.
    QPointer<LiveFeed> self(this);
    Capture::authorize([self, completion = std::move(completion)](bool granted) {
        if (self) {
            self->authorized_ = granted;
            Q_EMIT self->changed();
        }
        if (completion) completion(granted);
    });
}

void LiveFeed::start(double interval, bool arms) {
    if (!Capture::authorized()) return;
    capture_.setFrameInterval(interval);
    QPointer<LiveFeed> self(this);
    capture_.onMeasurement = [self](std::optional<Measurement> m) {
        if (self) self->handleMeasurement(std::move(m));
    };
    capture_.onGlass = [self](std::optional<QImage> g) {
        if (!self) return;
        self->glass_ = std::move(g);
        Q_EMIT self->changed();
    };
    capture_.onSide = [self](std::optional<SideBody> s) {
        if (!self) return;
        self->side_ = std::move(s);
        // A side view is a picture too.
        if (self->side_) self->sawFrame();
        Q_EMIT self->changed();
    };
    // A starting blur, which track replaces with one derived from the readiness at the next
    // measurement.
    capture_.setGlassRadius(wantsGlass ? std::optional<double>(10) : std::nullopt);
    capture_.setTrackArms(arms);
    capture_.setPupils(true);
    capture_.start();
    // A start while running only changes the interval: what was seen stays seen.
    if (!running_) seen_ = false;
    running_ = true;
    // Counting from the start lets a camera that never sends a picture stall as well.
    lastFrameAt_ = clock().awake();
    watchForStall(kStallSeconds);
}

void LiveFeed::setPupils(bool on) {
    if (running_) capture_.setPupils(on);
}

void LiveFeed::watchForStall(double after) {
    // A camera that opens but sends nothing would otherwise leave every page waiting for ever.
    stallTimer_.cancel();
    // Pictures only move lastFrameAt_; the timer finds out when it fires. With the last picture 4
    // s after the start, the check at 6 s finds 2 s of quiet and waits 4 more, so the stall is
    // said at 10 s.
    stallTimer_ = mainTimer(
        after,
        [this] {
            if (!running_) return;
            const double quiet = clock().awake() - lastFrameAt_;
            // The small margin keeps a timer that fires a hair early from being armed again for
            // next to nothing.
            if (quiet < kStallSeconds - 1e-6) {
                watchForStall(kStallSeconds - quiet);
                return;
            }
            setStalled(true);
        },
        this);
}

void LiveFeed::stop() {
    if (!running_) return;
    // Callbacks go first, so that nothing delivered through them can refill the fields reset
    // below.
    capture_.onMeasurement = nullptr;
    capture_.onGlass = nullptr;
    capture_.onSide = nullptr;
    side_.reset();
    capture_.setGlassRadius(std::nullopt);
    capture_.setTrackArms(false);
    capture_.setPupils(true);
    capture_.stop();
    running_ = false;
    stallTimer_.cancel();
    measurement_.reset();
    glass_.reset();
    recent_.clear();
    readiness_ = 0;
    // running_ is already false, so seeing() would say false; its other two parts tell what it was
    // before the stop. The fields are settled before the signals go out, so listeners find a
    // stopped feed.
    const bool was = seen_ && !stalled_;
    seen_ = false;
    if (stalled_) {
        stalled_ = false;
        Q_EMIT stalledChanged(false);
    }
    if (was) Q_EMIT seeingChanged(false);
    Q_EMIT changed();
}

void LiveFeed::handleMeasurement(std::optional<Measurement> m) {
    // Stored before sawFrame can signal, so listeners find this frame's reading. An empty reading
    // replaces the last one too.
    measurement_ = m;
    // The "nothing seen" said as a source that ended stops is no picture: the stall stays.
    if (!capture_.lost()) sawFrame();
    if (onMeasure) onMeasure(m);
    track(m);
    const double now = clock().elapsed();
    if (now - lidReadAt_ > 0.3) {
        // Stamped when asked, not when answered, so a slow sensor is not asked again on each
        // frame.
        lidReadAt_ = now;
        lidSensor_.read(
            [this](std::optional<double> angle) {
                lid_ = angle;
                Q_EMIT changed();
            },
            this);
    }
    Q_EMIT changed();
}

void LiveFeed::track(const std::optional<Measurement>& m) {
    // Without a measurement all four are false, far included. At a width of 1000 pixels, an eye
    // span under 55 is far.
    Record rec{m.has_value(), m && m->shoulders().has_value(), m && m->faceRatio.has_value(),
               m && m->eyeSpan() < 0.055 * m->size.width()};
    // With six records kept, a 0.8 share means five of six frames: one miss is forgiven, two are
    // not.
    if (recent_.size() >= 6) recent_.pop_front();
    recent_.push_back(rec);

    const double n = double(recent_.size());
    double face = 0, shoulders = 0, pitch = 0, far = 0;
    for (const Record& r : recent_) {
        face += r.face;
        shoulders += r.shoulders;
        pitch += r.pitch;
        far += r.far;
    }
    face /= n, shoulders /= n, pitch /= n, far /= n;
    // Under three records prove nothing yet. With all else met, one far frame in six still gives
    // 0.96, two give 0.92, short of the 0.95 that recognized() asks.
    const double r =
        recent_.size() < 3 ? 0 : (0.45 * face + 0.35 * shoulders + 0.2 * pitch) * (1 - 0.25 * far);
    if (std::abs(r - readiness_) > 0.01) readiness_ = r;
    if (wantsGlass)
        capture_.setGlassRadius(r >= 0.95 ? std::nullopt
                                          : std::optional<double>((1 - r) * 9 + 1.5));

    // The first unmet condition wins, so the user is told one thing at a time; with none unmet the
    // hint is cleared.
    std::optional<QString> want;
    if (face < 0.8)
        want = QString::fromUtf8("얼굴이 화면 가운데 오게 앉아 주세요");
    else if (far >= 0.5)
        want = QString::fromUtf8("조금 더 가까이 앉아 주세요");
    else if (shoulders < 0.8)
        want = shoulderHint;
    else if (pitch < 0.8)
        want = QString::fromUtf8("고개를 들어 화면을 바라봐 주세요");

    if (want == hint_) return;
    const double now = clock().elapsed();
    // A shown hint stays at least 1.2 s before it changes or clears, so that it can be read; a
    // first hint appears at once.
    if (hint_ && now - hintAt_ < 1.2) return;
    hint_ = want;
    hintAt_ = now;
}

}  // namespace sv
