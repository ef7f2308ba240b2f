#include "posture/PostureLog.h"

#include "system/Clock.h"
#include "system/Defaults.h"
#include "system/RecordArray.h"
#include "system/RecordFields.h"
#include "system/StoredKeys.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

namespace sv {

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
bool optionalFloat(const QJsonObject& o, const char* key, std::optional<float>& out) {
    const QJsonValue v = o.value(key);
    out.reset();
    if (v.isUndefined() || v.isNull()) return true;
    if (!v.isDouble()) return false;
    out = single(v.toDouble());
    return true;
}

bool requiredFloat(const QJsonObject& o, const char* key, float& out) {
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
    if (!optionalFloat(o, "forward", s.forward) || !optionalFloat(o, "drop", s.drop) ||
        !optionalFloat(o, "nod", s.nod) || !optionalFloat(o, "shoulder", s.shoulder) ||
        !requiredFloat(o, "tilt", s.tilt) || !optionalFloat(o, "lean", s.lean) ||
        !requiredFloat(o, "close", s.close) || !optionalFloat(o, "dist", s.dist))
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
    return o;
}

std::optional<PostureEntry> PostureEntry::fromJson(const QJsonValue& v) {
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    PostureEntry e;
    const auto t = records::date(o.value("t"));
    if (!t) return std::nullopt;
    e.t = *t;
    const auto k = integer(o.value("k"));
    if (!k || *k < 0 || *k > 4) return std::nullopt;
    e.k = static_cast<Kind>(*k);
    if (!o.value("i").isArray()) return std::nullopt;
    for (const QJsonValue& s : o.value("i").toArray()) {
        const auto kind = s.isString() ? issueKindFromRaw(s.toString()) : std::nullopt;
        if (!kind) return std::nullopt;
        e.i.push_back(*kind);
    }
    const QJsonValue m = o.value("m");
    if (!m.isUndefined() && !m.isNull()) {
        e.m = Snapshot::fromJson(m);
        if (!e.m) return std::nullopt;
    }
    return e;
}

QJsonObject StretchEntry::toJson() const {
    QJsonObject o{
        {"t", toReferenceDate(t)}, {"ids", QJsonArray::fromStringList(ids)}, {"seconds", seconds}};
    if (accuracy && std::isfinite(*accuracy)) o.insert("accuracy", *accuracy);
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
    return e;
}

// The log ---------------------------------------------------------------------------------------

PostureLog::PostureLog(Defaults& defaults, QObject* parent)
    : QObject(parent), defaults_(defaults), defaultsPath_(defaults.path()) {
    entries_ = records::load<PostureEntry>(defaults_, keys::postureLog, postureDamaged_);
    ordered_ = std::is_sorted(entries_.begin(), entries_.end(),
                              [](const PostureEntry& a, const PostureEntry& b) { return a.t < b.t; });
    stretches_ = records::load<StretchEntry>(defaults_, keys::stretchLog, stretchDamaged_);
    // A list an older version let grow past the bounds is bounded now, before anything else
    // writes the file it makes too large.
    const bool thinned = thin();
    const qsizetype before = qsizetype(entries_.size());
    const QByteArray postures = boundPostures();
    if (thinned || qsizetype(entries_.size()) < before) savePostures(postures);
    const qsizetype stretches = qsizetype(stretches_.size());
    const QByteArray routines = boundStretches();
    if (qsizetype(stretches_.size()) < stretches) saveStretches(routines);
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
    const double now = clock().now();
    if (!std::isfinite(now)) return;  // no time to stamp it with; it could never be stored
    PostureEntry e{now, kind, issues, std::nullopt};
    if (metrics) e.m = Snapshot::of(*metrics);
    if (!entries_.empty() && now < entries_.back().t) ordered_ = false;  // the clock went back
    if (firstFix_ && *firstFix_ == entries_.size() && kind != PostureEntry::Kind::corrected)
        firstFix_ = entries_.size() + 1;  // still none
    entries_.push_back(std::move(e));
    prune();
    const QByteArray data = boundPostures();
    Q_EMIT changed();
    savePostures(data);
}

void PostureLog::recordStretch(const QStringList& ids, qint64 seconds,
                               std::optional<double> accuracy) {
    const double now = clock().now();
    if (!std::isfinite(now)) return;
    if (accuracy && !std::isfinite(*accuracy)) accuracy.reset();
    stretches_.push_back({now, ids, seconds, accuracy});
    prune();
    const QByteArray data = boundStretches();
    Q_EMIT changed();
    saveStretches(data);
}

void PostureLog::prune() {
    const double cutoff = clock().now() - kKeepSeconds;
    const size_t removed =
        std::erase_if(entries_, [cutoff](const PostureEntry& e) { return e.t < cutoff; });
    if (firstFix_ && removed > 0) {
        // A sorted list loses a prefix; the correction keeps its place after it unless it went.
        if (ordered_ && *firstFix_ >= removed)
            *firstFix_ -= removed;
        else
            firstFix_.reset();
    }
    std::erase_if(stretches_, [cutoff](const StretchEntry& e) { return e.t < cutoff; });
    thin();
}

bool PostureLog::thin() {
    const double whole = clock().now() - kWholeSeconds;
    if (!std::isfinite(whole)) return false;
    // Per slot the entry kept: the first judged one, else the first.
    std::unordered_map<qint64, size_t> kept;
    std::vector<bool> drop(entries_.size(), false);
    bool any = false;
    const size_t end = ordered_ ? size_t(since(whole).data() - entries_.data()) : entries_.size();
    for (size_t i = 0; i < end; ++i) {
        const PostureEntry& e = entries_[i];
        if (!(e.t < whole)) continue;
        const auto slot = qint64(std::floor(e.t / kThinSlot));
        const auto [it, first] = kept.try_emplace(slot, i);
        if (first) continue;
        if (!entries_[it->second].judged() && e.judged()) {
            drop[it->second] = true;
            it->second = i;
        } else {
            drop[i] = true;
        }
        any = true;
    }
    if (!any) return false;
    size_t to = 0;
    for (size_t from = 0; from < entries_.size(); ++from)
        if (!drop[from]) entries_[to++] = std::move(entries_[from]);
    entries_.resize(to);
    firstFix_.reset();
    return true;
}

QByteArray PostureLog::boundPostures() {
    size_t dropped = 0;
    const auto data = bounded(keys::postureLog, entries_, records::kPostureLogBytes, &dropped);
    if (dropped > 0) firstFix_.reset();
    return data.value_or(QByteArray());
}

QByteArray PostureLog::boundStretches() {
    size_t dropped = 0;
    return bounded(keys::stretchLog, stretches_, records::kStretchLogBytes, &dropped)
        .value_or(QByteArray());
}

std::span<const PostureEntry> PostureLog::since(double t) const {
    const std::span<const PostureEntry> all(entries_);
    if (!ordered_ || !std::isfinite(t)) return all;
    const auto from = std::lower_bound(entries_.begin(), entries_.end(), t,
                                       [](const PostureEntry& e, double v) { return e.t < v; });
    return all.subspan(size_t(from - entries_.begin()));
}

size_t PostureLog::firstCorrection() const {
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
    for (const PostureEntry& e : entries_) {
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
    const double cutoff = clock().now() - days * 86400;
    std::map<IssueKind, int> counts;
    for (const PostureEntry& e : entries_)
        if (e.t > cutoff && e.k == PostureEntry::Kind::alert)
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
    for (const PostureEntry& e : entries_) {
        if (!(e.t > cutoff) ||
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
    for (const PostureEntry& e : entries_) {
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
    const DaySpan today = daySpan(clock().now());
    return static_cast<int>(
        std::count_if(stretches_.begin(), stretches_.end(),
                      [&](const StretchEntry& e) { return today.holds(e.t); }));
}

int PostureLog::alertsLastHour() const {
    const double cutoff = clock().now() - 3600;
    return static_cast<int>(std::count_if(
        entries_.begin(), entries_.end(),
        [&](const PostureEntry& e) { return e.k == PostureEntry::Kind::alert && e.t > cutoff; }));
}

}  // namespace sv
