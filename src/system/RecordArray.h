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

// Decodes the array under key with `decode` (QJsonValue → std::optional<T>). A missing key
// gives an empty list and no damage; data that is no JSON array is damage as a whole. The
// elements that did not decode are noted with the store, which keeps them with its next write.
template <typename T, typename Decode>
std::vector<T> load(const Defaults& d, const QString& key, bool& damaged, Decode decode) {
    std::vector<T> out;
    damaged = false;
    if (!d.contains(key)) return out;
    const auto data = d.typedData(key);
    // Records read in part are read all the same; the stored value is damaged.
    const json::Stored read = data ? json::read(*data) : json::Stored();
    if (!read.doc.isArray()) {
        damaged = true;
        // Said once: the next write keeps the value, and a later start finds it kept.
        if (d.noteDamaged(key)) qWarning("records: nothing readable under \"%s\"", qPrintable(key));
        return out;
    }
    damaged = !read.whole();
    QJsonArray unread;
    for (const QJsonValue& v : read.doc.array()) {
        if (std::optional<T> e = decode(v)) {
            out.push_back(std::move(*e));
        } else {
            damaged = true;
            unread.append(v);
        }
    }
    if (damaged) {
        // Data read in part is kept whole (its cut or bad bytes are in no element). Either is
        // kept with the next write, and said once: a later start finds it kept already.
        const bool news = read.whole() ? d.noteUnreadable(key, unread) : d.noteDamaged(key);
        if (news) qWarning("records: skipped unreadable records under \"%s\"", qPrintable(key));
    }
    return out;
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
