// The record lists inside the settings file, written out as plain JSON so the fuzzer can reach
// into them: one object whose keys are settings keys. An array or object under a key becomes
// that key's stored JSON data (its dictionary for "pomiroDays"), a string its raw data, and
// anything else the value itself.
#include "Models.h"
#include "Support.h"
#include "system/Defaults.h"
#include "system/Store.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sv::fuzz::start();
    const QJsonDocument doc = QJsonDocument::fromJson(sv::fuzz::bytes(data, size));
    if (!doc.isObject()) return 0;
    const QString path = sv::fuzz::folder() + "/defaults.json";
    QFile::remove(path);
    sv::Defaults defaults(path);
    const QJsonObject o = doc.object();
    for (auto it = o.begin(); it != o.end(); ++it) {
        const QJsonValue v = it.value();
        QVariant value;
        if (it.key() == QLatin1String(sv::keys::pomiroDays) && v.isObject())
            value = v.toObject().toVariantMap();
        else if (v.isArray() || v.isObject())
            value = v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                                : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
        else if (v.isString())
            value = v.toString().toUtf8();
        else
            value = v.toVariant();
        defaults.set(it.key(), value);
    }
    sv::fuzz::readEverything(defaults);
    return 0;
}
