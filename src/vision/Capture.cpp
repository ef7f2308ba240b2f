#include "vision/Capture.h"

#include "platform/camera/Refusal.h"
#include "platform/files/PlainText.h"
#include "platform/vision/Inference.h"
#include "system/Clock.h"
#include "system/Timing.h"
#include "vision/PoseReader.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <chrono>
#include <opencv2/imgproc.hpp>

namespace sv {

// ---- SerialQueue ----

SerialQueue::SerialQueue() : thread_([this] { loop(); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard<std::mutex> g(mutex_);
        quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void SerialQueue::async(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
}

void SerialQueue::drain() {
    std::unique_lock<std::mutex> g(mutex_);
    idle_.wait(g, [this] { return tasks_.empty() && busy_ == 0; });
}

bool SerialQueue::drainFor(double seconds) {
    std::unique_lock<std::mutex> g(mutex_);
    return idle_.wait_for(g, std::chrono::duration<double>(std::max(0.0, seconds)),
                          [this] { return tasks_.empty() && busy_ == 0; });
}

void SerialQueue::loop() {
    std::unique_lock<std::mutex> g(mutex_);
    for (;;) {
        cv_.wait(g, [this] { return quit_ || !tasks_.empty(); });
        if (tasks_.empty()) return;  // quit with nothing left
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        ++busy_;
        g.unlock();
        task();
        g.lock();
        --busy_;
        if (tasks_.empty()) idle_.notify_all();
    }
}

// ---- permission ----

namespace {

std::mutex gAuthLock;
std::optional<std::pair<bool, double>> gAuthCache;
std::function<platform::Permission()> gPermissionProbe;

platform::StandInLook askAccess() {
    if (gPermissionProbe) return {{}, gPermissionProbe()};
    // A path given as the camera that is no camera is said with its path and why, once for as
    // long as that stays so.
    // A camera file is looked at in a process of its own (one that has not answered leaves it
    // not readable yet, said so with its path): this may be the window's thread.
    static platform::Refusal standIn([](const char* line) { qWarning("camera: %s", line); });
    const platform::StandInLook access = platform::cameraAccess();
    if (standIn.describe("") != access.why) standIn.clear();
    standIn.note(access.why);
    return access;
}

platform::Permission askPermission() { return askAccess().permission; }

double awakeNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

bool Capture::authorized() {
    std::lock_guard<std::mutex> g(gAuthLock);
    const double now = clock().elapsed();
    if (gAuthCache && now - gAuthCache->second < 10) return gAuthCache->first;
    const bool granted = askPermission() == platform::Permission::granted;
    gAuthCache = std::make_pair(granted, now);
    return granted;
}

void Capture::authorize(std::function<void(bool)> completion) {
    const platform::Permission p = askPermission();
    if (p == platform::Permission::granted || p == platform::Permission::denied) {
        const bool granted = p == platform::Permission::granted;
        {
            std::lock_guard<std::mutex> g(gAuthLock);
            gAuthCache = std::make_pair(granted, clock().elapsed());
        }
        if (completion) completion(granted);
        return;
    }
    // Nothing to ask on this desktop (no device yet): answer on the main thread after a look
    // again, like a system prompt would.
    QObject* app = QCoreApplication::instance();
    auto answer = [completion = std::move(completion)]() {
        const bool granted = askPermission() == platform::Permission::granted;
        {
            std::lock_guard<std::mutex> g(gAuthLock);
            gAuthCache = std::make_pair(granted, clock().elapsed());
        }
        if (completion) completion(granted);
    };
    if (app)
        QMetaObject::invokeMethod(app, answer, Qt::QueuedConnection);
    else
        answer();
}

void Capture::setPermissionProbe(std::function<platform::Permission()> probe) {
    std::lock_guard<std::mutex> g(gAuthLock);
    gPermissionProbe = std::move(probe);
    gAuthCache.reset();
}

std::optional<Capture::Problem> Capture::problem() {
    const platform::StandInLook access = askAccess();
    switch (access.permission) {
        case platform::Permission::granted:
            return std::nullopt;
        case platform::Permission::missing:
            return Problem::noCamera;
        case platform::Permission::denied:
            return Problem::noAccess;
        case platform::Permission::undetermined:
            // A camera file whose look has not answered says why (the log has its path).
            return access.why.empty() ? Problem::noAccess : Problem::notReadableYet;
    }
    return std::nullopt;
}

QString Capture::problemText(Problem p) {
    switch (p) {
        case Problem::noCamera:
            return QString::fromUtf8("카메라를 찾지 못했어요");
        case Problem::noAccess:
            break;
        case Problem::notReadableYet:
            return QString::fromUtf8("카메라 파일을 아직 읽을 수 없어요");
    }
    return QString::fromUtf8("카메라 권한이 없어요");
}

void Capture::clearPermissionCache() {
    std::lock_guard<std::mutex> g(gAuthLock);
    gAuthCache.reset();
}

// ---- Capture ----

Capture::Capture(Reader reader, SourceFactory sources, QObject* parent)
    : QObject(parent), reader_(std::move(reader)) {
    if (!reader_) {
        auto pose = std::make_shared<PoseReader>();
        reader_ = [this, pose](const cv::Mat& frame, bool arms, bool light, bool phone) {
            PoseReading r = pose->read(frame, arms, light, phone, pupils());
            return Reading{std::move(r.measurement), std::move(r.side)};
        };
        rest_ = [pose] { pose->rest(); };
    }
    source_ = sources ? sources() : platform::defaultSource();
}

void Capture::setRest(std::function<void()> rest) { rest_ = std::move(rest); }

Capture::~Capture() {
    reopen_.cancel();
    grabbing_ = false;
    wakeFrameThread();
    session_.drain();
    if (frameThread_.joinable()) frameThread_.join();
    if (source_) source_->close();
}

double Capture::frameInterval() const {
    std::lock_guard<std::mutex> g(lock_);
    return interval_;
}
void Capture::setFrameInterval(double s) {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (std::isfinite(s)) interval_ = std::max(0.0, s);
    }
    wakeFrameThread();
}
std::optional<double> Capture::glassRadius() const {
    std::lock_guard<std::mutex> g(lock_);
    return glass_;
}
void Capture::setGlassRadius(std::optional<double> sigma) {
    std::lock_guard<std::mutex> g(lock_);
    glass_ = (sigma && std::isfinite(*sigma)) ? sigma : std::nullopt;
}
bool Capture::trackArms() const {
    std::lock_guard<std::mutex> g(lock_);
    return arms_;
}
void Capture::setTrackArms(bool on) {
    std::lock_guard<std::mutex> g(lock_);
    arms_ = on;
}
bool Capture::checkPhone() const {
    std::lock_guard<std::mutex> g(lock_);
    return phoneMode_;
}
void Capture::setCheckPhone(bool on) {
    std::lock_guard<std::mutex> g(lock_);
    phoneMode_ = on;
}
bool Capture::light() const {
    std::lock_guard<std::mutex> g(lock_);
    return lightMode_;
}
void Capture::setLight(bool on) {
    std::lock_guard<std::mutex> g(lock_);
    lightMode_ = on;
}
bool Capture::pupils() const {
    std::lock_guard<std::mutex> g(lock_);
    return pupils_;
}
void Capture::setPupils(bool on) {
    std::lock_guard<std::mutex> g(lock_);
    pupils_ = on;
}

bool Capture::inUseElsewhere() const {
    if (!source_) return false;
    return platform::deviceInUseByOthers(source_->device());
}

void Capture::start() {
    if (running_ || !source_) return;
    running_ = true;
    ++runs_;
    reopen_.cancel();
    reopenWait_ = 0;
    if (onStateChange) onStateChange(true);
    session_.async([this, run = runs_] { sessionStart(run); });
}

void Capture::stop() {
    reopen_.cancel();
    reopenWait_ = 0;
    if (!running_) return;
    running_ = false;
    ++runs_;
    session_.async([this] { sessionStop(); });
}

bool Capture::stopWithin(double seconds) {
    stop();
    grabbing_ = false;
    wakeFrameThread();
    return session_.drainFor(seconds);
}

void Capture::sessionStart(int run) {
    grabbed_ = decoded_ = read_ = 0;
    if (!configured_) {
        sourceState_ = Progress::Source::opening;
        configured_ = source_->open();
    }
    sourceState_ = configured_ ? Progress::Source::opened : Progress::Source::unopened;
    // A source that does not open may say why (its file's decoder ended): on the main thread.
    if (!configured_) {
        QPointer<Capture> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, run] {
                if (self && self->runs_ == run) self->sourceEnded();
            },
            Qt::QueuedConnection);
    }
    // Without an opened source the session "runs" with no input: no frames, and the next
    // start tries to open it again.
    if (!configured_ || grabbing_) return;
    if (frameThread_.joinable()) frameThread_.join();
    grabbing_ = true;
    frameThread_ = std::thread([this, run] { frameLoop(run); });
}

void Capture::sessionStop() {
    grabbing_ = false;
    wakeFrameThread();
    if (frameThread_.joinable()) frameThread_.join();
    // A stopped camera is let go: its light goes off, another program may take it, and its
    // buffers and decoder are freed until the next start opens it again.
    if (configured_) {
        source_->close();
        configured_ = false;
    }
    // What only body mode and the phone check use goes with the camera (the study watch's
    // models, say); the face models stay for the next check.
    if (rest_) rest_();
    // The frames and the models' working memory are freed by now: give the pages back, so
    // the process stays small until the next check.
    vision::trimMemory();
    QPointer<Capture> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && !self->running_ && self->onStateChange) self->onStateChange(false);
        },
        Qt::QueuedConnection);
}

Capture::Progress Capture::progress() const {
    return {sourceState_.load(), grabbed_.load(), decoded_.load(), read_.load(), readInAll_.load()};
}

std::string Capture::sourceDescription() const {
    return source_ ? source_->describe() : std::string("no camera");
}

platform::SourceEnding Capture::sourceEnding() const {
    return source_ ? source_->ending() : platform::SourceEnding{};
}

QString cameraFileEnding(const platform::SourceEnding& ending) {
    using Why = platform::SourceEnding::Why;
    const QString n = QString::number(ending.amount, 'g', 6);
    QString why;
    switch (ending.why) {
        case Why::none:
            return {};
        // Reasons only the reading process gives (by the status it chose) are told as its
        // word ("…대요").
        case Why::memory:
            why = QString::fromUtf8("메모리가 %1MB보다 많이 필요했대요").arg(n);
            break;
        case Why::cpu:
            why = QString::fromUtf8("한 프레임에 CPU 시간이 %1초 넘게 들었어요").arg(n);
            break;
        case Why::time:
            why = QString::fromUtf8("한 프레임에 %1초 넘게 걸렸어요").arg(n);
            break;
        case Why::gapCpu:
            why = QString::fromUtf8("프레임을 읽지 않는 동안에도 CPU를 %1초 넘게 썼어요").arg(n);
            break;
        case Why::signal:
            why = QString::fromUtf8("읽던 프로세스가 멈췄어요(신호 %1)").arg(n);
            break;
        case Why::unlocked:
            why = QString::fromUtf8("읽을 프로세스를 잠글 수 없어 읽지 않았대요");
            break;
        case Why::noLandlock:
            why = QString::fromUtf8("이 시스템에 Landlock이 없어 읽을 프로세스를 잠글 수 없어서 읽지 않았대요");
            break;
        case Why::lock:
            why = QString::fromUtf8("읽던 프로세스가 허용되지 않은 일을 계속 하려 했대요");
            break;
        case Why::status:
            why = ending.amount < 0 ? QString::fromUtf8("읽던 프로세스가 멈췄어요")
                                    : QString::fromUtf8("읽던 프로세스가 멈췄어요(상태 %1)").arg(n);
            break;
        case Why::lines:
            why = QString::fromUtf8("읽던 프로세스가 기록을 너무 많이 남겼어요");
            break;
        case Why::misfit:
            why = QString::fromUtf8("읽던 프로세스가 맞지 않는 화면을 보냈어요");
            break;
        case Why::descriptor:
            why = QString::fromUtf8("읽던 프로세스가 보내면 안 되는 파일 핸들을 보냈어요");
            break;
        case Why::noDecoder:
            why = QString::fromUtf8("읽을 프로세스를 시작하지 못했어요");
            break;
        case Why::replaced:
            why = QString::fromUtf8("파일이 너무 자주 바뀌어 한 장도 읽지 못했어요");
            break;
        case Why::wrongReply:
            why = QString::fromUtf8("읽던 프로세스가 맞지 않는 답을 보냈어요");
            break;
        case Why::shortMessage:
        case Why::longMessage:
            why = QString::fromUtf8("읽던 프로세스가 잘못된 메시지를 보냈어요");
            break;
        case Why::unanswered:
            why = QString::fromUtf8("읽던 프로세스가 답하기 전에 끝났어요");
            break;
        case Why::stalled:
            why = QString::fromUtf8("파일이 있는 폴더가 응답하지 않아요");
            break;
        case Why::gone:
            why = QString::fromUtf8("카메라 연결이 끊겼어요");
            break;
        case Why::emptied:
            why = QString::fromUtf8("폴더의 사진이 없어져 읽을 사진이 없어요");
            break;
        case Why::noPictures:
            why = QString::fromUtf8("폴더에 아직 사진이 없어요");
            break;
        case Why::refused:
            why = QString::fromUtf8("지금 내용으로는 읽을 수 없어 파일이 바뀌면 다시 읽어요");
            break;
        case Why::stopped:
            why = QString::fromUtf8("녹화 파일이 %1초째 더 쓰이지 않아요. 다시 쓰이면 이어서 읽어요").arg(n);
            break;
    }
    return QString::fromUtf8("카메라 파일을 읽지 못했어요. %1: %2")
        .arg(why, platform::plainText(QString::fromStdString(ending.path)));
}

namespace {

// Nothing thrown while reading a frame may end the frame thread (and so the app): the frame
// is dropped instead, and the first such failure logged.
template <typename Fn>
bool guarded(Fn&& fn) {
    try {
        return fn();
    } catch (const std::exception& e) {
        static std::atomic<bool> told{false};
        if (!told.exchange(true)) qWarning("camera: a frame could not be read: %s", e.what());
    } catch (...) {
        static std::atomic<bool> told{false};
        if (!told.exchange(true)) qWarning("camera: a frame could not be read");
    }
    return false;
}

}  // namespace

void Capture::frameLoop(int run) {
    cv::Mat frame;
    while (grabbing_) {
        sleepUntilDue();
        if (!grabbing_) break;
        if (!guarded([&] { return source_->grab(); })) {
            if (!grabbing_) break;
            sourceState_ = Progress::Source::ended;
            grabbing_ = false;
            QMetaObject::invokeMethod(
                this, [this, run] { sourceFailed(run); }, Qt::QueuedConnection);
            break;
        }
        if (!grabbing_) break;
        ++grabbed_;
        const double now = awakeNow();
        // A frame the throttle drops is never decoded.
        if (!due(now)) continue;
        if (!guarded([&] { return source_->retrieve(frame); })) frame.release();
        if (!frame.empty()) ++decoded_;
        guarded([&] {
            processFrame(frame, now);
            return true;
        });
    }
}

bool Capture::due(double now) const { return now - lastFrame_ >= frameInterval(); }

void Capture::sleepUntilDue() {
    // A camera delivers 15 frames a second whatever the interval: the study watch, which
    // reads one every half second, would wake for each only to drop it. The frame thread
    // sleeps instead until a little before the next is due (the camera hands over its newest
    // frame then), unless that is too close to be worth it.
    constexpr double lead = 0.1, least = 0.05;
    std::unique_lock<std::mutex> g(sleepLock_);
    for (;;) {
        const double wait = lastFrame_ + frameInterval() - lead - awakeNow();
        if (!(wait >= least) || !grabbing_) return;
        sleep_.wait_for(g, std::chrono::duration<double>(wait));
    }
}

void Capture::wakeFrameThread() {
    { std::lock_guard<std::mutex> g(sleepLock_); }
    sleep_.notify_all();
}

bool Capture::sourceEnded() {
    lost_ = true;
    Q_EMIT sourceStopped();
    // Any ending the source says keeps it wanted: one whose cause passes by itself is opened
    // again at each try, any other (a file as it is now) reads its file only once it has
    // changed, which the source looks at as it is opened. A try that ends without a word of
    // its own (the source only failed to open) goes on with the tries begun.
    const platform::SourceEnding ending = sourceEnding();
    if (!running_ || (!ending && reopenWait_ <= 0)) return false;
    if (reopenWait_ <= 0)
        qInfo("camera: %s ended; it is opened again while wanted%s", sourceDescription().c_str(),
              ending.passes() ? "" : ", its file read again once it has changed");
    reopenLater();
    return true;
}

void Capture::reopenLater() {
    // A folder that stopped answering, a decoder that could not start yet, a node that went
    // away with a suspend: each try costs a decoder's start or a node's open, so the waits
    // double up to a bound and start over once pictures come. A file set aside as it is (refused,
    // a recording that stopped being written) costs a look at it until it changes: looked at
    // every reopenFirst, so that a file that changes (written again, a new one in its place) is
    // read at once; once read again to no avail, the waits double too.
    const platform::SourceEnding ending = sourceEnding();
    const bool looks = ending && !ending.passes() && !ending.retried;
    reopenWait_ = reopenWait_ <= 0 || looks ? reopenFirst : std::min(reopenWait_ * 2, reopenMost);
    reopen_.cancel();
    QPointer<Capture> self(this);
    reopen_ = scheduler().after(reopenWait_, this, [self] {
        if (!self || !self->running_) return;
        self->reopen_ = {};
        // The session queue is drained before the capture goes.
        self->session_.async([raw = self.data(), run = self->runs_] { raw->sessionStart(run); });
    });
}

void Capture::pictureCame() {
    const bool tried = reopenWait_ > 0;
    reopenWait_ = 0;
    if (!lost_) return;
    lost_ = false;
    if (tried) qInfo("camera: pictures again");
    Q_EMIT sourceBack();
}

void Capture::sourceFailed(int run) {
    // Queued before a stop and a start: the source is the new run's now.
    if (run != runs_) return;
    // The device went away or the file could not be read. An ending the source says why is
    // waited out with the camera still wanted; a failure without one reports "nothing seen"
    // once, then stops so the next start opens the source anew.
    session_.async([this] {
        configured_ = false;
        source_->close();
    });
    if (sourceEnded() || !running_) return;
    deliver(std::nullopt, std::nullopt, std::nullopt);
    stop();
}

void Capture::processFrame(const cv::Mat& frame, double now) {
    if (!due(now)) return;
    if (frame.empty()) return;  // no image: the throttle is not moved
    lastFrame_ = now;

    if (previews_.load() > 0) {
        cv::Mat small;
        const double scale = std::min(1.0, 640.0 / std::max(1, frame.cols));
        cv::resize(frame, small, cv::Size(), scale, scale, cv::INTER_AREA);
        cv::cvtColor(small, small, cv::COLOR_BGR2RGB);
        QImage img(small.data, small.cols, small.rows, int(small.step), QImage::Format_RGB888);
        QImage copy = img.copy();
        QPointer<Capture> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, copy] {
                if (!self || !self->running_) return;
                for (PreviewSink* s : self->sinks_) s->showFrame(copy);
            },
            Qt::QueuedConnection);
    }

    Reading r;
    if (reader_) r = reader_(frame, trackArms(), light(), checkPhone());
    ++read_;
    ++readInAll_;
    std::optional<QImage> glass;
    if (const auto sigma = glassRadius()) glass = makeGlass(frame, *sigma);

    QPointer<Capture> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, m = std::move(r.first), s = std::move(r.second),
         glass = std::move(glass)]() mutable {
            if (!self) return;
            if (self->running_) self->pictureCame();
            if (self) self->deliver(std::move(m), std::move(s), std::move(glass));
        },
        Qt::QueuedConnection);
}

void Capture::deliver(std::optional<Measurement> m, std::optional<SideBody> s,
                      std::optional<QImage> glass) {
    if (!running_) return;
    // Each callback is read just before it is called: an earlier one may clear the others.
    if (onMeasurement) {
        auto cb = onMeasurement;
        cb(std::move(m));
    }
    if (onSide) {
        auto cb = onSide;
        cb(std::move(s));
    }
    if (onGlass) {
        auto cb = onGlass;
        cb(std::move(glass));
    }
}

QImage Capture::makeGlass(const cv::Mat& bgr, double sigma) {
    if (bgr.empty()) return {};
    cv::Mat small, blurred;
    cv::resize(bgr, small, cv::Size(), 0.25, 0.25, cv::INTER_AREA);
    if (small.empty()) return {};
    if (sigma > 0)
        cv::GaussianBlur(small, blurred, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
    else
        blurred = small;
    cv::flip(blurred, blurred, 1);
    cv::cvtColor(blurred, blurred, cv::COLOR_BGR2RGB);
    return QImage(blurred.data, blurred.cols, blurred.rows, int(blurred.step),
                  QImage::Format_RGB888)
        .copy();
}

void Capture::attach(PreviewSink* sink) {
    if (!sink || std::find(sinks_.begin(), sinks_.end(), sink) != sinks_.end()) return;
    sinks_.push_back(sink);
    previews_ = int(sinks_.size());
}

void Capture::detach(PreviewSink* sink) {
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
    previews_ = int(sinks_.size());
}

}  // namespace sv
