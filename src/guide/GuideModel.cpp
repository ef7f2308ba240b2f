/*
 * Steps the guide forward and back, and records a posture baseline from live camera measurements.
 * go() changes the step first and then starts or stops the feed to suit it. Learning runs as a
 * timed chain from startLearning() through count() to finishLearning(), with learn_ as the state
 * that decides whether incoming measurements are kept. The resulting baseline leaves through the
 * callbacks in posture_, either directly or after acceptAnyway() when there were concerns.
 */
#include "guide/GuideModel.h"

#include "system/Store.h"
#include "system/Timing.h"
#include "vision/LiveFeed.h"

#include <QPointer>

namespace sv {

const QString GuideModel::failedText =
    QString::fromUtf8("얼굴이 잘 보이지 않았어요. 밝은 곳에서 화면을 보며 다시 해 주세요.");
const QString GuideModel::noShouldersNote = QString::fromUtf8(
    "어깨가 보이지 않아 얼굴로만 살펴봐요. 조금 뒤로 앉아 다시 하면 더 정확해요.");
const QString GuideModel::acceptedNote = QString::fromUtf8(
    "알려 드린 점이 있는 자세로 학습했어요. 나중에 바르게 앉아 다시 학습하면 더 정확해요.");

// Doubles as the end check for next() and back(): from step 5, next() asks for 6, gets nothing and
// finishes; from step 0, back() asks for -1 and stays put.
std::optional<GuideModel::Step> GuideModel::stepFromRaw(int raw) {
    if (raw < 0 || raw > 5) return std::nullopt;
    return Step(raw);
}

namespace {
// The model's hook on the feed; it knows its owner so a model going away unhooks only itself.
struct FeedHook {
    QPointer<GuideModel> model;
    // Compared by address in the destructor, not dereferenced; calls go through the guarded
    // pointer above.
    const GuideModel* owner;
    void operator()(std::optional<Measurement> m) const {
        if (model) model->measured(m);
    }
};
}  // namespace

GuideModel::GuideModel(Step start, LiveFeed& feed, GuidePosture posture, QObject* parent)
    : QObject(parent), step_(start), feed_(feed), posture_(std::move(posture)) {
    feed_.onMeasure = FeedHook{this, this};
}

GuideModel::~GuideModel() {
    // A newer guide on the same feed keeps its hook.
    const auto* hook = feed_.onMeasure.target<FeedHook>();
    if (hook && hook->owner == this) feed_.onMeasure = nullptr;
}

// Empty measurements and those arriving outside a capture are dropped, so frames_ can still be
// empty when finishLearning() reads it.
void GuideModel::measured(const std::optional<Measurement>& m) {
    if (m && learn_.kind == Learn::Kind::capturing) frames_.push_back(*m);
}

void GuideModel::syncCamera() {
    feed_.wantsGlass = true;
    if (usesCamera() && feed_.authorized()) {
        // Moving between two camera steps leaves a running feed alone instead of starting it
        // again.
        if (!feed_.running()) feed_.start(0.1, false);
    } else {
        feed_.stop();
    }
}

void GuideModel::setStep(Step step) {
    const Step from = step_;
    step_ = step;
    Q_EMIT stepChanged(from, step);
    Q_EMIT changed();
}

void GuideModel::setLearn(Learn learn, Anim anim) {
    learn_ = std::move(learn);
    learnAnim_ = anim;
    Q_EMIT changed();
}

void GuideModel::go(Step step) {
    setStep(step);
    syncCamera();
}

void GuideModel::next() {
    const auto to = stepFromRaw(int(step_) + 1);
    if (!to) {
        finish();
        return;
    }
    go(*to);
}

void GuideModel::back() {
    if (const auto to = stepFromRaw(int(step_) - 1)) go(*to);
}

void GuideModel::finish() {
    Store::setGuideDone(true);
    feed_.stop();
    feed_.wantsGlass = false;
    // Comes last, after the feed is released, because the handler may lead to this model being
    // dropped.
    if (close) close();
}

void GuideModel::allowCamera() {
    if (feed_.authorized()) {
        next();
        return;
    }
    // The answer may arrive after the guide has closed, so the callback checks this pointer before
    // touching the model.
    QPointer<GuideModel> self(this);
    feed_.requestAccess([self](bool granted) {
        if (!self) return;
        if (granted) {
            self->cameraNote_.reset();
            self->next();
            return;
        }
        self->cameraNote_ = cameraNoteText(Capture::problem().value_or(Capture::Problem::noAccess));
        Q_EMIT self->changed();
        if (self->openCameraSettings) self->openCameraSettings();
    });
}

QString GuideModel::cameraNoteText(Capture::Problem problem) {
    // On Linux a camera that exists but will not open is nearly always group membership.
    return problem == Capture::Problem::noCamera
               ? QString::fromUtf8("카메라를 찾지 못했어요. 연결한 뒤 다시 눌러 주세요")
               : QString::fromUtf8("카메라를 열 수 없어요. video 그룹에 넣고 다시 로그인해 주세요");
}

void GuideModel::startLearning() {
    // A countdown or a capture under way is never started twice: two tick chains would race.
    if (learn_.kind == Learn::Kind::capturing || learn_.kind == Learn::Kind::countdown) return;
    note_.reset();
    progress_ = 0;
    count(3);
}

// Counts 3, 2, 1, one tick each, and starts capturing at 0. The step is checked on each call, so
// leaving the learn step ends the countdown at the next tick.
void GuideModel::count(int n) {
    if (step_ != Step::learn) {
        setLearn(Learn::idle());
        return;
    }
    if (n != 0) {
        setLearn(Learn::countdown(n), Anim::spring(0.19, 0.6));
        later(
            tick, [this, n] { count(n - 1); }, this);
        return;
    }
    // Old frames go before the state becomes capturing, or a second attempt would mix in the first
    // one's measurements.
    frames_.clear();
    progress_ = 1;
    captureStart_ = clock().elapsed();
    setLearn(Learn::capturing(), Anim::easeInOut(0.13));
    later(
        captureSpan, [this] { finishLearning(); }, this);
}

void GuideModel::finishLearning() {
    if (learn_.kind != Learn::Kind::capturing) return;
    const std::optional<Baseline> learned =
        posture_.learn ? posture_.learn(frames_, feed_.lid()) : std::nullopt;
    if (!learned) {
        progress_ = 0;
        setLearn(Learn::failed(failedText), Anim::standard(1.56));
        return;
    }
    const QStringList concerns =
        posture_.concerns ? posture_.concerns(frames_, *learned) : QStringList();
    if (!concerns.isEmpty()) {
        // Held back rather than adopted: the baseline reaches posture_.adopt only if
        // acceptAnyway() is called.
        pending_ = learned;
        progress_ = 0;
        setLearn(Learn::concern(concerns), Anim::spring(0.23, 0.8));
        return;
    }
    if (posture_.adopt) posture_.adopt(*learned);
    if (learned->hasShoulders())
        note_.reset();
    else
        note_ = noShouldersNote;
    setLearn(Learn::done(), Anim::spring(0.29, 0.65));
}

void GuideModel::acceptAnyway() {
    if (!pending_) return;
    const Baseline taken = *pending_;
    // Cleared so that a repeated call returns early and does not adopt the same baseline twice.
    pending_.reset();
    if (posture_.adopt) posture_.adopt(taken);
    note_ = acceptedNote;
    setLearn(Learn::done(), Anim::spring(0.23, 0.65));
}

}  // namespace sv
