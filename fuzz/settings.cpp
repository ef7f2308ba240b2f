// The settings file as it lies on disk: any bytes at all, then everything built from it.
#include "Models.h"
#include "Support.h"
#include "cloud/Cloud.h"
#include "system/Defaults.h"

#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sv::fuzz::start();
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
    sv::fuzz::readEverything(defaults);
    // The services file beside it is read the same way.
    sv::cloud::CloudConfig::parse(sv::fuzz::bytes(data, size));
    return 0;
}
