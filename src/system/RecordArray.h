#pragma once
// Record arrays stored as JSON data under one key. Reading goes element by element: a bad
// element is skipped and marks the stored value damaged; the next write first keeps the
// elements that did not read under "<key>.unreadable", so nothing a reader could not understand
// is lost, and nothing it did read is stored twice. Every list that grows is bounded by bytes
// as well as by age, so that the file never outgrows what its reader takes.
#include "system/Defaults.h"
#include "system/StoredJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <optional>
#include <vector>

namespace sv::records {

// The most bytes of compact JSON each growing list keeps (stored as data, a third more in the
// file). Together with every kept copy of unreadable records they stay well under the file's
// limit (Defaults::kMaxFileBytes), leaving room for everything else.
inline constexpr qsizetype kPostureLogBytes = qsizetype(5) << 19;  // 2.5 MiB
inline constexpr qsizetype kStretchLogBytes = qsizetype(128) << 10;
inline constexpr qsizetype kWorkDaysBytes = qsizetype(256) << 10;
inline constexpr qsizetype kFocusRecordsBytes = qsizetype(384) << 10;

// What is stored under a key, taken from the store on its thread for reading on any thread.
struct StoredList {
    bool present = false;             // the key holds a value
    std::optional<QByteArray> data;   // ... that is data
};

inline StoredList stored(const Defaults& d, const QString& key) {
    if (!d.contains(key)) return {};
    return {true, d.typedData(key)};
}

// A record list as read from its stored data, before the store hears of what did not read.
// Made on any thread (nothing of the store's is touched), then settled on the store's.
template <typename T>
struct ReadList {
    std::vector<T> records;
    bool present = false;   // a value was stored
    bool array = false;     // ... and read as a list
    bool whole = true;      // ... whole (else its cut or bad bytes are in no element)
    bool skipped = false;   // some elements did not read
    QJsonArray unread;      // the elements that did not read, then any set aside
    // Set aside for their dates (RecordDates.h), and whether some kept are dated ahead.
    size_t datedAside = 0;
    bool clockBehind = false;
};

// A stored list longer than this is read a run of its elements at a time (json::readPieces).
inline constexpr qsizetype kReadPieceBytes = qsizetype(128) << 10;

// Decodes the list with `decode` (QJsonValue → std::optional<T>), element by element; `at`,
// when given, gets each record's index among the stored elements.
template <typename T, typename Decode>
ReadList<T> readList(const StoredList& s, Decode decode, std::vector<qsizetype>* at = nullptr) {
    ReadList<T> out;
    out.present = s.present;
    if (!s.present) return out;
    const auto take = [&](const QJsonArray& elements, qsizetype first) {
        for (qsizetype i = 0; i < elements.size(); ++i) {
            const QJsonValue v = elements.at(i);
            if (std::optional<T> e = decode(v)) {
                out.records.push_back(std::move(*e));
                if (at) at->push_back(first + i);
            } else {
                out.skipped = true;
                out.unread.append(v);
            }
        }
    };
    // A long list is decoded as each run of it is read: the memory one run's values took is
    // used again for the next (a year of history holds ten times its bytes in values).
    if (s.data && s.data->size() > 2 * kReadPieceBytes) {
        out.array = true;
        if (json::readPieces(*s.data, kReadPieceBytes, take)) return out;
        out = ReadList<T>{};
        out.present = true;
        if (at) at->clear();
    }
    // Records read in part are read all the same; the stored value is damaged.
    const json::Stored read = s.data ? json::read(*s.data) : json::Stored();
    if (!read.doc.isArray()) return out;
    out.array = true;
    out.whole = read.whole();
    take(read.doc.array(), 0);
    return out;
}

// The stored elements of a list (as readList reads them).
inline QJsonArray elementsOf(const StoredList& s) {
    return s.data ? json::read(*s.data).doc.array() : QJsonArray();
}

// The records of a list read, its damage noted with the store: a missing key gives an empty
// list and no damage; data that is no JSON array is damage as a whole. The elements that did
// not read are kept by the store with its next write. Each is said once: a later start finds
// the copy kept. On the store's thread.
template <typename T>
std::vector<T> settle(const Defaults& d, const QString& key, ReadList<T>&& read, bool& damaged,
                      size_t* datedAside = nullptr) {
    damaged = false;
    if (datedAside) *datedAside = read.datedAside;
    if (!read.present) return {};
    if (!read.array) {
        damaged = true;
        // Said once: the next write keeps the value, and a later start finds it kept.
        if (d.noteDamaged(key)) qWarning("records: nothing readable under \"%s\"", qPrintable(key));
        return {};
    }
    if (read.datedAside > 0)
        qWarning(
            "records: set aside %zu records under \"%s\" dated before 2001", read.datedAside,
            qPrintable(key));
    if (read.clockBehind)
        qWarning(
            "records: some records under \"%s\" are dated ahead of the clock; kept, shown "
            "from their day on",
            qPrintable(key));
    damaged = !read.whole || !read.unread.isEmpty();
    if (damaged) {
        // Data read in part is kept whole (its cut or bad bytes are in no element). Either is
        // kept with the next write.
        const bool news = read.whole ? d.noteUnreadable(key, read.unread) : d.noteDamaged(key);
        if (news && (read.skipped || !read.whole))
            qWarning("records: skipped unreadable records under \"%s\"", qPrintable(key));
    }
    return std::move(read.records);
}

// Decodes the array under key with `decode`, its damage noted with the store (settle).
template <typename T, typename Decode>
std::vector<T> load(const Defaults& d, const QString& key, bool& damaged, Decode decode) {
    return settle(d, key, readList<T>(stored(d, key), decode), damaged);
}

template <typename T>
std::vector<T> load(const Defaults& d, const QString& key, bool& damaged) {
    return load<T>(d, key, damaged, [](const QJsonValue& v) { return T::fromJson(v); });
}

// A list as the compact JSON it is stored as, elements left out from its start (the oldest, in
// a list kept oldest first) until it is at most maxBytes.
struct Fitted {
    QByteArray data;
    size_t dropped = 0;  // elements left out
};

inline Fitted fit(QJsonArray array, qsizetype maxBytes) {
    Fitted out{QJsonDocument(array).toJson(QJsonDocument::Compact), 0};
    if (out.data.size() <= maxBytes) return out;
    qsizetype over = out.data.size() - maxBytes;
    while (over > 0 && !array.isEmpty()) {
        // An element's text and the comma after it.
        over -= QJsonDocument(QJsonArray{array.first()}).toJson(QJsonDocument::Compact).size() - 1;
        array.removeFirst();
        ++out.dropped;
    }
    out.data = QJsonDocument(array).toJson(QJsonDocument::Compact);
    return out;
}

// Stores the list's data; a damaged stored value's unreadable part is kept first, and
// `damaged` cleared: the copy is in the store, written with the list (a failed write holds both
// in memory for the next), and a later save must not take the list it wrote for damage.
inline bool save(Defaults& d, const QString& key, const QByteArray& data, bool& damaged) {
    // Kept with the write that replaces the list: a file near its limit holds both lists only
    // in memory.
    if (damaged) d.keepUnreadable(key, false);
    damaged = false;
    return d.set(key, data);
}

inline bool save(Defaults& d, const QString& key, const QJsonArray& array, bool& damaged) {
    return save(d, key, QJsonDocument(array).toJson(QJsonDocument::Compact), damaged);
}

}  // namespace sv::records
