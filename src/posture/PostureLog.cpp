#include "posture/PostureLog.h"

#include "platform/files/StoredFile.h"
#include "system/Clock.h"
#include "system/Defaults.h"
#include "system/RecordArray.h"
#include "system/RecordDates.h"
#include "system/RecordFields.h"
#include "system/RecordIdentity.h"
#include "system/StoredKeys.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

namespace sv {

using namespace Qt::Literals::StringLiterals;

namespace {

// The single-precision value as its shortest decimal, so that 1.1f is written as 1.1.
double jsonFloat(float f) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, f);
    double d = f;
    std::from_chars(buf, res.ptr, d);
    return d;
}

std::optional<float> single(std::optional<double> v) {
    if (!v) return std::nullopt;
    const float f = static_cast<float>(*v);
    if (!std::isfinite(f)) return std::nullopt;
    return f;
}

bool finiteNumber(const QJsonValue& v) { return v.isDouble() && std::isfinite(v.toDouble()); }

// Missing or null is absent; a number is kept when it is finite in single precision; any other
// type fails.
bool optionalFloat(const QJsonObject& o, QLatin1StringView key, std::optional<float>& out) {
    const QJsonValue v = o.value(key);
    out.reset();
    if (v.isUndefined() || v.isNull()) return true;
    if (!v.isDouble()) return false;
    out = single(v.toDouble());
    return true;
}

bool requiredFloat(const QJsonObject& o, QLatin1StringView key, float& out) {
    const QJsonValue v = o.value(key);
    if (!finiteNumber(v)) return false;
    const auto f = single(v.toDouble());
    if (!f) return false;
    out = *f;
    return true;
}

std::optional<qint64> integer(const QJsonValue& v) {
    if (!finiteNumber(v)) return std::nullopt;
    const double d = v.toDouble();
    if (d != std::trunc(d) || std::abs(d) > 9.0e15) return std::nullopt;
    return static_cast<qint64>(d);
}

// The list as its stored data, its oldest entries left out beyond maxBytes (then dropped from
// the list too); none when a record has no valid time (then the stored copy stays).
template <typename T>
std::optional<QByteArray> bounded(const char* key, std::vector<T>& list, qsizetype maxBytes,
                                  size_t* dropped) {
    QJsonArray a;
    for (const T& e : list) {
        // Only a stamp that is not finite could fail; then the stored copy stays.
        if (!std::isfinite(e.t)) {
            qWarning("history: not saving \"%s\": a record has no valid time", key);
            return std::nullopt;
        }
        a.append(e.toJson());
    }
    records::Fitted fitted = records::fit(std::move(a), maxBytes);
    *dropped = fitted.dropped;
    if (fitted.dropped > 0) list.erase(list.begin(), list.begin() + qsizetype(fitted.dropped));
    return std::move(fitted.data);
}

// A run of plain checks is stored as its first with the times of the rest, each as whole
// milliseconds after the one before ("more"), at most a day apart and this many to a record.
constexpr qint64 kRunGapMs = 86400000;
constexpr size_t kRunMost = 1000;

// A moment kept to the millisecond, as every copy of the settings names it
// (records::wholeMillisecond).
double wholeMs(double t) { return records::keptToMillisecond(t); }
// The millisecond of a moment kept to it exactly; none for any other.
std::optional<qint64> msOf(double t) {
    const auto ms = records::wholeMillisecond(t);
    if (!ms || double(*ms) / 1000.0 != t) return std::nullopt;
    return ms;
}

// A check that may stand in a run: no alert, no correction, no issues.
bool plain(const PostureEntry& e) {
    return (e.k == PostureEntry::Kind::good || e.k == PostureEntry::Kind::absent ||
            e.k == PostureEntry::Kind::away) &&
           e.i.empty();
}

// The list as stored elements, each with the number of checks it holds, oldest first. Only
// what reads back exactly joins a run.
struct Stored {
    QJsonArray elements;
    std::vector<size_t> counts;
};
std::optional<Stored> encode(const std::vector<PostureEntry>& list, double thinned) {
    Stored out;
    for (size_t i = 0; i < list.size();) {
        const PostureEntry& head = list[i];
        if (!std::isfinite(head.t)) return std::nullopt;
        QJsonObject o = head.toJson();
        size_t n = 1;
        // Only past the week line: the last week stays one record a check, as every version
        // reads it.
        // A check aging from another moment than its date stands alone.
        const auto headMs =
            plain(head) && !head.vouched && head.t < thinned ? msOf(head.t) : std::nullopt;
        if (headMs) {
            QJsonArray more;
            qint64 last = *headMs;
            while (i + n < list.size() && n < kRunMost) {
                const PostureEntry& e = list[i + n];
                const auto ms =
                    e.k == head.k && plain(e) && !e.m && !e.vouched && e.t < thinned ? msOf(e.t)
                                                                                     : std::nullopt;
                if (!ms || *ms < last || *ms - last > kRunGapMs) break;
                more.append(*ms - last);
                last = *ms;
                ++n;
            }
            if (!more.isEmpty()) o.insert("more", more);
        }
        out.elements.append(o);
        out.counts.push_back(n);
        i += n;
    }
    return out;
}

}  // namespace

// Snapshot --------------------------------------------------------------------------------------

std::optional<Snapshot> Snapshot::of(const Metrics& m) {
    const auto tilt = single(m.headTilt);
    const auto close = single(m.closer);
    if (!tilt || !close) return std::nullopt;
    Snapshot s;
    s.forward = single(m.headForward);
    s.drop = single(m.neckDrop);
    s.nod = single(m.flexion);
    s.shoulder = single(m.shoulderTilt);
    s.tilt = *tilt;
    s.lean = single(m.lean);
    s.close = *close;
    s.dist = single(m.viewDistance);
    return s;
}

std::optional<QJsonObject> Snapshot::toJson() const {
    if (!std::isfinite(tilt) || !std::isfinite(close)) return std::nullopt;
    QJsonObject o;
    const auto put = [&o](const char* key, const std::optional<float>& v) {
        if (v && std::isfinite(*v)) o.insert(key, jsonFloat(*v));
    };
    put("forward", forward);
    put("drop", drop);
    put("nod", nod);
    put("shoulder", shoulder);
    o.insert("tilt", jsonFloat(tilt));
    put("lean", lean);
    o.insert("close", jsonFloat(close));
    put("dist", dist);
    return o;
}

std::optional<Snapshot> Snapshot::fromJson(const QJsonValue& v) {
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    Snapshot s;
    if (!optionalFloat(o, "forward"_L1, s.forward) || !optionalFloat(o, "drop"_L1, s.drop) ||
        !optionalFloat(o, "nod"_L1, s.nod) || !optionalFloat(o, "shoulder"_L1, s.shoulder) ||
        !requiredFloat(o, "tilt"_L1, s.tilt) || !optionalFloat(o, "lean"_L1, s.lean) ||
        !requiredFloat(o, "close"_L1, s.close) || !optionalFloat(o, "dist"_L1, s.dist))
        return std::nullopt;
    return s;
}

// Entries ---------------------------------------------------------------------------------------

QJsonObject PostureEntry::toJson() const {
    QJsonArray issues;
    for (IssueKind kind : i) issues.append(rawValue(kind));
    QJsonObject o{{"t", toReferenceDate(t)}, {"k", static_cast<int>(k)}, {"i", issues}};
    if (m)
        if (auto snap = m->toJson()) o.insert("m", *snap);
    records::putVouched(o, vouched);
    return o;
}

std::optional<PostureEntry> PostureEntry::fromJson(const QJsonValue& v) {
    if (!v.isObject()) return std::nullopt;
    return fromObject(v.toObject());
}

// A year of history is some 20,000 of these at a start: names are looked up as Latin-1, never
// made into texts.
std::optional<PostureEntry> PostureEntry::fromObject(const QJsonObject& o) {
    PostureEntry e;
    const auto t = records::date(o.value("t"_L1));
    if (!t) return std::nullopt;
    e.t = *t;
    const auto k = integer(o.value("k"_L1));
    if (!k || *k < 0 || *k > 4) return std::nullopt;
    e.k = static_cast<Kind>(*k);
    const QJsonValue issues = o.value("i"_L1);
    if (!issues.isArray()) return std::nullopt;
    const QJsonArray list = issues.toArray();
    if (!list.isEmpty()) e.i.reserve(size_t(list.size()));
    for (const QJsonValue& s : list) {
        const auto kind = s.isString() ? issueKindFromRaw(s.toString()) : std::nullopt;
        if (!kind) return std::nullopt;
        e.i.push_back(*kind);
    }
    const QJsonValue m = o.value("m"_L1);
    if (!m.isUndefined() && !m.isNull()) {
        e.m = Snapshot::fromJson(m);
        if (!e.m) return std::nullopt;
    }
    e.vouched = records::vouched(o);
    return e;
}

QJsonObject StretchEntry::toJson() const {
    QJsonObject o{
        {"t", toReferenceDate(t)}, {"ids", QJsonArray::fromStringList(ids)}, {"seconds", seconds}};
    if (accuracy && std::isfinite(*accuracy)) o.insert("accuracy", *accuracy);
    records::putVouched(o, vouched);
    return o;
}

std::optional<StretchEntry> StretchEntry::fromJson(const QJsonValue& v) {
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    StretchEntry e;
    const auto t = records::date(o.value("t"));
    if (!t || !o.value("ids").isArray()) return std::nullopt;
    e.t = *t;
    for (const QJsonValue& id : o.value("ids").toArray()) {
        if (!id.isString()) return std::nullopt;
        e.ids << id.toString();
    }
    const auto seconds = records::count(o.value("seconds"));
    if (!seconds) return std::nullopt;
    e.seconds = *seconds;
    const QJsonValue a = o.value("accuracy");
    if (!a.isUndefined() && !a.isNull()) {
        if (!a.isDouble()) return std::nullopt;
        e.accuracy = records::ratio(a.toDouble());
    }
    e.vouched = records::vouched(o);
    return e;
}

std::optional<std::vector<PostureEntry>> PostureLog::decodeStored(const QJsonValue& v) {
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    std::optional<PostureEntry> head = PostureEntry::fromObject(o);
    if (!head) return std::nullopt;
    const QJsonValue moreValue = o.value("more"_L1);
    if (moreValue.isUndefined()) return std::vector<PostureEntry>{std::move(*head)};
    if (!moreValue.isArray() || !plain(*head)) return std::nullopt;
    const QJsonArray more = moreValue.toArray();
    if (more.size() >= qsizetype(kRunMost)) return std::nullopt;
    head->t = wholeMs(head->t);
    const auto headMs = msOf(head->t);
    if (!headMs) return std::nullopt;
    std::vector<PostureEntry> out;
    out.reserve(size_t(more.size()) + 1);
    out.push_back(*head);
    qint64 ms = *headMs;
    for (const QJsonValue& gap : more) {
        const auto g = integer(gap);
        if (!g || *g < 0 || *g > kRunGapMs) return std::nullopt;
        ms += *g;
        const double t = double(ms) / 1000.0;
        if (!records::plausibleDate(t)) return std::nullopt;
        out.push_back(PostureEntry{t, head->k, {}, std::nullopt});
    }
    return out;
}

// The log ---------------------------------------------------------------------------------------

struct PostureLog::Reading {
    // In: the stored lists as the store held them.
    records::StoredList postures, stretches;
    // Out: the lists, oldest first, with what did not read and what was set aside for its
    // dates (for the store to hear of), and what to write back.
    records::ReadList<std::vector<PostureEntry>> postureRead;
    records::ReadList<StretchEntry> stretchRead;
    std::vector<PostureEntry> entries;
    std::vector<StretchEntry> stretchList;
    double thinnedTo = -INFINITY;
    std::optional<QByteArray> savePostures, saveStretches;
    // The newest record of either list the history vouches for (records::vouchedAmongSorted), and
    // the same with those dated ahead of the clock counted too.
    std::optional<double> newest, witness;
};

void PostureLog::read(Reading& r, double now) {
    const auto runDates = [](const std::vector<PostureEntry>& run) {
        return std::pair{run.front().t, run.back().t};
    };
    r.postureRead = records::readDated<std::vector<PostureEntry>>(
        r.postures, now, &PostureLog::decodeStored, runDates);
    size_t checks = 0;
    for (const auto& run : r.postureRead.records) checks += run.size();
    r.entries.reserve(checks);
    platform::prefault(r.entries.data(), checks * sizeof(PostureEntry));
    for (auto& run : r.postureRead.records)
        r.entries.insert(r.entries.end(), std::make_move_iterator(run.begin()),
                         std::make_move_iterator(run.end()));
    r.postureRead.records.clear();
    const auto byTime = [](const auto& a, const auto& b) { return a.t < b.t; };
    // Kept oldest first: a clock set back meanwhile wrote some out of order (rarely: a list
    // in order is left as it is, not sorted again).
    if (!std::is_sorted(r.entries.begin(), r.entries.end(), byTime))
        std::stable_sort(r.entries.begin(), r.entries.end(), byTime);
    r.stretchRead = records::readDated<StretchEntry>(
        r.stretches, now, [](const QJsonValue& v) { return StretchEntry::fromJson(v); },
        [](const StretchEntry& e) {
            return std::pair{e.t, e.t};
        });
    r.stretchList = std::move(r.stretchRead.records);
    r.stretchRead.records.clear();
    std::stable_sort(r.stretchList.begin(), r.stretchList.end(), byTime);
    // A list an older version let grow past the bounds is bounded as it is read, and written
    // back as it is taken in: the first thing at a start that needs the history.
    // Records set aside for their dates are said once: the list is written without them. A
    // list that was neither thinned nor is larger than its bound is left as it is stored.
    std::vector<double> dates;
    dates.reserve(r.entries.size() + r.stretchList.size());
    for (const PostureEntry& e : r.entries) dates.push_back(e.t);
    for (const StretchEntry& e : r.stretchList) dates.push_back(e.t);
    const std::vector<double> sorted = records::sortedDates(std::move(dates));
    r.witness = records::vouchedAmongSorted(sorted, kKeepSeconds, INFINITY);
    r.newest = records::vouchedAmongSorted(sorted, kKeepSeconds, std::isfinite(now) ? now : INFINITY);
    // Thinned against the same moment the prunes will count from.
    const bool thinned = thin(r.entries, true, r.thinnedTo, std::min(now, r.newest.value_or(now))) ||
                         r.postureRead.datedAside > 0;
    const qsizetype storedBytes = r.postures.data.value_or(QByteArray()).size();
    if (thinned || storedBytes > records::kPostureLogBytes) {
        bool dropped = false;
        QByteArray data = boundPostures(r.entries, r.thinnedTo, &dropped);
        if (thinned || dropped) r.savePostures = std::move(data);
    }
    size_t droppedStretches = 0;
    std::optional<QByteArray> routines = bounded(keys::stretchLog, r.stretchList,
                                                 records::kStretchLogBytes, &droppedStretches);
    if (droppedStretches > 0 || r.stretchRead.datedAside > 0)
        r.saveStretches = routines.value_or(QByteArray());
}

PostureLog::PostureLog(Defaults& defaults, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      defaultsPath_(defaults.path()),
      reading_(std::make_unique<Reading>()) {
    reading_->postures = records::stored(defaults_, keys::postureLog);
    reading_->stretches = records::stored(defaults_, keys::stretchLog);
    // Nothing of the store's or the clock's is touched on the reading thread.
    Reading* r = reading_.get();
    readAt_ = clock().elapsed();
    reader_.reset(QThread::create([r, now = clock().now()] { read(*r, now); }));
    reader_->setObjectName(QStringLiteral("history reader"));
    connect(reader_.get(), &QThread::finished, this, &PostureLog::ready);
    reader_->start();
}

PostureLog::~PostureLog() {
    if (reader_) reader_->wait();
}

void PostureLog::ready() const {
    // Taking in what was read is no change to the history anyone has seen: nothing saw it before.
    if (reading_) const_cast<PostureLog*>(this)->takeReading();
}

void PostureLog::takeReading() {
    reader_->wait();
    reader_.reset();
    const std::unique_ptr<Reading> r = std::move(reading_);
    entries_ = std::move(r->entries);
    stretches_ = std::move(r->stretchList);
    thinnedTo_ = r->thinnedTo;
    agreed_.read(r->newest, readAt_, r->witness);
    ordered_ = true;
    firstFix_.reset();
    // The store hears of what did not read before anything is written back over it.
    records::settle(defaults_, keys::postureLog, std::move(r->postureRead), postureDamaged_);
    records::settle(defaults_, keys::stretchLog, std::move(r->stretchRead), stretchDamaged_);
    if (r->savePostures) savePostures(*r->savePostures);
    if (r->saveStretches) saveStretches(*r->saveStretches);
}

PostureLog& PostureLog::shared() {
    // Earlier instances are kept: someone may still hold them.
    // Held through a pointer that is never freed: the models live as long as the process,
    // and a vector destroyed at exit would leave them unreachable (a leak report) for nothing.
    static auto& made = *new std::vector<PostureLog*>;
    Defaults& current = Defaults::shared();
    // Compared by address and path, never through the old reference, which may be gone.
    if (made.empty() || &made.back()->defaults_ != &current ||
        made.back()->defaultsPath_ != current.path())
        made.push_back(new PostureLog(current));
    return *made.back();
}

void PostureLog::record(PostureEntry::Kind kind, const std::vector<IssueKind>& issues,
                        const std::optional<Metrics>& metrics) {
    ready();
    const double now = clock().now();
    if (!std::isfinite(now)) return;  // no time to stamp it with; it could never be stored
    PostureEntry e{now, kind, issues, std::nullopt};
    if (metrics) e.m = Snapshot::of(*metrics);
    e.vouched = agreed_.behind().value_or(0);
    if (!entries_.empty() && now < entries_.back().t) ordered_ = false;  // the clock went back
    if (firstFix_ && *firstFix_ == entries_.size() && kind != PostureEntry::Kind::corrected)
        firstFix_ = entries_.size() + 1;  // still none
    entries_.push_back(std::move(e));
    agreed_.wrote(now);
    prune();
    const QByteArray data = boundPostures();
    Q_EMIT changed();
    savePostures(data);
}

void PostureLog::recordStretch(const QStringList& ids, qint64 seconds,
                               std::optional<double> accuracy) {
    ready();
    const double now = clock().now();
    if (!std::isfinite(now)) return;
    if (accuracy && !std::isfinite(*accuracy)) accuracy.reset();
    stretches_.push_back({now, ids, seconds, accuracy, agreed_.behind().value_or(0)});
    agreed_.wrote(now);
    prune();
    const QByteArray data = boundStretches();
    Q_EMIT changed();
    saveStretches(data);
}

void PostureLog::prune() {
    // From the moment the history agrees with: a clock set ahead prunes nothing early.
    // A check written by a clock behind the history ages from the moment it vouched for then.
    const double cutoff = agreed_.now() - kKeepSeconds;
    bool spared = false;  // a check dated before the cut stays
    const size_t removed = std::erase_if(entries_, [cutoff, &spared](const PostureEntry& e) {
        const bool gone = records::agesFrom(e.t, e.vouched) < cutoff;
        spared = spared || (!gone && e.t < cutoff);
        return gone;
    });
    if (firstFix_ && removed > 0) {
        // A sorted list loses a prefix; the correction keeps its place after it unless it went.
        if (ordered_ && !spared && *firstFix_ >= removed)
            *firstFix_ -= removed;
        else
            firstFix_.reset();
    }
    std::erase_if(stretches_, [cutoff](const StretchEntry& e) {
        return records::agesFrom(e.t, e.vouched) < cutoff;
    });
    thin();
}

bool PostureLog::thin() { return thin(entries_, ordered_, thinnedTo_, agreed_.now()); }

bool PostureLog::thin(std::vector<PostureEntry>& entries, bool ordered, double& thinnedTo,
                      double now) {
    if (entries.empty()) return false;
    // Against a moment the records agree with (`now` is already one while running): checks
    // written under a clock set far ahead must not thin those that are a week old only by it.
    double newest = entries.back().t;
    if (!ordered)
        for (const PostureEntry& e : entries) newest = std::max(newest, e.t);
    const double line = std::min(now, newest) - kWholeSeconds;
    if (!std::isfinite(line)) return false;
    // An ordered list was thinned up to the last line already: only what has crossed since
    // is looked at, from the start of the slot that line fell in.
    size_t from = 0, to = entries.size();
    if (ordered) {
        const auto at = [&entries](double t) {
            return size_t(
                std::lower_bound(entries.begin(), entries.end(), t,
                                 [](const PostureEntry& e, double v) { return e.t < v; }) -
                entries.begin());
        };
        if (line <= thinnedTo) return false;
        if (std::isfinite(thinnedTo)) from = at(double(slotOf(thinnedTo)) * kThinSlot);
        to = at(line);
    }
    thinnedTo = std::max(thinnedTo, line);
    // Per slot, the check whose measurements are kept: the first judged one that has them.
    std::unordered_map<qint64, size_t> sample;
    bool changed = false;
    for (size_t i = from; i < to; ++i) {
        PostureEntry& e = entries[i];
        // One written by a clock behind keeps its measurements (it ages from a later moment).
        if (!(e.t < line) || e.vouched > 0) continue;
        // A time read back from the file is within a rounding of its millisecond: taken back
        // to it, which changes nothing stored.
        const double ms = wholeMs(e.t);
        if (ms != e.t && std::isfinite(ms)) {
            changed = changed || std::fabs(ms - e.t) > 1e-6;
            e.t = ms;
        }
        if (!e.m) continue;
        if (e.judged() && sample.try_emplace(slotOf(e.t), i).second) continue;
        e.m.reset();
        changed = true;
    }
    return changed;
}

QByteArray PostureLog::boundPostures() {
    bool dropped = false;
    QByteArray data = boundPostures(entries_, thinnedTo_, &dropped);
    if (dropped) firstFix_.reset();
    return data;
}

QByteArray PostureLog::boundPostures(std::vector<PostureEntry>& entries, double thinnedTo,
                                     bool* dropped) {
    *dropped = false;
    std::optional<Stored> stored = encode(entries, thinnedTo);
    if (!stored) {
        // Only a stamp that is not finite could fail; then the stored copy stays.
        qWarning("history: not saving \"%s\": a record has no valid time", keys::postureLog);
        return QByteArray();
    }
    records::Fitted fitted = records::fit(std::move(stored->elements), records::kPostureLogBytes);
    if (fitted.dropped > 0) {
        size_t checks = 0;
        for (size_t i = 0; i < fitted.dropped; ++i) checks += stored->counts[i];
        entries.erase(entries.begin(), entries.begin() + qsizetype(checks));
        *dropped = true;
    }
    return std::move(fitted.data);
}

QByteArray PostureLog::boundStretches() {
    size_t dropped = 0;
    return bounded(keys::stretchLog, stretches_, records::kStretchLogBytes, &dropped)
        .value_or(QByteArray());
}

std::span<const PostureEntry> PostureLog::since(double t) const {
    ready();
    const std::span<const PostureEntry> all(entries_);
    if (!ordered_ || !std::isfinite(t)) return all;
    const auto from = std::lower_bound(entries_.begin(), entries_.end(), t,
                                       [](const PostureEntry& e, double v) { return e.t < v; });
    return all.subspan(size_t(from - entries_.begin()));
}

size_t PostureLog::firstCorrection() const {
    ready();
    if (!firstFix_ || *firstFix_ > entries_.size())
        firstFix_ = size_t(std::find_if(entries_.begin(), entries_.end(),
                                        [](const PostureEntry& e) {
                                            return e.k == PostureEntry::Kind::corrected;
                                        }) -
                           entries_.begin());
    return *firstFix_;
}

void PostureLog::savePostures(const QByteArray& data) {
    // Empty: a record with no valid time, the stored copy stays.
    if (!data.isEmpty()) records::save(defaults_, keys::postureLog, data, postureDamaged_);
}

void PostureLog::saveStretches(const QByteArray& data) {
    if (!data.isEmpty()) records::save(defaults_, keys::stretchLog, data, stretchDamaged_);
}

PostureLog::DaySpan PostureLog::daySpan(double date) const {
    // Found once per question: a date-time in a time zone per entry cost more than the
    // whole rest of a day's tally.
    const QDate d = clock().local(date).date();
    if (!d.isValid()) return {};
    const QTimeZone zone = clock().timeZone();
    return {d.startOfDay(zone).toMSecsSinceEpoch() / 1000.0,
            d.addDays(1).startOfDay(zone).toMSecsSinceEpoch() / 1000.0};
}

PostureLog::Day PostureLog::day(double date) const {
    Day d;
    d.date = clock().startOfDay(date);
    const DaySpan span = daySpan(date);
    for (const PostureEntry& e : since(span.from)) {
        if (!e.judged() || !span.holds(e.t)) continue;
        ++d.checks;
        if (e.k == PostureEntry::Kind::alert)
            ++d.alerts;
        else
            ++d.good;
    }
    return d;
}

std::vector<PostureLog::Day> PostureLog::lastDays(int n) const {
    std::vector<Day> out;
    const QTimeZone zone = clock().timeZone();
    const QDate today = clock().local(clock().now()).date();
    for (int i = n - 1; i >= 0; --i)
        out.push_back(day(today.addDays(-i).startOfDay(zone).toMSecsSinceEpoch() / 1000.0));
    return out;
}

std::vector<std::pair<IssueKind, int>> PostureLog::issueCounts(double days) const {
    const double now = clock().now();
    const double cutoff = now - days * 86400;
    std::map<IssueKind, int> counts;
    // Entries dated ahead of the clock count from their day on.
    for (const PostureEntry& e : since(cutoff))
        if (e.t > cutoff && e.t <= now && e.k == PostureEntry::Kind::alert)
            for (IssueKind k : e.i) ++counts[k];
    std::vector<std::pair<IssueKind, int>> out(counts.begin(), counts.end());
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

std::map<IssueKind, double> PostureLog::issueWeights() const {
    const double now = clock().now();
    const double cutoff = now - 7 * 86400.0;
    const DaySpan today = daySpan(now);
    std::map<IssueKind, double> out;
    for (const PostureEntry& e : since(cutoff)) {
        if (!(e.t > cutoff) || e.t > now ||
            (e.k != PostureEntry::Kind::alert && e.k != PostureEntry::Kind::corrected))
            continue;
        const double w = today.holds(e.t) ? 2.0 : 1.0;
        for (IssueKind k : e.i) out[k] += w;
    }
    return out;
}

std::array<PostureLog::Hour, 24> PostureLog::hourly(double date) const {
    std::array<Hour, 24> out{};
    for (int h = 0; h < 24; ++h) out[h].hour = h;
    const DaySpan span = daySpan(date);
    for (const PostureEntry& e : since(span.from)) {
        if (!e.judged() || !span.holds(e.t)) continue;
        const int h = clock().local(e.t).time().hour();
        if (h < 0 || h > 23) continue;
        if (e.k == PostureEntry::Kind::alert)
            ++out[h].bad;
        else
            ++out[h].good;
    }
    return out;
}

int PostureLog::stretchesToday() const {
    ready();
    const DaySpan today = daySpan(clock().now());
    return static_cast<int>(
        std::count_if(stretches_.begin(), stretches_.end(),
                      [&](const StretchEntry& e) { return today.holds(e.t); }));
}

int PostureLog::alertsLastHour() const {
    const double now = clock().now();
    const double cutoff = now - 3600;
    const std::span<const PostureEntry> recent = since(cutoff);
    return static_cast<int>(std::count_if(recent.begin(), recent.end(), [&](const PostureEntry& e) {
        return e.k == PostureEntry::Kind::alert && e.t > cutoff && e.t <= now;
    }));
}

}  // namespace sv
