/*
 * Holds one desk record and keeps its report and stored copy in step with it. Edits, drags,
 * animated moves and lid readings go through commit, which checks the record, signals and
 * schedules a save; a change made in the store is taken over directly. A camera run goes from
 * analyze through permission to startCamera, gathers samples in take, and ends in finish, which
 * solves for a new record and animates to it. The host given to appear must be in place before the
 * lid or camera can be used. Delayed callbacks check that the model still exists, and those of a
 * camera run also that the run does.
 */
#include "desk/DeskModel.h"

#include "desk/DeskGeometry.h"
#include "desk/Places.h"
#include "system/Store.h"
#include "system/StoredKeys.h"
#include "vision/Geometry.h"

#include <QPointer>
#include <cmath>

namespace sv {

namespace {
// The same tag must go to hold and release, or the camera hold would not be matched.
const QString kHold = QStringLiteral("desk");
const QString kPermission =
    QStringLiteral("카메라 권한이 필요해요. 시스템 설정에서 솔벨리막의 카메라를 허락해 주세요");
const QString kGiveUp =
    QStringLiteral("얼굴을 찾지 못했어요. 밝은 곳에서 화면을 보며 다시 해 주세요");
const QString kWaiting = QStringLiteral("카메라가 켜지길 기다리고 있어요");

double halfStep(double v) { return std::round(v * 2) / 2; }
}  // namespace

DeskModel::DeskModel(QObject* parent)
    : QObject(parent), key_(DeskSetup::key()), setup_(DeskSetup::saved()), report_(setup_) {
    // The record follows its key, whoever writes it (an earlier run's taken on the settings
    // page); a save of its own reads back as what it holds.
    connect(&Store::defaults(), &Defaults::changed, this, [this](const QString& key) {
        if (key != key_) return;
        const std::optional<DeskSetup> stored = DeskSetup::read(key_);
        if (!stored || *stored == setup_) return;
        // The stored record wins over an edit still waiting to be saved, and since the store
        // already has it, no new save is scheduled.
        saveWork_.cancel();
        setup_ = *stored;
        Q_EMIT setupChanged();
        report_ = DeskReport(setup_);
        Q_EMIT reportChanged();
    });
}

DeskModel::~DeskModel() {
    lidTicker_.cancel();
    watchdog_.cancel();
    saveWork_.cancel();
    commitWork_.cancel();
}

// Record ----------------------------------------------------------------------------------------

void DeskModel::commit(const DeskSetup& s, bool inPlace) {
    // Checked before anything is touched, so a refused record leaves the setup, report and store
    // as they were.
    if (!s.finiteValues()) {
        qWarning("desk: ignored a record with a value that is not a finite number");
        return;
    }
    // With inPlace an unchanged record still emits setupChanged, but the report and the save are
    // skipped. Listeners to setupChanged run before the report is rebuilt and must wait for
    // reportChanged to read the new one.
    const bool changed = !(s == setup_);
    if (!changed && !inPlace) return;
    setup_ = s;
    Q_EMIT setupChanged();
    if (!changed) return;
    report_ = DeskReport(setup_);
    Q_EMIT reportChanged();
    scheduleSave();
}

void DeskModel::setSetup(const DeskSetup& s) { commit(s, false); }

void DeskModel::edit(const std::function<void(DeskSetup&)>& change) {
    // The change works on a copy, so commit can still refuse the result.
    DeskSetup s = setup_;
    change(s);
    commit(s, true);
}

void DeskModel::scheduleSave() {
    // Each change restarts the wait, so a run of quick edits is written once, 0.6 s after the
    // last.
    saveWork_.cancel();
    QPointer<DeskModel> self(this);
    saveWork_ = scheduler().after(0.6, this, [self] {
        if (self) self->saveNow();
    });
}

void DeskModel::saveNow() {
    // A place removed while its page lived leaves no record behind.
    if (key_.startsWith(QLatin1String(keys::deskSetupOfPlace))) {
        // If no Places object exists the check is skipped and the record is saved.
        if (Places* places = Places::existing()) {
            bool known = false;
            for (const Place& p : places->list()) known = known || p.setupKey() == key_;
            if (!known) return;
        }
    }
    DeskSetup::save(setup_, key_);
}

// Animation and drags -----------------------------------------------------------------------------

DeskSetup DeskModel::shown(const DeskSetup& setup, const std::optional<Tween>& tween, bool lidLive,
                           double now) {
    if (!tween) return setup;
    // Cubic ease in and out: a quarter of the time covers 0.0625 of the way, three quarters cover
    // 0.9375. From t = 1 on the target is shown, even if the tween has not been cleared yet.
    const double t = (now - tween->start) / tweenTime;
    double e;
    if (!(t < 1))
        e = 1;
    else if (t < 0.5)
        e = 4 * t * t * t;
    else
        e = 1 - std::pow(2 - 2 * t, 3) / 2;
    DeskSetup r = DeskSetup::lerp(tween->from, tween->to, e);
    // A live lid follows its sensor reading, not the animation.
    if (lidLive) r.lid = setup.lid;
    return r;
}

void DeskModel::setTween(std::optional<Tween> t) {
    tween_ = std::move(t);
    Q_EMIT tweenChanged();
}

void DeskModel::move(const DeskSetup& target) {
    // commit would refuse such a target, but only after the tween towards it had begun.
    if (!target.finiteValues()) return;
    const double now = clock().awake();
    // A move during another starts from the position on screen, so the drawing does not jump.
    const DeskSetup from = tween_ ? shown(setup_, tween_, lidLive_, now) : setup_;
    Tween t(from, target, now);
    const QUuid id = t.id;
    // Set before the setup, so listeners to setupChanged already find the tween and do not draw
    // the target at once.
    setTween(t);
    setSetup(target);
    QPointer<DeskModel> self(this);
    scheduler().after(tweenTime + 0.05, this, [self, id] {
        // The id keeps the timer of an earlier move from ending a later one.
        if (self && self->tween_ && self->tween_->id == id) self->setTween(std::nullopt);
    });
}

void DeskModel::edited() {
    if (tween_) setTween(std::nullopt);
}

void DeskModel::drag(const DeskSetup& s, bool done) {
    edited();
    // A postponed commit must not land after this newer value or after the release.
    commitWork_.cancel();
    if (!done) {
        if (!held_) {
            held_ = true;
            Q_EMIT heldChanged();
        }
        if (!(dragging_ && *dragging_ == s)) {
            dragging_ = s;
            Q_EMIT draggingChanged();
        }
        const double now = clock().awake();
        // dragging_ follows every step, while commits, which rebuild the report, are thinned out.
        // After a commit at 0 s, a step at 0.10 is due at 0.22; a step at 0.20 replaces it, due at
        // 0.32; a step at 0.36 commits at once.
        if (now - committedAt_ < 0.35) {
            QPointer<DeskModel> self(this);
            commitWork_ = scheduler().after(0.12, this, [self] {
                if (!self) return;
                self->committedAt_ = clock().awake();
                if (self->dragging_) self->setSetup(*self->dragging_);
            });
            return;
        }
        committedAt_ = now;
    } else {
        // On release the drag state is cleared first, then the final record is committed without
        // delay.
        if (dragging_) {
            dragging_.reset();
            Q_EMIT draggingChanged();
        }
        if (held_) {
            held_ = false;
            Q_EMIT heldChanged();
        }
    }
    setSetup(s);
}

void DeskModel::releaseGap() {
    edited();
    // With gapKnown empty, solved fits the distance by moving the chair gap again instead of the
    // screen depth.
    edit([](DeskSetup& s) { s.gapKnown.reset(); });
}

// Lid -------------------------------------------------------------------------------------------

void DeskModel::appear(DeskHost host) {
    host_ = std::move(host);
    // Reads once now instead of waiting for the first tick; host_ must already be set.
    readLid();
    lidTicker_.cancel();
    QPointer<DeskModel> self(this);
    lidTicker_ = scheduler().every(1.0 / 15.0, this, [self] {
        if (self) self->readLid();
    });
}

void DeskModel::setLidLive(bool on) {
    if (lidLive_ == on) return;
    lidLive_ = on;
    Q_EMIT lidLiveChanged();
}

void DeskModel::readLid() {
    if (!desk::hasLaptop(setup_.kind) || !host_.alive() || !host_.readLid) {
        setLidLive(false);
        return;
    }
    // One request at a time. The reader has to answer every call, with nullopt if it has no angle,
    // because only gotLid clears the flag. It is set before the call so that an immediate answer
    // can clear it.
    if (lidBusy_) return;
    lidBusy_ = true;
    QPointer<DeskModel> self(this);
    host_.readLid(
        [self](std::optional<double> angle) {
            if (self) self->gotLid(angle);
        },
        this);
}

void DeskModel::gotLid(std::optional<double> angle) {
    lidBusy_ = false;
    // The kind may have changed between request and answer.
    if (!desk::hasLaptop(setup_.kind)) {
        setLidLive(false);
        return;
    }
    // A missing angle, or one of 30 degrees or less, ends live mode and leaves the recorded lid
    // alone.
    if (angle && std::isfinite(*angle) && *angle > 30) {
        setLidLive(true);
        // Whole degrees keep small sensor jitter from editing the record at every tick.
        const double a = std::round(*angle);
        if (setup_.lid != a) edit([a](DeskSetup& s) { s.lid = a; });
        // The dragged copy needs the new angle too, or the postponed commit in drag would restore
        // the old one.
        if (dragging_ && dragging_->lid != a) {
            dragging_->lid = a;
            Q_EMIT draggingChanged();
        }
        return;
    }
    setLidLive(false);
}

void DeskModel::disappear() {
    lidTicker_.cancel();
    cancelAnalysis();
    // Writes now instead of leaving the last edit to the timer.
    saveWork_.cancel();
    saveNow();
}

// Camera analysis -------------------------------------------------------------------------------

void DeskModel::setAnalysis(std::optional<Analysis> a, double response) {
    if (a == analysis_) return;
    analysis_ = std::move(a);
    // Set before the signal, so listeners pick up the spring that belongs to this change.
    analysisAnim_ = Anim::spring(response, 1.0);
    Q_EMIT analysisChanged();
}

void DeskModel::setCovered(bool on, double response) {
    if (covered_ == on) return;
    covered_ = on;
    analysisAnim_ = Anim::spring(response, 1.0);
    Q_EMIT coveredChanged();
}

void DeskModel::analyze() {
    // analysis_ doubles as the running flag. A failed run keeps it set too, so cancelAnalysis has
    // to clear it before another can start.
    if (!host_.alive() || analysis_) return;
    edited();
    setAnalysis(Analysis(), 0.25);
    setCovered(true, 0.25);
    QPointer<DeskModel> self(this);
    const auto answer = [self](bool granted) {
        // The answer may arrive after the run was cancelled.
        if (!self || !self->analysis_) return;
        if (granted) {
            self->startCamera();
        } else {
            Analysis a = *self->analysis_;
            a.failed = kPermission;
            self->setAnalysis(a, 0.21);
        }
    };
    // A host without authorize counts as a refusal.
    if (host_.authorize)
        host_.authorize(answer);
    else
        answer(false);
}

void DeskModel::startCamera() {
    if (!host_.alive()) return;
    if (host_.stopFollow) host_.stopFollow();
    if (host_.hold) host_.hold(kHold);
    cameraOn_ = true;
    // Old samples must go before the feed starts, or they would count towards this run.
    samples_.clear();
    recent_.clear();
    startedAt_ = clock().elapsed();
    QPointer<DeskModel> self(this);
    if (host_.setOnMeasure)
        host_.setOnMeasure([self](std::optional<Measurement> m) {
            if (self) self->take(m);
        });
    if (host_.startFeed) host_.startFeed(0.1, false);
    watchdog_.cancel();
    // take runs only when the feed delivers, so a silent camera needs its own timer to be noticed.
    watchdog_ = scheduler().every(0.5, this, [self] {
        if (self) self->check();
    });
}

void DeskModel::stopCamera() {
    watchdog_.cancel();
    if (!host_.alive()) return;
    // finish, check and cancelAnalysis all come here; the flag lets the hold be released once per
    // start.
    if (!cameraOn_) return;
    cameraOn_ = false;
    if (host_.setOnMeasure) host_.setOnMeasure(nullptr);
    if (host_.stopFeed) host_.stopFeed();
    if (host_.release) host_.release(kHold);
}

void DeskModel::take(const std::optional<Measurement>& m) {
    if (!analysis_ || analysis_->done || analysis_->failed) return;
    // A call without a measurement counts as a frame without a face, but neither far nor turned.
    Frame f{false, false, false};
    if (m) {
        f.face = !m->fromBody;
        // At an image width of 640, eyes less than 35.2 apart count as too far away.
        f.far = distance(m->eyeL, m->eyeR) < 0.055 * m->size.width();
        f.turned = std::abs(m->yaw) > 0.5;
    }
    recent_.push_back(f);
    while (recent_.size() > 8) recent_.pop_front();

    if (m && f.face && !f.far && !f.turned && m->readable()) {
        // Both forms give the screen's lean from vertical: a lid at 110 becomes 20.
        const double pitch = desk::hasLaptop(setup_.kind) ? setup_.lid - 90 : setup_.tilt;
        const Body3D b(*m, std::nullopt, pitch);
        if (std::isfinite(b.eye.y) && std::isfinite(b.eye.z))
            samples_.push_back({b.eye.y, b.eye.z});
    }

    bool moving = false;
    {
        const size_t n = std::min<size_t>(10, samples_.size());
        // Movement is judged from the last 8 to 10 samples by the spread of their middle half, so
        // a single stray value does not count as moving.
        if (n >= 8) {
            std::vector<double> above, ahead;
            for (size_t i = samples_.size() - n; i < samples_.size(); ++i) {
                above.push_back(samples_[i].above);
                ahead.push_back(samples_[i].ahead);
            }
            const auto spread = [](const std::vector<double>& v) {
                return *quantile(v, 0.75) - *quantile(v, 0.25);
            };
            moving = spread(above) > 4 || spread(ahead) > 5;
        }
    }

    Analysis a = *analysis_;
    const double n = double(recent_.size());
    int noFace = 0, far = 0, turned = 0;
    for (const Frame& r : recent_) {
        noFace += r.face ? 0 : 1;
        far += r.far ? 1 : 0;
        turned += r.turned ? 1 : 0;
    }
    // The first matching hint wins. Missing faces need at least five frames, so 3 of 5 is enough;
    // n is at least 1 because a frame was just added.
    if (n >= 5 && noFace / n >= 0.6)
        a.adjust = QStringLiteral("얼굴이 보이게 화면 앞에 앉아 주세요");
    else if (far / n >= 0.5)
        a.adjust = QStringLiteral("조금 더 가까이 앉아 주세요");
    else if (turned / n >= 0.5)
        a.adjust = QStringLiteral("고개를 돌리지 말고 화면을 바라봐 주세요");
    else if (moving)
        a.adjust = QStringLiteral("잠깐만 가만히 있어 주세요");
    else
        a.adjust.reset();

    const size_t c = samples_.size();
    // Progress does not fall back, and it stops at 0.99 when there are enough samples but the
    // sitter is still moving.
    const double cap = (c >= size_t(needed) && moving) ? 0.99 : 1.0;
    a.progress = std::max(a.progress, std::min(double(c) / needed, cap));
    if (c == 0)
        a.step = QStringLiteral("얼굴을 찾고 있어요");
    else if (a.progress < 0.35)
        a.step = QStringLiteral("눈 위치를 재고 있어요");
    else if (a.progress < 0.7)
        a.step = QStringLiteral("화면까지 거리를 재고 있어요");
    else
        a.step = QStringLiteral("앉은 자세를 살피고 있어요");

    if (c >= size_t(needed) && !moving) {
        finish(a);
        return;
    }
    // Reached with many samples only while movement delays the finish. The limit must not drop
    // below needed, or the count could stall short of it.
    if (samples_.size() > 60) samples_.erase(samples_.begin(), samples_.end() - 60);
    setAnalysis(a, 0.19);
}

void DeskModel::check() {
    if (!analysis_ || analysis_->done || analysis_->failed) return;
    const double elapsed = clock().elapsed() - startedAt_;
    Analysis a = *analysis_;
    // The camera is stopped here, but the failed analysis stays up until cancelAnalysis removes
    // it.
    if (elapsed > 40) {
        stopCamera();
        a.failed = kGiveUp;
    } else if (recent_.empty() && elapsed > 3) {
        a.adjust = kWaiting;
    }
    setAnalysis(a, 0.21);
}

void DeskModel::finish(Analysis a) {
    stopCamera();
    const size_t n = std::min<size_t>(20, samples_.size());
    std::vector<double> aboveList, aheadList;
    for (size_t i = samples_.size() - n; i < samples_.size(); ++i) {
        aboveList.push_back(samples_[i].above);
        aheadList.push_back(samples_[i].ahead);
    }
    const double above = median(aboveList).value_or(0);
    const double ahead = median(aheadList).value_or(0);

    // The upright eye height comes from the baseline if its lid is within 8 degrees of the current
    // one, since the camera moves with the lid; otherwise from an earlier fit; otherwise the
    // measured posture counts as upright. It is at least above, so the slump cannot be negative:
    // above 20 with a baseline of 24 gives 4.
    double upright = above;
    const std::optional<Baseline> base =
        host_.alive() && host_.baseline ? host_.baseline() : std::nullopt;
    if (base &&
        (!desk::hasLaptop(setup_.kind) || std::abs(base->lid.value_or(0) - setup_.lid) <= 8)) {
        upright = std::max(above, base->eyeHeight);
    } else if (setup_.sitFit) {
        const DeskGeometry g(setup_.upright());
        upright = std::max(above, g.eye.y - g.camera.y);
    }
    DeskSetup s = solved(setup_, above, upright, ahead);
    s.analyzedAt = clock().now();
    s.eyeAbove = std::round(above);
    s.eyeAhead = std::round(ahead);

    a.progress = 1;
    a.step = QStringLiteral("다 됐어요");
    a.adjust.reset();
    a.done = true;
    setAnalysis(a, 0.21);
    QPointer<DeskModel> self(this);
    scheduler().after(0.65, this, [self, s] {
        // The finished state shows for 0.65 s first; a cancel during that time discards the solved
        // record.
        if (!self || !self->analysis_ || !self->analysis_->done) return;
        self->setAnalysis(std::nullopt, 0.25);
        self->setCovered(false, 0.25);
        self->move(s);
    });
}

void DeskModel::cancelAnalysis() {
    stopCamera();
    if (analysis_) {
        setAnalysis(std::nullopt, 0.25);
        setCovered(false, 0.25);
    }
}

DeskSetup DeskModel::solved(const DeskSetup& setup, double above, double upright, double ahead) {
    DeskSetup r = setup;
    const DeskKind k = r.kind;
    const bool laptopDistance =
        k == DeskKind::laptop || k == DeskKind::laptopStand || k == DeskKind::cafe;
    // Height and distance affect each other through the lean of the trunk, so both are corrected
    // again in each pass.
    for (int pass = 0; pass < 5; ++pass) {
        if (k != DeskKind::standing) {
            const DeskGeometry g(r.upright());
            const double d = g.eye.y - g.camera.y;
            // Adds the remaining height error to the fit: a wanted 22 against a modelled 25 lowers
            // it by 3.
            r.sitFit = clamp(upright + r.sitFit.value_or(0) - d, -15, 10);
            r.slump = clamp(upright - above, 0, 12);
            // A sofa has no distance to solve, because its laptop is placed from the knee.
            if (k == DeskKind::sofa) continue;
        } else {
            const DeskGeometry g(r);
            // A positive e means the camera is too high in the model, so the stand comes down if
            // the desk height is known, otherwise the desk does.
            const double e = above - (g.eye.y - g.camera.y);
            if (r.deskKnown == true)
                r.stand = clamp(r.stand - e, 0, 45);
            else
                r.desk = clamp(r.desk - e, 70, 130);
        }
        const DeskGeometry g(r);
        const double dz = ahead - (g.camera.x - g.eye.x);
        if (r.gapKnown == true) {
            r.depth = laptopDistance ? clamp(r.depth + dz, 20, 75) : clamp(r.depth + dz, 30, 95);
        } else {
            // The gap cannot go below 0, so laptop kinds take the rest from the depth: gap 3 with
            // dz -8 gives gap 0 and depth 60 becomes 55.
            const double g2 = r.gap + dz;
            r.gap = clamp(g2, 0, 45);
            if (g2 < 0 && laptopDistance) r.depth = clamp(r.depth + g2, 20, 75);
        }
    }
    // Rounded only after the last pass, so rounding errors do not feed back into the fit.
    r.seat = std::round(r.seat);
    r.gap = std::round(r.gap);
    r.desk = std::round(r.desk);
    r.depth = std::round(r.depth);
    r.stand = std::round(r.stand);
    if (r.sitFit) r.sitFit = halfStep(*r.sitFit);
    if (r.slump) {
        // A slump under 1 cm is dropped; 2.3 becomes 2.5.
        if (*r.slump < 1)
            r.slump.reset();
        else
            r.slump = halfStep(*r.slump);
    }
    return r;
}

}  // namespace sv
