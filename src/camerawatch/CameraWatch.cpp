#include "camerawatch/CameraWatch.h"

#include "camerawatch/LogHelper.h"
#include "camerawatch/LogLink.h"
#include "platform/camerawatch/DesktopNames.h"
#include "platform/camerawatch/LogSource.h"
#include "system/Power.h"
#include "system/Store.h"
#include "system/Timing.h"

#include <QDir>
#include <QPointer>
#include <QThread>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace sv {

namespace {

double now() { return clock().now(); }

// Events dated up to the end of today show: one dated further ahead (a clock set back since, or
// not set yet) shows from its day on.
double shownUntil() {
    const QDate today = clock().local(now()).date();
    const QDateTime end = today.addDays(1).startOfDay(clock().timeZone());
    return end.isValid() ? double(end.toMSecsSinceEpoch()) / 1000.0 : now();
}
// Moments that only time a span are taken on the clock that does not step.
double mono() { return clock().elapsed(); }
constexpr double kLongAgo = -std::numeric_limits<double>::infinity();

const QString& checking() {
    static const QString s = u"확인 중"_s;
    return s;
}
const QString& unknown() {
    static const QString s = u"알 수 없음"_s;
    return s;
}

QList<CameraUser> withoutSelf(const QList<CameraUser>& cams) {
    QList<CameraUser> out;
    for (const CameraUser& c : cams)
        if (c.id != LogHelper::ownIdentifier()) out.append(c);
    return out;
}

}  // namespace

CameraWatch::CameraWatch(LogLink* link, CameraDevices* devices, QObject* parent)
    : QObject(parent),
      link_(link),
      deviceSource_(devices),
      selfStoppedAt_(kLongAgo),
      streamStarted_(kLongAgo),
      indicatedAt_(kLongAgo),
      pushLookedAt_(kLongAgo) {
    if (Store::defaults().contains(QString::fromLatin1(keys::watchEvents))) {
        const QByteArray data = Store::watchEvents().value_or(QByteArray());
        if (data.size() > WatchEvents::kReadAsideBytes)
            readAside(data);
        else
            adopt(WatchEvents::decode(data, now()));
    }
    notify_ = Store::notifyCamera();
    // The switch may be written elsewhere (the settings page): follow the stored value.
    connect(&Store::defaults(), &Defaults::changed, this, [this](const QString& key) {
        if (key != QLatin1String(keys::notifyCamera) || Store::notifyCamera() == notify_) return;
        notify_ = Store::notifyCamera();
        signalChange();
    });
    keepSeenMarkPast(now());
    seenOrder_ = Store::seenKeys();
    for (const QString& k : seenOrder_) seenKeys_.insert(k);
    if (link_) {
        link_->attach();
        QPointer<CameraWatch> self(this);
        link_->onIndicator = [self](const IndicatorUpdate& u) {
            if (self) self->indicated(u);
        };
        link_->onStopped = [self] {
            if (self) self->signalChange();
        };
        link_->onStuckChanged = [self] {
            if (!self) return;
            // Answering again, it is asked for what was missed while it was stuck, and for the
            // names of the uses stored meanwhile.
            if (self->link_->available() && !self->sweeping_ && !self->sweepTimer_.isActive())
                self->sweep();
            self->nameLater();
            self->signalChange();
        };
    }
}

void CameraWatch::readAside(const QByteArray& data) {
    // A list grown past its bounds takes a while to read: the main thread goes on meanwhile,
    // and nothing of the list is written until it is in.
    reading_ = true;
    auto read = std::make_shared<WatchEvents::Read>();
    QThread* worker =
        QThread::create([data, read, at = now()] { *read = WatchEvents::decode(data, at); });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &QThread::finished, this, [this, read] {
        reading_ = false;
        if (std::exchange(clearedWhileReading_, false)) read->events.clear();
        adopt(std::move(*read));
        persist();
        signalChange();
    });
    worker->start(QThread::LowPriority);
}

void CameraWatch::adopt(WatchEvents::Read read) {
    if (read.damaged) {
        damaged_ = true;
        // The elements that did not read are kept themselves, not the list cut to a copy's
        // bound; data read only in part is kept whole.
        const QString key = QString::fromLatin1(keys::watchEvents);
        if (read.partial)
            Store::defaults().noteDamaged(key);
        else
            Store::defaults().noteUnreadable(key, read.unread);
        qWarning(read.setAside ? "records: set aside records under \"%s\" dated before 2001"
                               : "records: skipped unreadable records under \"%s\"",
                 keys::watchEvents);
    }
    if (read.trimmed) qWarning("camera watch: stored events past the list's bounds dropped");
    // An event still open when the last run stopped: its end was never seen.
    for (WatchEvent& e : read.events)
        if (e.kind == WatchEvent::Kind::cameraOn && !e.end) e.end = Store::kDistantPast;
    // Events made while the list was read (a camera turned on) stay before it.
    if (events_.empty()) {
        events_ = std::move(read.events);
        return;
    }
    for (WatchEvent& e : read.events)
        if (!find(e.id)) events_.push_back(std::move(e));
}

CameraWatch::CameraWatch(LogLink* link, std::unique_ptr<CameraDevices> devices, QObject* parent)
    : CameraWatch(link, devices.get(), parent) {
    ownedDevices_ = std::move(devices);
}

void CameraWatch::start() {
    if (deviceSource_) {
        QPointer<CameraWatch> self(this);
        deviceSource_->onListChanged = [self] {
            if (self) self->watchDevices();
        };
        deviceSource_->onRunningChanged = [self] {
            if (self) self->evaluate();
        };
    }
    watchDevices();
    sweep();
}

// Events ----------------------------------------------------------------------------------------

WatchEvent* CameraWatch::find(const QString& id) {
    for (WatchEvent& e : events_)
        if (e.id == id) return &e;
    return nullptr;
}

std::vector<WatchEvent> CameraWatch::shown(size_t most) const {
    // The live one always.
    const double until = shownUntil();
    std::vector<WatchEvent> out;
    for (const WatchEvent& e : events_)
        if (e.time < until || e.id == liveEventID_) out.push_back(e);
    std::stable_sort(out.begin(), out.end(),
                     [](const WatchEvent& a, const WatchEvent& b) { return a.time > b.time; });
    if (out.size() > most) out.resize(most);
    return out;
}

std::optional<WatchEvent> CameraWatch::liveEvent() const {
    if (!liveEventID_) return std::nullopt;
    for (const WatchEvent& e : events_)
        if (e.id == *liveEventID_) return e;
    return std::nullopt;
}

void CameraWatch::signalChange() {
    Q_EMIT changed();
    if (onChange) onChange();
}

void CameraWatch::persist() {
    // Kept in memory too, so that a flood of keys does not grow the process: twice what is stored.
    if (seenOrder_.size() > 2 * WatchEvents::kSeenKeysCap) {
        const qsizetype drop = seenOrder_.size() - WatchEvents::kSeenKeysCap;
        for (qsizetype i = 0; i < drop; ++i) seenKeys_.remove(seenOrder_[i]);
        seenOrder_.remove(0, drop);
    }
    // While a long stored list is read nothing is written: each write would write it whole.
    if (reading_) return;
    size_t recordsLeft = 0;
    events_ = WatchEvents::save(events_, damaged_, &recordsLeft);
    damaged_ = false;
    if (recordsLeft) recordsDropped(recordsLeft);
    // The newest keys are the ones kept.
    Store::setSeenKeys(
        seenOrder_.mid(std::max<qsizetype>(0, seenOrder_.size() - WatchEvents::kSeenKeysCap)));
}

void CameraWatch::setNotify(bool on) {
    Store::setNotifyCamera(on);
    notify_ = on;
    signalChange();
}

void CameraWatch::markSeen() {
    Store::setWatchSeenAt(now());
    signalChange();
}

void CameraWatch::keepSeenMarkPast(double t) {
    // A mark ahead of the clock (set back since the page was opened) would hide every event
    // until the clock caught up with it: it is taken as made just now.
    if (Store::watchSeenAt() > now())
        Store::setWatchSeenAt(std::nextafter(t, -std::numeric_limits<double>::infinity()));
}

void CameraWatch::recordsDropped(size_t n) {
    recordsUnsaid_ += n;
    if (recordsDue_) return;
    const auto sayNow = [this] {
        if (recordsUnsaid_ == 0) return;
        qWarning(
            "camera watch: %zu events from the helper's records left out: the history is full, "
            "and records never take the place of other events",
            recordsUnsaid_);
        recordsUnsaid_ = 0;
        recordsSaidAt_ = mono();
    };
    const double wait = recordsSaidAt_ + kSayEvery - mono();
    if (wait <= 0) {
        sayNow();
        return;
    }
    recordsDue_ = true;
    later(
        wait,
        [this, sayNow] {
            recordsDue_ = false;
            sayNow();
        },
        this);
}

void CameraWatch::clear() {
    std::vector<WatchEvent> kept;
    if (liveEventID_)
        for (const WatchEvent& e : events_)
            if (e.id == *liveEventID_) kept.push_back(e);
    events_ = std::move(kept);
    if (reading_) clearedWhileReading_ = true;
    persist();
    signalChange();
}

int CameraWatch::unseen() const {
    // Never later than now, whatever the clock did since it was made.
    const double seenAt = std::min(Store::watchSeenAt(), now()), until = shownUntil();
    return int(std::count_if(events_.begin(), events_.end(), [seenAt, until](const WatchEvent& e) {
        return e.suspicious.has_value() && e.time > seenAt && e.time < until;
    }));
}

QString CameraWatch::statusLine() const {
    if (const auto live = liveEvent()) return u"지금 다른 앱이 카메라 사용 중 · "_s + live->app;
    const double since = now() - 86400, until = shownUntil();
    qint64 n = 0, m = 0;
    for (const WatchEvent& e : events_) {
        if (!(e.time > since) || !(e.time < until)) continue;
        if (e.kind == WatchEvent::Kind::cameraOn)
            ++n;
        else
            m += e.count;
    }
    return u"지난 하루 다른 앱 · 카메라 켜짐 "_s + QString::number(n) + u"회 · 권한 요청 "_s +
           QString::number(m) + u"건"_s;
}

bool CameraWatch::readsAppNames() const { return link_ && link_->available(); }

bool CameraWatch::helperStopped() const { return link_ && link_->stopped(); }

bool CameraWatch::helperStuck() const { return link_ && link_->stuck(); }

bool CameraWatch::helperResting() const { return link_ && link_->resting(); }

// Pausing and own capture -----------------------------------------------------------------------

void CameraWatch::setPaused(bool paused) {
    paused_ = paused;
    sweepTimer_.cancel();
    if (!paused) {
        QPointer<CameraWatch> self(this);
        sweepTimer_ = mainTimer(
            20,
            [self] {
                if (self) self->sweep();
            },
            this);
    }
}

void CameraWatch::setSelfActive(bool active) {
    if (active == selfActive_) return;
    selfActive_ = active;
    QPointer<CameraWatch> self(this);
    if (active) {
        later(
            8,
            [self] {
                if (!self || !self->selfActive_ || self->streaming_ || !self->readsAppNames())
                    return;
                self->streaming_ = true;
                self->streamStarted_ = mono();
                self->link_->stream(true);
            },
            this);
        return;
    }
    if (streaming_) {
        streaming_ = false;
        if (link_) link_->stream(false);
    }
    selfStoppedAt_ = mono();
    later(
        1.6,
        [self] {
            if (self) self->evaluate();
        },
        this);
}

// Live detection --------------------------------------------------------------------------------

void CameraWatch::watchDevices() {
    devices_ = deviceSource_ ? deviceSource_->list() : std::vector<QString>();
    evaluate();
}

void CameraWatch::evaluate() {
    const bool running = deviceSource_ && !devices_.empty() && deviceSource_->running(devices_);
    // Devices that leave the own use out say another's use whatever the own capture does: one
    // that begins while the own check holds the camera is seen as any other.
    const bool apart = deviceSource_ && deviceSource_->tellsOwnUseApart();
    if (!running) {
        lastIdle_ = mono();
        others_.clear();
    }
    if (!liveEventID_) {
        if (!others_.isEmpty()) {
            cameraTurnedOn(others_);
        } else if (running && (apart || !selfActive_)) {
            if (!apart && mono() - selfStoppedAt_ < 1.5) {
                QPointer<CameraWatch> self(this);
                later(
                    1.6,
                    [self] {
                        if (self) self->evaluate();
                    },
                    this);
                return;
            }
            cameraTurnedOn({});
        }
    } else if (running) {
        if (!apart && streaming_ && others_.isEmpty() && indicatedAt_ > streamStarted_) {
            endLive();
        } else if (const WatchEvent* e = find(*liveEventID_);
                   e && e->app == checking() && !others_.isEmpty()) {
            resolve(*liveEventID_, others_);
        }
    } else {
        endLive();
    }
    signalChange();
}

void CameraWatch::endLive() {
    if (!liveEventID_) return;
    // Its length is timed on the clock that does not step: a wall clock set ahead or back
    // meanwhile changes nothing.
    if (WatchEvent* e = find(*liveEventID_)) e->end = e->time + std::max(0.0, mono() - liveSince_);
    liveEventID_.reset();
    persist();
    // Its span is whole: one not named yet is asked for over all of it.
    nameLater();
}

void CameraWatch::indicated(const IndicatorUpdate& update) {
    indicatedAt_ = mono();
    const QList<CameraUser> users = withoutSelf(update.cams);
    if (users == others_) return;
    others_ = users;
    // Looking costs a scan of every process's open files: a burst of pushes is looked at
    // once, at the end of the interval, with the users pushed last.
    if (pushLookDue_) return;
    const double wait = pushLookedAt_ + kPushLookInterval - mono();
    if (wait <= 0) {
        pushLookedAt_ = mono();
        evaluate();
        return;
    }
    pushLookDue_ = true;
    later(
        wait,
        [this] {
            pushLookDue_ = false;
            pushLookedAt_ = mono();
            evaluate();
        },
        this);
}

void CameraWatch::cameraTurnedOn(const QList<CameraUser>& users) {
    const double t = now();
    keepSeenMarkPast(t);
    liveSince_ = mono();
    std::optional<QString> note;
    if (Power::screenLocked() || Power::sessionLocked())
        note = u"화면이 잠긴 사이 켜졌어요"_s;
    else if (Power::displaysAsleep())
        note = u"화면이 꺼진 사이 켜졌어요"_s;
    else if (Power::idleSeconds() > 120)
        note = u"자리를 비운 사이 켜졌어요"_s;
    WatchEvent e;
    e.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    e.kind = WatchEvent::Kind::cameraOn;
    e.time = t;
    e.app = checking();
    e.suspicious = note;
    events_.insert(events_.begin(), e);
    liveEventID_ = e.id;
    persist();
    if (users.isEmpty()) {
        const double lookback = lastIdle_ ? std::clamp(mono() - *lastIdle_ + 5, 10.0, 60.0) : 60.0;
        QPointer<CameraWatch> self(this);
        const QString id = e.id;
        later(
            0.3,
            [self, id, t, lookback] {
                if (self) self->identify(id, t, lookback, 0);
            },
            this);
    } else {
        resolve(e.id, users);
    }
}

// Naming ----------------------------------------------------------------------------------------

void CameraWatch::identify(const QString& id, double at, double lookback, int tries) {
    QPointer<CameraWatch> self(this);
    if (readsAppNames()) {
        link_->indicator(
            at - 4, now() + 1, [self, id, at, lookback, tries](std::optional<IndicatorUpdate> u) {
                if (!self || !self->find(id)) return;
                const QList<CameraUser> users = u ? withoutSelf(u->cams) : QList<CameraUser>();
                if (users.isEmpty()) {
                    if (tries < 2) {
                        later(
                            0.6,
                            [self, id, at, lookback, tries] {
                                if (self) self->identify(id, at, lookback, tries + 1);
                            },
                            self);
                        return;
                    }
                    if (const WatchEvent* e = self->find(id); e && self->onCameraOn)
                        self->onCameraOn(*e, false);
                    self->attribute(id, at, lookback);
                    return;
                }
                self->others_ = users;
                self->resolve(id, users);
            });
        return;
    }
    if (const WatchEvent* e = find(id); e && onCameraOn) onCameraOn(*e, false);
    attribute(id, at, lookback);
}

void CameraWatch::attribute(const QString& id, double at, double lookback, bool late) {
    if (!readsAppNames()) {
        if (WatchEvent* e = find(id)) e->app = unknown();
        keepUnnamed({id, at, lookback});
        persist();
        signalChange();
        return;
    }
    // Named late, the use's whole span is asked for: a helper busy or slow to start saw its
    // program only after a while, or before it ended.
    double to = at + 2;
    if (const WatchEvent* e = find(id); late && e)
        to = std::max(at, e->end && *e->end > at ? *e->end : now()) + 2;
    QPointer<CameraWatch> self(this);
    link_->query(
        at - lookback, to, true, [self, id, at, lookback, late](QList<CameraRecord> records) {
            if (!self) return;
            // Nothing came because the helper stopped answering meanwhile: named once it does.
            if (records.isEmpty() && !self->readsAppNames()) self->keepUnnamed({id, at, lookback});
            self->merge(records);
            QList<CameraRecord> candidates;
            for (const CameraRecord& r : records)
                if (!r.client) candidates.append(r);
            std::stable_sort(
                candidates.begin(), candidates.end(),
                [](const CameraRecord& a, const CameraRecord& b) { return a.time < b.time; });
            std::optional<CameraRecord> pick;
            for (const CameraRecord& r : candidates)
                if (!r.preflight) pick = r;
            if (!pick && !candidates.isEmpty()) pick = candidates.last();
            WatchEvent* e = self->find(id);
            if (e) {
                if (pick) {
                    e->app = appName(pick->path, pick->identifier);
                    e->path = pick->path;
                } else {
                    QStringList names;
                    QString firstPath;
                    bool first = true;
                    for (const CameraRecord& r : records) {
                        if (!r.client) continue;
                        if (first) firstPath = r.path;
                        first = false;
                        const QString name = appName(r.path, r.identifier);
                        if (!names.contains(name)) names << name;
                    }
                    std::sort(names.begin(), names.end());
                    e->app = names.isEmpty() ? unknown() : names.join(QStringLiteral(", "));
                    e->path = firstPath;
                }
                if (!e->suspicious) e->suspicious = outside(e->path);
                // Its program not seen yet: asked again over the use's whole span once it ends.
                if (e->app == unknown() && (!late || self->liveEventID_ == id))
                    self->keepUnnamed({id, at, lookback});
            }
            const std::optional<WatchEvent> copy = e ? std::optional<WatchEvent>(*e) : std::nullopt;
            self->persist();
            self->signalChange();
            // A use named late was announced when it began.
            if (self && copy && !late && self->onCameraOn) self->onCameraOn(*copy, true);
        });
}

void CameraWatch::keepUnnamed(Unnamed u) {
    // Only a helper that may still answer can name it.
    if (!link_ || !link_->alive()) return;
    for (const Unnamed& kept : unnamed_)
        if (kept.id == u.id) return;
    unnamed_.push_back(std::move(u));
    if (unnamed_.size() > kUnnamedKept) unnamed_.erase(unnamed_.begin());
}

void CameraWatch::nameLater() {
    if (!readsAppNames()) return;
    for (const Unnamed& u : std::exchange(unnamed_, {})) {
        const WatchEvent* e = find(u.id);
        if (e && e->app == unknown()) attribute(u.id, u.at, u.lookback, true);
    }
}

void CameraWatch::resolve(const QString& id, const QList<CameraUser>& users) {
    std::optional<WatchEvent> copy;
    if (WatchEvent* e = find(id)) {
        QStringList names;
        for (const CameraUser& c : users) names << c.name;
        e->app = names.join(QStringLiteral(", "));
        e->path = users.isEmpty() ? QString() : appPath(users.first().id);
        if (!e->suspicious) e->suspicious = outside(e->path);
        copy = *e;
    }
    persist();
    signalChange();
    if (copy && onCameraOn) onCameraOn(*copy, true);
}

QString CameraWatch::appName(const QString& path, const QString& identifier) {
    if (!path.isEmpty()) {
        // An installed application goes by the name its desktop entry gives it.
        if (const auto app = platform::desktopAppForExe(path)) return app->name;
        return platform::lastComponent(path);
    }
    return identifier.isEmpty() ? unknown() : identifier;
}

std::optional<QString> CameraWatch::outside(const QString& path) {
    if (path.isEmpty()) return std::nullopt;
    static const char* const installed[] = {"/usr/", "/opt/", "/snap/", "/app/",
                                            "/var/lib/flatpak/"};
    for (const char* prefix : installed)
        if (path.startsWith(QLatin1String(prefix))) return std::nullopt;
    const QString home = QDir::homePath();
    for (const char* local : {"/.local/share/flatpak/", "/Applications/"})
        if (path.startsWith(home + QLatin1String(local))) return std::nullopt;
    return u"설치 폴더 밖 프로그램"_s;
}

QString CameraWatch::appPath(const QString& id) {
    if (id.startsWith('/')) return id;
    if (const auto app = platform::desktopAppForId(id)) return app->exe;
    return {};
}

// Sweeps ----------------------------------------------------------------------------------------

void CameraWatch::sweep() {
    // With the helper gone nothing can be read: the window stays for a later sweep.
    if (!link_ || !link_->available() || sweeping_ || paused_) return;
    sweeping_ = true;
    const double start = now();
    const double from = std::max(Store::lastSweep().value_or(Store::kDistantPast), start - 7200);
    QPointer<CameraWatch> self(this);
    // A sweep waits for its answer however late: a slow helper still has its records read.
    link_->query(
        from, start, false,
        [self, start](QList<CameraRecord> records) {
            if (!self) return;
            self->sweeping_ = false;
            if (!self->link_->alive()) {
                // Nothing was read: the next sweep covers this window again.
                self->signalChange();
                return;
            }
            Store::setLastSweep(start);
            self->merge(records);
            self->signalChange();
            self->scheduleSweep(Power::onBattery() ? 1800 : 600);
        },
        true);
}

void CameraWatch::scheduleSweep(double seconds) {
    sweepTimer_.cancel();
    if (paused_) return;
    QPointer<CameraWatch> self(this);
    sweepTimer_ = mainTimer(
        seconds,
        [self] {
            if (self) self->sweep();
        },
        this);
}

void CameraWatch::merge(const QList<CameraRecord>& records) {
    keepSeenMarkPast(now());
    for (const CameraRecord& r : records) {
        if (r.client) continue;
        if (seenKeys_.contains(r.key)) continue;
        seenKeys_.insert(r.key);
        seenOrder_.append(r.key);
        const QString app = appName(r.path, r.identifier);
        const double t = r.time;
        if (r.preflight) {
            auto folded = std::find_if(events_.begin(), events_.end(), [&](const WatchEvent& e) {
                return e.kind == WatchEvent::Kind::check && e.app == app &&
                       std::abs(e.time - t) < 600;
            });
            if (folded != events_.end()) {
                ++folded->count;
                continue;
            }
        }
        WatchEvent e;
        e.id = QStringLiteral("r:") + r.key;
        e.kind = r.preflight ? WatchEvent::Kind::check : WatchEvent::Kind::request;
        e.time = t;
        e.app = app;
        e.path = r.actor.value_or(r.path);
        e.allowed = r.allowed;
        e.suspicious = outside(e.path);
        events_.push_back(e);
    }
    const auto newestFirst = [](const WatchEvent& a, const WatchEvent& b) {
        return a.time > b.time;
    };
    // What the answer brought past the room left is left out as the list is written: the
    // other events never give way to records.
    std::stable_sort(events_.begin(), events_.end(), newestFirst);
    persist();
}

}  // namespace sv
