#pragma once
// Two JSON values alike as Qt tells them: an object's members whatever their order (Qt's parser
// orders names by their UTF-8 bytes, an object built by insertion by their UTF-16 units, which
// differ from U+E000 on), numbers equal by Qt's own comparison and of the same kind, integer or
// double (the settings' readers tell the two apart). Byte order marks opening a text or a name
// are passed over: Qt's parser drops one where the text holds no escape, the program's keeps it.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QVariant>
#include <algorithm>
#include <utility>
#include <vector>

namespace sv::test {

inline QString withoutOpeningMarks(QString s) {
    while (s.startsWith(QChar(QChar::ByteOrderMark))) s.remove(0, 1);
    return s;
}

inline bool sameJson(const QJsonValue& a, const QJsonValue& b) {
    if (a.type() != b.type()) return false;
    if (a.isArray()) {
        const QJsonArray x = a.toArray(), y = b.toArray();
        if (x.size() != y.size()) return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!sameJson(x.at(i), y.at(i))) return false;
        return true;
    }
    if (a.isObject()) {
        const auto members = [](const QJsonObject& o) {
            std::vector<std::pair<QString, QJsonValue>> m;
            for (auto it = o.begin(); it != o.end(); ++it)
                m.emplace_back(withoutOpeningMarks(it.key()), it.value());
            std::sort(m.begin(), m.end(),
                      [](const auto& p, const auto& q) { return p.first < q.first; });
            return m;
        };
        const auto x = members(a.toObject()), y = members(b.toObject());
        return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const auto& p, const auto& q) {
            return p.first == q.first && sameJson(p.second, q.second);
        });
    }
    if (a.isDouble() && a.toVariant().metaType() != b.toVariant().metaType()) return false;
    if (a.isString()) return withoutOpeningMarks(a.toString()) == withoutOpeningMarks(b.toString());
    return a == b;
}

inline bool sameJson(const QJsonDocument& a, const QJsonDocument& b) {
    if (a.isObject() != b.isObject() || a.isArray() != b.isArray()) return false;
    if (a.isObject()) return sameJson(QJsonValue(a.object()), QJsonValue(b.object()));
    return sameJson(QJsonValue(a.array()), QJsonValue(b.array()));
}

}  // namespace sv::test
