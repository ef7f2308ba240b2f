#pragma once
// Record lists stored as one JSON array (as data) under one settings key. Reading goes element
// by element: a bad element is skipped rather than costing the whole list, and the value is
// marked damaged so that the next write first keeps what was stored as "<key>.unreadable".
#include "system/Defaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <optional>
#include <vector>

namespace sv::records {

// Decodes the array under `key` with `decode` (QJsonValue → std::optional<T>). A missing key
// gives an empty list and no damage.
template <typename T, typename Decode>
std::vector<T> load(const Defaults& d, const QString& key, bool& damaged, Decode decode) {
    std::vector<T> out;
    damaged = false;
    if (!d.contains(key)) return out;
    const auto data = d.typedData(key);
    QJsonParseError err{};
    const QJsonDocument doc = data ? QJsonDocument::fromJson(*data, &err) : QJsonDocument();
    if (!data || err.error != QJsonParseError::NoError || !doc.isArray()) {
        damaged = true;
        qWarning("records: nothing readable under \"%s\"", qPrintable(key));
        return out;
    }
    for (const QJsonValue& v : doc.array()) {
        if (std::optional<T> e = decode(v))
            out.push_back(std::move(*e));
        else
            damaged = true;
    }
    if (damaged) qWarning("records: skipped unreadable records under \"%s\"", qPrintable(key));
    return out;
}

// Stores `array` under `key` as compact JSON data, keeping a damaged stored value first.
// Clears `damaged` once the new list is stored.
inline bool save(Defaults& d, const QString& key, const QJsonArray& array, bool& damaged) {
    if (damaged) d.keepUnreadable(key);
    if (!d.set(key, QJsonDocument(array).toJson(QJsonDocument::Compact))) return false;
    damaged = false;
    return true;
}

}  // namespace sv::records
