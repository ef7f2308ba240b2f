#include "system/RecordMerge.h"

#include "system/LocalDays.h"
#include "system/RecordIdentity.h"
#include "system/StoredJson.h"
#include "system/StoredKeys.h"

#include <QCryptographicHash>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>

#include <algorithm>
#include <array>
#include <cmath>

namespace sv::records {

namespace {

double number(const QJsonValue& record, const char* member) {
    const QJsonValue v = record.toObject().value(QLatin1StringView(member));
    return v.isDouble() && std::isfinite(v.toDouble()) ? v.toDouble() : NAN;
}

// A stored date as a name: to the millisecond, as the history keeps its times.
std::optional<QString> dateName(const QJsonValue& record, const char* member) {
    const auto ms = storedMillisecond(number(record, member));
    if (!ms) return std::nullopt;
    return timeName(*ms);
}

std::optional<QString> textName(const QJsonValue& record, const char* member) {
    const QJsonValue v = record.toObject().value(QLatin1StringView(member));
    if (!v.isString() || v.toString().isEmpty()) return std::nullopt;
    return v.toString();
}

QJsonValue fileOnes(const QJsonValue& file, const QJsonValue&) { return file; }

// A check: its time and kind. Of the two, the one that kept its measurements.
std::optional<QString> checkName(const QJsonValue& record) {
    const auto ms = storedMillisecond(number(record, "t"));
    const double kind = number(record, "k");
    if (!ms || !std::isfinite(kind)) return std::nullopt;
    return timeName(*ms, QString::number(qint64(kind)));
}

QJsonValue measured(const QJsonValue& file, const QJsonValue& copy) {
    const bool fileHas = file.toObject().contains(QLatin1StringView("m"));
    const bool copyHas = copy.toObject().contains(QLatin1StringView("m"));
    return !fileHas && copyHas ? copy : file;
}

// A run of plain checks stored as its first with the times of the rest ("more": milliseconds
// after the one before), as its checks.
std::vector<QJsonValue> checksOf(const QJsonValue& record) {
    QJsonObject head = record.toObject();
    const QJsonValue more = head.take(QLatin1StringView("more"));
    const double t = number(head, "t");
    const auto headMs = storedMillisecond(t);
    if (!more.isArray() || !headMs) return {record};
    std::vector<QJsonValue> out{head};
    QJsonObject plain = head;
    plain.remove(QLatin1StringView("m"));
    double ms = double(*headMs);
    for (const QJsonValue& step : more.toArray()) {
        if (!step.isDouble() || !(step.toDouble() >= 0)) return {record};
        ms += step.toDouble();
        plain.insert(QLatin1StringView("t"), ms / 1000.0);
        out.push_back(plain);
    }
    return out;
}

// A span of a work day is known by its start to the millisecond: the same span written again by
// another writer (a last digit apart) or grown since (today's, still open) is one span, taken
// at its longest.
std::optional<qint64> spanStart(const QJsonValue& span) {
    return storedMillisecond(number(span, "start"));
}

// A work day: each span once, the longer of two of one start; the tallies the larger of the two.
QJsonValue bothDays(const QJsonValue& file, const QJsonValue& copy) {
    QJsonObject day = file.toObject();
    const QJsonObject other = copy.toObject();
    const QJsonArray mine = day.value(QLatin1StringView("spans")).toArray();
    std::vector<QJsonValue> spans(mine.begin(), mine.end());
    QHash<qint64, size_t> starts;
    for (size_t i = 0; i < spans.size(); ++i)
        if (const auto at = spanStart(spans[i])) starts.insert(*at, i);
    for (const QJsonValue& span : other.value(QLatin1StringView("spans")).toArray()) {
        const auto at = spanStart(span);
        if (!at) {
            if (!mine.contains(span)) spans.push_back(span);
            continue;
        }
        auto there = starts.constFind(*at);
        // Written a last digit apart across a millisecond: the same span.
        if (there == starts.cend()) there = starts.constFind(*at - 1);
        if (there == starts.cend()) there = starts.constFind(*at + 1);
        if (there != starts.cend()) {
            if (number(span, "end") > number(spans[*there], "end")) spans[*there] = span;
            continue;
        }
        starts.insert(*at, spans.size());
        spans.push_back(span);
    }
    std::stable_sort(spans.begin(), spans.end(), [](const QJsonValue& a, const QJsonValue& b) {
        return number(a, "start") < number(b, "start");
    });
    QJsonArray sorted;
    for (const QJsonValue& span : spans) sorted.append(span);
    day.insert(QLatin1StringView("spans"), sorted);
    for (const char* tally : {"eyeBreaks", "breathes", "stands", "vouched"}) {
        const double mine = number(day, tally), theirs = number(other, tally);
        if (std::isfinite(theirs) && !(mine >= theirs))
            day.insert(QLatin1StringView(tally), other.value(QLatin1StringView(tally)));
    }
    return day;
}

// A work day is named by its calendar date, not its midnight: a day begun in another zone is
// the same day as the copy's.
std::optional<QString> workDayName(const QJsonValue& record) {
    const QDate date = days::keyedOn(number(record, "day"), days::zone(record.toObject()));
    if (!date.isValid()) return std::nullopt;
    return date.toString(Qt::ISODate);
}

// A day's span as a part of its day: the day's name and the span's start to the millisecond.
QString spanName(const QString& day, qint64 startMs) {
    return day + QLatin1Char('/') + QString::number(startMs);
}

QStringList daySpans(const QJsonValue& day) {
    QStringList out;
    const auto name = workDayName(day);
    if (!name) return out;
    for (const QJsonValue& span : day.toObject().value(QLatin1StringView("spans")).toArray())
        if (const auto at = spanStart(span)) out << spanName(*name, *at);
    return out;
}

// The copy's day with the spans the file's day holds (a start a last digit apart too) and those
// the run added; spans that do not read stay.
QJsonValue ownSpans(const QJsonValue& copy, const QJsonValue* file, const QSet<QString>& added) {
    const auto name = workDayName(copy);
    QSet<qint64> held;
    if (file)
        for (const QJsonValue& span : file->toObject().value(QLatin1StringView("spans")).toArray())
            if (const auto at = spanStart(span)) held.insert(*at);
    QJsonObject day = copy.toObject();
    QJsonArray kept;
    for (const QJsonValue& span : day.value(QLatin1StringView("spans")).toArray()) {
        const auto at = spanStart(span);
        bool keep = !at || !name;
        for (qint64 d = -1; !keep && d <= 1; ++d)
            keep = held.contains(*at + d) || added.contains(spanName(*name, *at + d));
        if (keep) kept.append(span);
    }
    day.insert(QLatin1StringView("spans"), kept);
    return day;
}

// A focus record: the one that ran longer (a session the run went on with).
QJsonValue longerRecord(const QJsonValue& file, const QJsonValue& copy) {
    return number(copy, "end") > number(file, "end") ? copy : file;
}

// A camera event: the one that saw its end, else the one that counted more.
QJsonValue laterEvent(const QJsonValue& file, const QJsonValue& copy) {
    const bool fileEnded = file.toObject().contains(QLatin1StringView("end"));
    const bool copyEnded = copy.toObject().contains(QLatin1StringView("end"));
    if (fileEnded != copyEnded) return copyEnded ? copy : file;
    return number(copy, "count") > number(file, "count") ? copy : file;
}

// A day of the mascot's ledger: the more points of the two.
QJsonValue morePoints(const QJsonValue& file, const QJsonValue& copy) {
    return copy.toDouble() > file.toDouble() ? copy : file;
}

const std::array<MergeAdapter, 6> kLists{{
    {keys::postureLog, MergeAdapter::Form::dataList, checkName,
     [](const QJsonValue& r) { return number(r, "t"); }, measured, checksOf, false, false, true,
     30 * 86400.0, false, {}, {}},
    {keys::stretchLog,
     MergeAdapter::Form::dataList,
     [](const QJsonValue& r) { return dateName(r, "t"); },
     [](const QJsonValue& r) { return number(r, "t"); },
     fileOnes,
     {},
     false,
     true,
     true,
     30 * 86400.0,
     false,
     {},
     {}},
    {keys::workDays,
     MergeAdapter::Form::dataList,
     workDayName,
     [](const QJsonValue& r) { return number(r, "day"); },
     bothDays,
     {},
     true,
     true,
     false,
     30 * 86400.0,
     false,
     daySpans,
     ownSpans},
    {keys::focusRecords,
     MergeAdapter::Form::dataList,
     [](const QJsonValue& r) { return textName(r, "id"); },
     [](const QJsonValue& r) { return number(r, "start"); },
     longerRecord,
     {},
     true,
     true,
     false,
     120 * 86400.0,
     false,
     {},
     {}},
    {keys::watchEvents,
     MergeAdapter::Form::dataList,
     [](const QJsonValue& r) { return textName(r, "id"); },
     [](const QJsonValue& r) { return number(r, "time"); },
     laterEvent,
     {},
     true,
     true,
     false,
     0,
     true,
     {},
     {}},
    {keys::pomiroDays, MergeAdapter::Form::dictionary, {}, {}, morePoints, {}, true, true, false, 0, false, {}, {}},
}};

// A stored list's elements: an empty list for none; nothing for a value of another kind.
std::optional<QJsonArray> elements(const QVariant& v) {
    if (!v.isValid()) return QJsonArray();
    if (v.metaType().id() != QMetaType::QByteArray) return std::nullopt;
    const json::Stored read = json::read(v.toByteArray());
    if (!read.doc.isArray()) return std::nullopt;
    return read.doc.array();
}

// What tells one version of a record from another: a digest of its stored form.
QString printOf(const QJsonValue& record) {
    const QByteArray form = QJsonDocument(QJsonArray{record}).toJson(QJsonDocument::Compact);
    return QString::fromLatin1(
        QCryptographicHash::hash(form, QCryptographicHash::Sha1).left(9).toBase64());
}

bool isMap(const QVariant& v) { return v.metaType().id() == QMetaType::QVariantMap; }

// Whether the run removed the record named `id` (whose version the file holds is `record`):
// counted in `m`, or noted as changed since.
bool removedByRun(const MergeAdapter& list, const Removed* removed, const QString& id,
                  const QJsonValue& record, Merged& m) {
    QString was;
    if (!removed) return false;
    if (const auto it = removed->constFind(id); it != removed->cend())
        was = it.value();
    else if (!list.timeNamed || !holdsName(*removed, id, &was))
        return false;
    if (!list.changes || was.isEmpty() || was == printOf(record)) return true;
    if (!m.keptChanged.contains(id)) m.keptChanged << id;
    return false;
}

std::optional<Merged> mergeDictionary(const MergeAdapter& list, const QVariant& file,
                                      const QVariant& copy, const QSet<QString>* added,
                                      const Removed* removed) {
    // A ledger the run cleared is no value in its copy.
    if ((copy.isValid() && !isMap(copy)) || (file.isValid() && !isMap(file))) return std::nullopt;
    QVariantMap out = file.toMap();
    Merged m;
    bool changed = false;
    if (removed)
        for (auto it = out.begin(); it != out.end();) {
            if (removedByRun(list, removed, it.key(), QJsonValue::fromVariant(it.value()), m)) {
                it = out.erase(it);
                ++m.removed;
                changed = true;
            } else {
                ++it;
            }
        }
    const QVariantMap theirs = copy.toMap();
    for (auto it = theirs.cbegin(); it != theirs.cend(); ++it) {
        const auto mine = out.constFind(it.key());
        if (mine == out.cend()) {
            if (added && !added->contains(it.key())) continue;
            out.insert(it.key(), it.value());
            ++m.added;
            changed = true;
            continue;
        }
        const QJsonValue one = list.combine(QJsonValue::fromVariant(*mine),
                                            QJsonValue::fromVariant(it.value()));
        if (one != QJsonValue::fromVariant(*mine)) {
            out.insert(it.key(), it.value());
            ++m.added;
            changed = true;
        }
    }
    if (!changed && m.keptChanged.isEmpty()) return std::nullopt;
    m.value = out;
    return m;
}

std::vector<QJsonValue> recordsOf(const MergeAdapter& list, const QJsonValue& e) {
    return list.expand ? list.expand(e) : std::vector<QJsonValue>{e};
}

}  // namespace

std::span<const MergeAdapter> mergedLists() { return kLists; }

const MergeAdapter* mergedList(const QString& key) {
    for (const MergeAdapter& list : kLists)
        if (key == QLatin1StringView(list.key)) return &list;
    return nullptr;
}

QJsonArray unreadable(const MergeAdapter& list, const QVariant& value) {
    QJsonArray out;
    if (list.form == MergeAdapter::Form::dictionary) return out;
    const std::optional<QJsonArray> stored = elements(value);
    if (!stored) return out;
    for (const QJsonValue& e : *stored)
        for (const QJsonValue& r : recordsOf(list, e))
            if (!list.id(r) || !std::isfinite(list.date(r))) {
                out.append(e);
                break;
            }
    return out;
}

QSet<QString> names(const MergeAdapter& list, const QVariant& value) {
    QSet<QString> out;
    const Removed printed = printedNames(list, value);
    for (auto it = printed.cbegin(); it != printed.cend(); ++it) out.insert(it.key());
    return out;
}

Removed printedNames(const MergeAdapter& list, const QVariant& value) {
    Removed out;
    const auto note = [&](const QString& id, const QJsonValue& r) {
        // A name held twice (two days of one date) is printed by its first.
        if (!out.contains(id)) out.insert(id, list.changes ? printOf(r) : QString());
    };
    if (list.form == MergeAdapter::Form::dictionary) {
        const QVariantMap days = value.toMap();
        for (auto it = days.cbegin(); it != days.cend(); ++it)
            note(it.key(), QJsonValue::fromVariant(it.value()));
        return out;
    }
    const std::optional<QJsonArray> stored = elements(value);
    if (!stored) return out;
    for (const QJsonValue& e : *stored)
        for (const QJsonValue& r : recordsOf(list, e))
            if (const auto id = list.id(r)) {
                note(*id, r);
                if (list.parts)
                    for (const QString& part : list.parts(r)) note(part, QJsonValue());
            }
    return out;
}

bool holdsName(const QSet<QString>& names, const QString& name) {
    if (names.contains(name)) return true;
    const auto near = neighbourNames(name);
    return near && (names.contains(near->first) || names.contains(near->second));
}

bool holdsName(const Removed& names, const QString& name, QString* print) {
    auto it = names.constFind(name);
    if (it == names.cend())
        if (const auto near = neighbourNames(name)) {
            it = names.constFind(near->first);
            if (it == names.cend()) it = names.constFind(near->second);
        }
    if (it == names.cend()) return false;
    if (print) *print = it.value();
    return true;
}

bool readsAsList(const MergeAdapter& list, const QVariant& value) {
    if (!value.isValid()) return true;
    if (list.form == MergeAdapter::Form::dictionary) return isMap(value);
    return elements(value).has_value();
}

std::optional<Merged> merge(const MergeAdapter& list, const QVariant& file, const QVariant& copy,
                            const QSet<QString>* added, const Removed* removed) {
    if (list.form == MergeAdapter::Form::dictionary)
        return mergeDictionary(list, file, copy, added, removed);
    const std::optional<QJsonArray> mine = elements(file), theirs = elements(copy);
    if (!mine || !theirs) return std::nullopt;
    if (removed && removed->isEmpty()) removed = nullptr;
    struct Record {
        double date;
        QJsonValue value;
    };
    // The file's elements stay as they are stored (a run of checks stays one element); each
    // record they hold is known by its name, with the element it stands in and whether it is the
    // element's only record (the only kind a record of the copy may stand in for).
    struct Place {
        size_t element;
        bool alone;
    };
    std::vector<Record> out;
    // A name the file holds more than once (two work days of one date, a trip across the date
    // line) keeps each: in file order.
    QHash<QString, std::vector<Place>> named;
    Merged m;
    // What the run's list was newest at: a removal of a record older than its owner keeps
    // one before that is its aging out.
    double newest = -INFINITY, oldest = INFINITY;
    if (list.keptFor > 0 || list.keptNewest)
        for (const QJsonValue& e : *theirs)
            for (const QJsonValue& r : recordsOf(list, e))
                if (const double at = list.date(r); std::isfinite(at)) {
                    newest = std::max(newest, at);
                    oldest = std::min(oldest, at);
                }
    bool changed = false;
    const auto keep = [&](const QJsonValue& e, const std::vector<QJsonValue>& records) {
        // A record whose date does not read stays beside the one before it.
        double at = list.date(e);
        if (!std::isfinite(at)) at = out.empty() ? -INFINITY : out.back().date;
        for (const QJsonValue& r : records)
            if (const auto id = list.id(r)) named[*id].push_back({out.size(), records.size() == 1});
        out.push_back({at, e});
    };
    for (const QJsonValue& e : *mine) {
        std::vector<QJsonValue> records = recordsOf(list, e);
        // What the run removed goes where the file holds it as the run started from it; the
        // rest of a run of checks stays, each check on its own.
        if (removed) {
            const size_t before = records.size();
            std::erase_if(records, [&](const QJsonValue& r) {
                const auto id = list.id(r);
                const double at = list.date(r);
                if (!id || !std::isfinite(at) || !removedByRun(list, removed, *id, r, m))
                    return false;
                if ((list.keptFor > 0 && at < newest - list.keptFor) ||
                    (list.keptNewest && std::isfinite(oldest) && at < oldest))
                    ++m.aged;
                return true;
            });
            if (records.size() != before) {
                m.removed += int(before - records.size());
                changed = true;
                for (const QJsonValue& r : records) keep(r, {r});
                continue;
            }
        }
        keep(e, records);
    }
    // The place a name the file holds stands in, a time written a last digit apart across a
    // millisecond too.
    const auto findName = [&](const QString& id) {
        auto there = named.find(id);
        if (there == named.end() && list.timeNamed)
            if (const auto near = neighbourNames(id)) {
                there = named.find(near->first);
                if (there == named.end()) there = named.find(near->second);
            }
        return there;
    };
    // A record of the copy is the file's of its name and date to the millisecond, else the one in
    // its place among the copy's of that name (a day begun in another zone is the file's of its
    // date); past them, another of that name (the second day of a date).
    QHash<QString, size_t> seen;
    const auto placeOf = [&](const QString& id, double at) -> const Place* {
        const auto there = findName(id);
        if (there == named.end()) return nullptr;
        const std::vector<Place>& places = *there;
        const size_t nth = seen[there.key()]++;
        const auto ms = storedMillisecond(at);
        for (const Place& p : places)
            if (!p.alone || storedMillisecond(out[p.element].date) == ms) return &p;
        return nth < places.size() ? &places[nth] : nullptr;
    };
    for (const QJsonValue& e : *theirs) {
        for (const QJsonValue& r : recordsOf(list, e)) {
            const auto id = list.id(r);
            const double at = list.date(r);
            // Of the copy, only records that read: the rest is kept in the copy's own file.
            if (!id || !std::isfinite(at)) continue;
            if (const Place* there = placeOf(*id, at)) {
                if (!there->alone) continue;
                QJsonValue& kept = out[there->element].value;
                const QJsonValue one =
                    list.combine(kept, list.ownParts && added ? list.ownParts(r, &kept, *added) : r);
                if (one != kept) {
                    kept = one;
                    changed = true;
                    if (list.countsTaken) ++m.added;
                }
                continue;
            }
            QJsonValue joined = r;
            if (added && !(list.timeNamed ? holdsName(*added, *id) : added->contains(*id))) {
                // Of a record the run did not make, only the parts it added (spans of a day the
                // file has lost since).
                if (!list.ownParts) continue;
                joined = list.ownParts(r, nullptr, *added);
                if (list.parts(joined).isEmpty()) continue;
            }
            // Gone from the file, and removed by the run (a name the run made and removed
            // again): not brought back.
            if (removed && removed->contains(*id)) continue;
            named[*id].push_back({out.size(), true});
            out.push_back({at, joined});
            ++m.added;
            changed = true;
        }
    }
    if (!changed && m.keptChanged.isEmpty()) return std::nullopt;
    std::stable_sort(out.begin(), out.end(),
                     [](const Record& a, const Record& b) { return a.date < b.date; });
    QJsonArray merged;
    for (const Record& r : out) merged.append(r.value);
    m.value = QJsonDocument(merged).toJson(QJsonDocument::Compact);
    return m;
}

}  // namespace sv::records
