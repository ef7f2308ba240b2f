#pragma once
// A settings file after a year of daily use, in the program's own format, for tests and
// benchmarks: a month of posture checks (what the history keeps) in live or interval mode,
// and, when asked, every other kind of record at the rates a daily user makes them (stretches,
// work days, focus records, a year of the mascot's ledger, camera events, places). Written
// as JSON straight into the store, so that it does not follow the reading code it tests.
// `previous` writes the posture history as the version before the history kept every check
// left it: past a week one check per ten minutes, and the alerts there without their kinds.
#include "system/Clock.h"
#include "system/Defaults.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <QVariantMap>

#include <cmath>
#include <map>
#include <set>

namespace sv::test {

struct YearOfUse {
    double now = 0;         // the moment the file is written at (Unix seconds)
    bool live = true;       // live checks once a minute; interval ones every 60 to 90 s
    double hours = 18;      // at the desk from 6:00, this many hours a day
    bool everyKind = true;  // the other record lists too
    bool previous = false;  // the posture history as the previous version thinned it
};

namespace year {

inline const char* const kKinds[] = {"forwardHead",  "slouch", "lookingDown", "headTilt",
                                     "shoulderTilt", "lean",   "tooClose",    "leaning"};

inline QJsonObject snapshot(int n) {
    // Values of the kind a camera gives: most not short in single precision.
    return QJsonObject{{"forward", 1.5 + (n % 11) * 0.3137}, {"drop", 0.8 + (n % 7) * 0.271},
                       {"nod", 9.0 + (n % 13) * 0.917},      {"shoulder", -2.0 + (n % 9) * 0.433},
                       {"tilt", -3.0 + (n % 17) * 0.359},    {"lean", -1.0 + (n % 5) * 0.47},
                       {"close", 0.9 + (n % 3) * 0.0511},    {"dist", 48.0 + (n % 23) * 0.913}};
}

inline QJsonObject check(double t, int kind, const QJsonArray& issues, bool withSnapshot, int n) {
    QJsonObject o{{"t", toReferenceDate(t)}, {"k", kind}, {"i", issues}};
    if (withSnapshot) o.insert("m", snapshot(n));
    return o;
}

// The posture checks of days [first, last] back from now's day (0: today up to now).
inline QJsonArray checks(const YearOfUse& y, int daysBack) {
    QJsonArray out;
    const double today = clock().startOfDay(y.now);
    int n = 0;
    for (int day = daysBack; day >= 0; --day) {
        const double from = clock().startOfDay(today - day * 86400.0 + 43200) + 6 * 3600;
        double t = from + 0.137 + (day % 7) * 1.731;
        while (t < from + y.hours * 3600 && t < y.now) {
            ++n;
            if (y.live) {
                // Once a minute while watching; every 7th an alert, half of them put right.
                if (n % 7 == 3) {
                    out.append(
                        check(t, 1, QJsonArray{kKinds[n % 8], kKinds[(n + 3) % 8]}, true, n));
                    if (n % 14 == 3) out.append(check(t + 21.5, 2, {}, true, n + 1));
                } else if (n % 53 == 0) {
                    out.append(check(t, 4, {}, false, n));
                } else {
                    out.append(check(t, 0, {}, true, n));
                }
                t += 60.0 + (n % 5) * 0.25;
            } else {
                switch (n % 25) {
                    case 3:
                    case 11:
                        out.append(check(t, 1, QJsonArray{kKinds[n % 8]}, true, n));
                        break;
                    case 4:
                        out.append(check(t, 2, {}, true, n));
                        break;
                    case 7:
                    case 19:
                        out.append(check(t, 3, {}, false, n));
                        break;
                    case 23:
                        out.append(check(t, 4, {}, false, n));
                        break;
                    default:
                        out.append(check(t, 0, {}, true, n));
                }
                t += 60.0 + (n % 3) * 15 + 0.4;
            }
        }
    }
    return out;
}

// The previous version's thinning as it left the list: past a week, per ten-minute slot the
// first judged check (else the first), and every alert before the week line without kinds.
inline QJsonArray previousThinning(const QJsonArray& list, double now) {
    const double whole = toReferenceDate(now - 7 * 86400.0);
    std::map<qint64, int> kept;  // slot → index in out
    QJsonArray out;
    for (const QJsonValue& v : list) {
        QJsonObject o = v.toObject();
        const double t = o.value("t").toDouble();
        if (!(t < whole)) {
            out.append(o);
            continue;
        }
        o.insert("i", QJsonArray());
        const int k = o.value("k").toInt();
        const bool judged = k <= 2;
        const qint64 slot = qint64(std::floor(fromReferenceDate(t) / 600));
        const auto it = kept.find(slot);
        if (it == kept.end()) {
            kept[slot] = int(out.size());
            out.append(o);
        } else if (judged && out[it->second].toObject().value("k").toInt() > 2) {
            out[it->second] = o;
        }
    }
    return out;
}

inline QString uuid(int n) {
    return QUuid(quint32(0x5e1f0000 + n), 0x1234, 0x4567, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45,
                 quint8(n % 256))
        .toString(QUuid::WithoutBraces)
        .toUpper();
}

}  // namespace year

// Writes the records into `d` (already holding whatever else the test stored).
inline void writeYearOfUse(Defaults& d, const YearOfUse& y) {
    using namespace year;
    const double today = clock().startOfDay(y.now);
    const auto dayStart = [&](int back) {
        return clock().startOfDay(today - back * 86400.0 + 43200);
    };
    QJsonArray postures = checks(y, 30);
    if (y.previous) postures = previousThinning(postures, y.now);
    d.set("postureLog", QJsonDocument(postures).toJson(QJsonDocument::Compact));
    if (!y.everyKind) return;

    QJsonArray stretches, days, focus;
    for (int back = 30; back >= 0; --back) {
        const double from = dayStart(back);
        for (int k = 0; k < 3; ++k) {
            const double t = from + (10 + 4 * k) * 3600 + 120.25;
            if (t < y.now)
                stretches.append(QJsonObject{{"t", toReferenceDate(t)},
                                             {"ids", QJsonArray{"neckTilt", "chinTuck"}},
                                             {"seconds", 180},
                                             {"accuracy", 0.82}});
        }
        QJsonArray spans;
        for (const auto& [s, e] :
             {std::pair{6.0, 8.4}, {8.6, 12.1}, {13.0, 16.9}, {17.1, 21.5}, {22.0, 23.9}}) {
            // The last span ended a while ago: the program was quit then.
            const double start = from + s * 3600, end = std::min(from + e * 3600, y.now - 1800);
            if (start < end)
                spans.append(
                    QJsonObject{{"start", toReferenceDate(start)}, {"end", toReferenceDate(end)}});
        }
        days.append(QJsonObject{{"day", toReferenceDate(from)},
                                {"spans", spans},
                                {"eyeBreaks", 4},
                                {"breathes", 2},
                                {"stands", 3}});
    }
    int id = 0;
    for (int back = 119; back >= 0; --back) {
        const double from = dayStart(back);
        for (const double h : {9.0, 14.0, 20.0}) {
            const double start = from + h * 3600;
            if (start + 3000 > y.now) continue;
            focus.append(QJsonObject{{"id", uuid(++id)},
                                     {"start", toReferenceDate(start)},
                                     {"end", toReferenceDate(start + 3000)},
                                     {"focused", 2700},
                                     {"preset", QString::fromUtf8("노트북")},
                                     {"mode", 0},
                                     {"habits", QJsonObject{{"phone", 2}, {"drowsy", 1}}}});
        }
    }
    QVariantMap ledger;
    for (int back = 364; back >= 0; --back)
        ledger.insert(clock().local(dayStart(back) + 3600).date().toString("yyyy-MM-dd"),
                      QVariant::fromValue<qint64>(35 + back % 9));
    QJsonArray events;  // newest first
    for (int n = 0; n < 400; ++n) {
        const double t = y.now - 3600 - n * 5400.0;
        events.append(QJsonObject{{"id", uuid(1000 + n)},
                                  {"kind", "cameraOn"},
                                  {"time", toReferenceDate(t)},
                                  {"end", toReferenceDate(t + 900)},
                                  {"app", n % 2 ? "Zoom" : "Firefox"},
                                  {"path", n % 2 ? "/usr/bin/zoom" : "/usr/lib/firefox/firefox"},
                                  {"count", 1}});
    }
    QJsonArray places;
    const char* const names[] = {"집", "독서실", "회사"};
    for (int k = 0; k < 3; ++k)
        places.append(QJsonObject{{"id", uuid(5000 + k)},
                                  {"name", QString::fromUtf8(names[k])},
                                  {"kind", k},
                                  {"radius", 150}});
    d.set("stretchLog", QJsonDocument(stretches).toJson(QJsonDocument::Compact));
    d.set("workDays", QJsonDocument(days).toJson(QJsonDocument::Compact));
    d.set("focusRecords", QJsonDocument(focus).toJson(QJsonDocument::Compact));
    d.set("pomiroDays", ledger);
    d.set("watchEvents", QJsonDocument(events).toJson(QJsonDocument::Compact));
    d.set("places", QJsonDocument(places).toJson(QJsonDocument::Compact));
    d.set("placeCurrent", uuid(5001));
    // The mascot's levels reached over the year were seen and celebrated.
    d.set("pomiroCelebrated", 8);
    d.set("pomiroSeenLevel", 8);
}

}  // namespace sv::test
