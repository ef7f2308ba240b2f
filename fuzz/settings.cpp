// The settings file as it lies on disk: any bytes at all, then everything built from it.
// Nothing a reader could not read is lost: each such value is still in the file afterwards,
// under its key or kept as "<key>.unreadable". The stored-JSON reader reads what Qt's parser
// reads whole as Qt does (members in any order, numbers equal and of the same kind), unless a
// key is written twice.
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
        for (auto it = unknown.begin(); it != unknown.end(); ++it) {
            bool kept = after.object(it.key()) == it.value();
            const QString copy = it.key() + ".unreadable";
            for (int n = 0; !kept && after.contains(n ? copy + "." + QString::number(n) : copy); ++n)
                kept = after.object(n ? copy + "." + QString::number(n) : copy) == it.value();
            if (!kept) abort();
        }
    }
    // The services file beside it is read the same way.
    sv::cloud::CloudConfig::parse(sv::fuzz::bytes(data, size));
    return 0;
}
