#pragma once
// Record arrays stored as JSON data under one key. Reading goes element by element: a bad
// element is skipped and marks the stored value damaged; the next write first keeps the
// damaged value under "<key>.unreadable", so nothing a reader could not understand is lost.
#include "system/Defaults.h"
#include "system/StoredJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <optional>
#include <vector>

namespace sv::records {

// Decodes the array under key with `decode` (QJsonValue → std::optional<T>). A missing key
// gives an empty list and no damage; data that is no JSON array is damage as a whole.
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
        qWarning("records: nothing readable under \"%s\"", qPrintable(key));
        return out;
    }
    damaged = !read.whole();
    for (const QJsonValue& v : read.doc.array()) {
        if (std::optional<T> e = decode(v))
            out.push_back(std::move(*e));
        else
            damaged = true;
    }
    if (damaged) qWarning("records: skipped unreadable records under \"%s\"", qPrintable(key));
    return out;
}

template <typename T>
std::vector<T> load(const Defaults& d, const QString& key, bool& damaged) {
    return load<T>(d, key, damaged, [](const QJsonValue& v) { return T::fromJson(v); });
}

// Stores the array as compact JSON data; a damaged stored value is kept first. Clears
// `damaged` once the write went through.
inline bool save(Defaults& d, const QString& key, const QJsonArray& array, bool& damaged) {
    if (damaged) d.keepUnreadable(key);
    if (!d.set(key, QJsonDocument(array).toJson(QJsonDocument::Compact))) return false;
    damaged = false;
    return true;
}

}  // namespace sv::records
