// The settings file as it lies on disk: any bytes at all, then everything built from it.
// Nothing a reader could not read is lost: each such value is still in the file afterwards,
// under its key or kept as "<key>.unreadable". The stored-JSON reader reads what Qt's parser
// reads whole as Qt does (members in any order, numbers equal and of the same kind), unless a
// key is written twice, and reads alike with the blobs' texts apart.
#include "Models.h"
#include "Support.h"
#include "support/SameJson.h"
#include "cloud/Cloud.h"
#include "system/Defaults.h"
#include "system/StoredJson.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringConverter>

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sv::fuzz::start();
    const QByteArray text = sv::fuzz::bytes(data, size);
    QJsonParseError error{};
    const QJsonDocument qt = QJsonDocument::fromJson(text, &error);
    const sv::json::Stored own = sv::json::read(text);
    if (error.error == QJsonParseError::NoError && own.whole() && !sv::test::sameJson(own.doc, qt))
        abort();
    if (error.error == QJsonParseError::NoError && !own.whole() &&
        !own.setAside.join(QLatin1Char('\n')).contains(QLatin1String("written twice")))
        abort();
    // With its blobs' texts read apart (any length here) and put back, it is the same document.
    const sv::json::Stored apart = sv::json::read(text, sv::json::DataTexts::apart, 1);
    if (apart.setAside != own.setAside) abort();
    if (!apart.data.isEmpty()) {
        QJsonObject o = apart.doc.object();
        for (auto it = apart.data.begin(); it != apart.data.end(); ++it)
            o.insert(it.key(), QJsonObject{{"$data", QString::fromLatin1(*it)}});
        if (!own.doc.isObject() || !sv::test::sameJson(o, own.doc.object())) abort();
    } else if (!sv::test::sameJson(apart.doc, own.doc)) {
        abort();
    }
    // Looked through a piece at a time, as a file too large to hold is, every member reads as
    // it reads in the whole text, wherever the pieces cut it.
    const auto encoding = QStringConverter::encodingForData(text);
    if (!encoding || *encoding == QStringConverter::Utf8) {
        sv::json::MemberScan scan([](const QString& name) { return name.size() % 3 != 1; },
                                  qint64(1) << 30);
        const qsizetype piece = 1 + (size ? data[size / 2] % 13 : 0);
        for (qsizetype at = 0; at < text.size(); at += piece)
            scan.feed(QByteArrayView(text).sliced(at, std::min(piece, text.size() - at)));
        const QJsonObject whole = own.doc.object();
        const QJsonObject parts = sv::json::read(scan.object()).doc.object();
        for (auto it = whole.begin(); it != whole.end(); ++it) {
            if (it.key().contains(QLatin1String(".unreadable"))) continue;
            const bool wanted = it.key().size() % 3 != 1;
            if (parts.contains(it.key()) != wanted) abort();
            if (wanted && !sv::test::sameJson(parts.value(it.key()), it.value())) abort();
        }
    }
    const QString path = sv::fuzz::folder() + "/defaults.json";
    QFile::remove(path);
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) abort();
        f.write(sv::fuzz::bytes(data, size));
    }
    sv::Defaults defaults(path);
    for (const QString& key : defaults.keys()) {
        defaults.boolForKey(key);
        defaults.integerForKey(key);
        defaults.typedDouble(key);
        defaults.typedDate(key);
        defaults.typedString(key);
        defaults.typedStringArray(key);
    }
    QHash<QString, QVariant> unknown;
    for (const QString& key : defaults.keys())
        if (defaults.object(key).metaType() == QMetaType::fromType<sv::UnknownValue>())
            unknown.insert(key, defaults.object(key));
    sv::fuzz::readEverything(defaults);
    if (!unknown.isEmpty()) {
        const sv::Defaults after(path);
        // The same value, its objects' members in any order: one read by Qt's parser from the
        // file written back orders names otherwise than one read from a damaged file.
        const auto same = [](const QVariant& a, const QVariant& b) {
            const auto json = [](const QVariant& v) { return v.value<sv::UnknownValue>().json; };
            return a.metaType() == b.metaType() && sv::test::sameJson(json(a), json(b));
        };
        for (auto it = unknown.begin(); it != unknown.end(); ++it) {
            bool kept = same(after.object(it.key()), it.value());
            const QString copy = it.key() + ".unreadable";
            for (int n = 0; !kept && after.contains(n ? copy + "." + QString::number(n) : copy); ++n)
                kept = same(after.object(n ? copy + "." + QString::number(n) : copy), it.value());
            if (!kept) abort();
        }
    }
    // The services file beside it is read the same way.
    sv::cloud::CloudConfig::parse(sv::fuzz::bytes(data, size));
    return 0;
}
