#pragma once
// The one camera service. Frames come from a FrameSource on a worker thread, are throttled,
// read by the pose reader and handed to the main thread in one hop per processed frame.
// Options may be set from any thread. No image is ever stored: frames live for one pass.
#include "platform/camera/FrameSource.h"
#include "system/Clock.h"
#include "vision/Records.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace sv {

// Runs tasks one at a time, in order, on its own thread.
class SerialQueue {
public:
    SerialQueue();
    ~SerialQueue();
    void async(std::function<void()> task);
    // Waits until every task queued so far has run.
    void drain();
    // The same for at most `seconds`; false when some had not run by then.
    bool drainFor(double seconds);

private:
    void loop();
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false;
    int busy_ = 0;
    std::condition_variable idle_;
    std::thread thread_;
};

// Anything that shows the camera picture (previews). Frames arrive on the main thread.
class PreviewSink {
public:
    virtual ~PreviewSink() = default;
    virtual void showFrame(const QImage& frame) = 0;
};

// Why the camera file stopped being read, in the user's words with the file after it (as
// plain text); empty when it has not.
QString cameraFileEnding(const platform::SourceEnding& ending);

class Capture : public QObject {
    Q_OBJECT
public:
    using Reading = std::pair<std::optional<Measurement>, std::optional<SideBody>>;
    // Reads one BGR frame; called on the frame thread only, one frame at a time.
    using Reader = std::function<Reading(const cv::Mat& frame, bool arms, bool light, bool phone)>;
    using SourceFactory = std::function<std::unique_ptr<platform::FrameSource>()>;

    // The default reader is the pose reader; the default source the camera (or the stand-in
    // named by $SORVELIMAK_CAMERA).
    explicit Capture(Reader reader = {}, SourceFactory sources = {}, QObject* parent = nullptr);
    ~Capture() override;
    // Called on the session thread each time the camera has stopped, the reader idle (the
    // default reader lets go of body mode's models there). Set before the first start.
    void setRest(std::function<void()> rest);

    std::function<void(std::optional<Measurement>)> onMeasurement;
    std::function<void(std::optional<QImage>)> onGlass;
    std::function<void(std::optional<SideBody>)> onSide;
    std::function<void(bool)> onStateChange;

    double frameInterval() const;
    void setFrameInterval(double seconds);
    std::optional<double> glassRadius() const;
    void setGlassRadius(std::optional<double> sigma);
    bool trackArms() const;
    void setTrackArms(bool on);
    bool checkPhone() const;
    void setCheckPhone(bool on);
    bool light() const;
    void setLight(bool on);
    // Whether the pupils are read (the default reader's iris model); on unless the camera's
    // user has no use for them. A reader of one's own asks it here.
    bool pupils() const;
    void setPupils(bool on);

    bool running() const { return running_; }
    // The source ended since the last picture (main thread): what is delivered then ("nothing
    // seen" as the camera stops) is no picture.
    bool lost() const { return lost_; }
    bool hasDevice() const { return source_ != nullptr; }
    // Running, but the source ended saying why (sourceEnding()): it is opened again after a
    // wait that doubles from reopenFirst to reopenMost seconds, until pictures come or the
    // camera is stopped. One whose cause does not pass by itself (a file refused as it is, a
    // recording that stopped being written) reads its file again only once it has changed: its
    // open says so, and it is looked at every reopenFirst until then.
    bool reopening() const { return lost_ && reopenWait_ > 0; }
    static constexpr double reopenFirst = 1;
    static constexpr double reopenMost = 16;

    // How far the camera got since it was last started, for an account of a run that saw
    // nothing (the probe's). Safe from any thread.
    struct Progress {
        enum class Source { idle, opening, unopened, opened, ended };
        Source source = Source::idle;
        int grabbed = 0;  // frames the source gave
        int decoded = 0;  // of those the throttle let through, frames with a picture
        int read = 0;     // of those, frames the reader has read
        int readInAll = 0;  // frames read since the capture was made, over its sources' endings
    };
    Progress progress() const;
    // What reads the frames (which capture reads the camera, or why a picture was refused).
    std::string sourceDescription() const;
    // Why the source ended (its file's decoder ended badly, its file refused as it is, a node
    // gone); none otherwise.
    platform::SourceEnding sourceEnding() const;
    // The same in the user's words (cameraFileEnding); empty while it reads.
    QString sourceEndingText() const { return cameraFileEnding(sourceEnding()); }
    // Another process holds the camera device open.
    bool inUseElsewhere() const;

    // Camera access, cached for 10 s.
    static bool authorized();
    // Reports the access answer: at once on the caller's thread when known, else later on
    // the main thread.
    static void authorize(std::function<void(bool)> completion);
    // Tests replace how permission is asked; nullptr restores the real check.
    static void setPermissionProbe(std::function<platform::Permission()> probe);
    static void clearPermissionCache();

    // Why the camera cannot be used: there is none, this user may not open it, or the file
    // given as the camera has not been looked at yet (its mount does not answer).
    enum class Problem { noCamera, noAccess, notReadableYet };
    // Asks afresh; none while access is granted.
    static std::optional<Problem> problem();
    // "카메라를 찾지 못했어요", "카메라 권한이 없어요" or "카메라 파일을 아직 읽을 수 없어요".
    static QString problemText(Problem p);

    void start();
    void stop();
    // Stops the camera and waits up to `seconds` for its reader to come back: the session's
    // steps run and the frame thread ended. False when it has not: a reader stuck opening or
    // decoding a file, which nothing interrupts. The Capture must then be left alone, never
    // destroyed (its destructor would wait for that reader): the program ends without it.
    bool stopWithin(double seconds);
    // How long the end of a program waits so.
    static constexpr double stopWaitSeconds = 0.5;

    // Previews get every delivered frame (not only processed ones), mirrored by the view.
    void attach(PreviewSink* sink);
    void detach(PreviewSink* sink);

    // One frame's work on the frame thread: throttle, read, glass, hand over. `now` is a
    // time in seconds on the awake clock. Exposed for tests.
    void processFrame(const cv::Mat& frame, double now);
    // Blocks until queued session work (start/stop steps) has run.
    void drainSession() { session_.drain(); }

    // The glass image: a quarter-size copy, blurred with clamped edges, mirrored.
    static QImage makeGlass(const cv::Mat& bgr, double sigma);

Q_SIGNALS:
    // The source stopped giving frames, or did not open (on the main thread): sourceEnding()
    // may say why.
    void sourceStopped();
    // The first picture after the source had stopped (on the main thread, before it is
    // delivered).
    void sourceBack();

private:
    // `run`: the start it serves (runs_ as it was queued).
    void sessionStart(int run);
    void sessionStop();
    void frameLoop(int run);
    // Whether the throttle lets a frame taken at `now` through (frame thread only).
    bool due(double now) const;
    // With frames wanted seldom, sleeps until shortly before the next is due (frame thread).
    void sleepUntilDue();
    // Ends that sleep early: the camera stops or the interval changed.
    void wakeFrameThread();
    void deliver(std::optional<Measurement> m, std::optional<SideBody> s,
                 std::optional<QImage> glass);
    // The frame loop of `run` lost its source (main thread): nothing once the camera has been
    // stopped or started again since, whose source is another's to close.
    void sourceFailed(int run);
    // The source ended (on the main thread): said, and opened again later while wanted when
    // its cause can pass. Whether it was wanted and will be opened again.
    bool sourceEnded();
    void reopenLater();
    // A picture came (main thread): the waits start over.
    void pictureCame();

    Reader reader_;
    std::function<void()> rest_;
    std::unique_ptr<platform::FrameSource> source_;
    SerialQueue session_;

    mutable std::mutex lock_;
    double interval_ = 0.12;
    std::optional<double> glass_;
    bool arms_ = false;
    bool lightMode_ = false;
    bool phoneMode_ = false;
    bool pupils_ = true;

    bool running_ = false;     // main thread only
    Timer reopen_;             // main thread only
    double reopenWait_ = 0;    // main thread only: the next wait, 0 before the first
    bool lost_ = false;        // main thread only: the source ended since the last picture
    int runs_ = 0;             // main thread only: starts and stops so far
    bool configured_ = false;  // session queue only
    double lastFrame_ = -1e9;  // frame thread only

    std::thread frameThread_;
    std::atomic<bool> grabbing_{false};
    std::atomic<Progress::Source> sourceState_{Progress::Source::idle};
    std::atomic<int> grabbed_{0}, decoded_{0}, read_{0}, readInAll_{0};
    std::mutex sleepLock_;
    std::condition_variable sleep_;
    std::atomic<int> previews_{0};
    std::vector<PreviewSink*> sinks_;  // main thread only
};

}  // namespace sv
