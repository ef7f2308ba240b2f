// Every key the program stores, holding a value no reader of that key takes, through a whole
// run (start, launch, a few minutes, a focus session, quitting): the value is still there, or it
// was kept as "<key>.unreadable" before anything replaced it.
#include "app_fixture.h"
#include "focus/FocusCenter.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace sv::test {
namespace {

QJsonObject fileValues(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

void writeFile(const QString& path, const QJsonObject& values) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QJsonDocument(values).toJson());
}

QJsonValue json(const char* text) {
    return QJsonDocument::fromJson(QByteArray("{\"v\": ") + text + "}").object().value("v");
}

class StoredValues : public AppTest {
protected:
    // One run of the program on the file as it is.
    QJsonObject run() {
        store.reopen();
        make().launch({"sorvelimak"});
        time.advance(65);
        focus::FocusCenter::shared().tick(MateState::focus, true);
        time.advance(125);
        app->ending();
        app.reset();
        return fileValues(store.path());
    }
};

TEST_F(StoredValues, AValueNoReaderTakesOutlivesARun) {
    storeBaseline();
    Store::setGuideDone(true);
    const QJsonObject first = run();
    // Every key the program stores, and whatever else a run wrote.
    QSet<QString> keys{
        // settings
        u"alertStyle"_s, u"buddyOften"_s, u"checkMode"_s, u"deskHintSeen"_s, u"enabled"_s,
        u"followFace"_s, u"guideDone"_s, u"hideCameraFromCapture"_s, u"notifyCamera"_s,
        u"pauseOnBattery"_s, u"peekEyes"_s, u"pillBody"_s, u"pillEars"_s, u"pillEyes"_s,
        u"pillFace"_s, u"pillPattern"_s, u"pillTrim"_s, u"pomiroCelebrated"_s,
        u"pomiroSeenLevel"_s, u"sensitivity"_s, u"sharePlace"_s, u"shareStatus"_s,
        u"sittingNudge"_s, u"watchLastSweep"_s, u"watchSeenAt"_s, u"watchSeenKeys"_s,
        u"workEndMinutes"_s, u"wrapUp"_s,
        // records and the models' own state
        u"baseline"_s, u"watchEvents"_s, u"workDays"_s, u"workWrapped"_s, u"pomiroDays"_s,
        u"focusActive"_s, u"focusPresets"_s, u"focusRecords"_s, u"focusSession"_s,
        u"postureLog"_s, u"stretchLog"_s, u"places"_s, u"placeCurrent"_s, u"deskSetup"_s,
        u"mateLook"_s};
    for (auto it = first.begin(); it != first.end(); ++it)
        if (!it.key().contains(u".unreadable"_s)) keys.insert(it.key());

    // A mixed array no reader takes, and a real number where none is read.
    const QJsonValue odd[] = {json(R"([1, "mixed", 2.5, false])"), json(R"({"$real": 3.5})")};
    QStringList lost;
    for (const QJsonValue& value : odd) {
        for (const QString& key : keys) {
            QJsonObject before = first;
            before.insert(key, value);
            writeFile(store.path(), before);
            // The value as the store writes it back (its numbers typed).
            QJsonValue stored;
            {
                Defaults d(store.path());
                d.set(u"storedValuesTest"_s, true);
                stored = fileValues(store.path()).value(key);
            }
            const QJsonObject after = run();
            bool kept = after.value(key) == stored;
            for (auto it = after.begin(); it != after.end(); ++it)
                kept |= it.key().startsWith(key + u".unreadable"_s) && it.value() == stored;
            if (!kept)
                lost << key + u" = "_s +
                            QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(
                                QJsonDocument::Compact));
        }
    }
    EXPECT_TRUE(lost.isEmpty()) << lost.join(u", "_s).toStdString();
}

}  // namespace
}  // namespace sv::test
