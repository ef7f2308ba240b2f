// Every key the program stores (the table beside the store), holding a value no reader of that
// key takes, through a whole run (start, launch, a few minutes, a finished check that raises the
// mascot's level, the camera watch's sweep, a focus session, the main window closed, quitting):
// the value is still there, or it was kept as "<key>.unreadable" before anything replaced it. A
// key a run writes that the table lacks fails it.
#include "app_fixture.h"
#include "camerawatch/CameraFacts.h"
#include "camerawatch/LogLink.h"
#include "desk/DeskSetup.h"
#include "focus/FocusCenter.h"
#include "panel/PanelController.h"
#include "system/StoredKeys.h"

#include <sys/socket.h>
#include <unistd.h>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QWidget>
#include <algorithm>
#include <vector>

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

// A log helper whose side the test plays: requests go nowhere, answers are handed in.
struct FakeHelper {
    FakeHelper() {
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in);
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out);
        link = std::make_unique<LogLink>(in[0], out[0]);
    }
    ~FakeHelper() {
        link.reset();
        close(in[1]);
        close(out[1]);
    }
    // The sweep's answer: another app's use of the camera a minute ago.
    void answerSweep() {
        const CameraRecord r{false, clock().now() - 60, u"k1"_s, {},          u"/usr/bin/call"_s,
                             9,     std::nullopt,       false,   std::nullopt};
        link->receive(jsonLine(*r.toJson()) + "\n.\n");
    }
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    std::unique_ptr<LogLink> link;
};

class StoredValues : public AppTest {
protected:
    // One run of the program on the file as it is.
    QJsonObject run() {
        store.reopen();
        FakeHelper helper;
        make(helper.link.get()).launch({"sorvelimak"});
        helper.answerSweep();
        // A finished good check while the mascot peeks: a level not yet celebrated is.
        PillCenter::shared().hide();
        app->phaseChanged(Monitor::Phase::sampling, std::nullopt);
        app->phaseChanged(Monitor::Phase::idle, Monitor::Outcome::of(Monitor::Outcome::Kind::good));
        time.advance(65);
        focus::FocusCenter::shared().tick(MateState::focus, true);
        time.advance(125);
        // The main window, shown at launch, closed as the user closes it.
        if (app->panel()) app->panel()->window()->close();
        app->ending();
        app.reset();
        return fileValues(store.path());
    }
};

// Odd values for a key of the kind: a mixed array no reader takes, a real number where none is
// read, and a value of another kind than the key's (a word where a number or yes/no is read, a
// number where a text is).
std::vector<QJsonValue> oddValues(keys::Kind kind) {
    std::vector<QJsonValue> odd = {json(R"([1, "mixed", 2.5, false])"), json(R"({"$real": 3.5})")};
    if (kind == keys::Kind::integer || kind == keys::Kind::yesNo) odd.push_back(json(R"("lots")"));
    if (kind == keys::Kind::text) odd.push_back(json("7"));
    return odd;
}

TEST_F(StoredValues, AValueNoReaderTakesOutlivesARun) {
    storeBaseline();
    Store::setGuideDone(true);
    // The run's good check celebrates level 1; the first place takes a copy of the desk
    // setup under its own key.
    Store::setPomiroCelebrated(0);
    Store::defaults().set(DeskSetup::legacyKey(), DeskSetup().encoded());
    const QJsonObject first = run();
    EXPECT_EQ(first.value(u"pomiroCelebrated"_s), QJsonValue(1));
    EXPECT_EQ(first.value(u"watchSeenKeys"_s), json(R"(["k1"])"));
    for (const QString& key : {QString::fromLatin1(keys::panelFrame), u"watchLastSweep"_s})
        EXPECT_TRUE(first.contains(key)) << key.toStdString();

    // Every key of the table, a key made from each prefix as a run makes it, and whatever
    // else a run wrote: the table must hold that too.
    QMap<QString, keys::Kind> kinds;
    for (const keys::StoredKey& k : keys::kStored) kinds.insert(QString::fromLatin1(k.name), k.kind);
    QStringList unknown;
    for (auto it = first.begin(); it != first.end(); ++it) {
        const QString& key = it.key();
        if (key.contains(u".unreadable"_s) || kinds.contains(key)) continue;
        const auto prefix = std::find_if(
            keys::kStoredPrefixes.begin(), keys::kStoredPrefixes.end(),
            [&](const keys::StoredKey& p) { return key.startsWith(QString::fromLatin1(p.name)); });
        if (prefix == keys::kStoredPrefixes.end())
            unknown << key;
        else
            kinds.insert(key, prefix->kind);
    }
    EXPECT_TRUE(unknown.isEmpty())
        << "a run wrote keys the table lacks: " << unknown.join(u", "_s).toStdString();
    for (const keys::StoredKey& prefix : keys::kStoredPrefixes) {
        const QString p = QString::fromLatin1(prefix.name);
        const QStringList all = kinds.keys();
        EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                                [&](const QString& k) { return k.startsWith(p) && k != p; }))
            << "no key under \"" << prefix.name << "\" in a run";
    }

    QStringList lost;
    for (auto k = kinds.begin(); k != kinds.end(); ++k) {
        const QString& key = k.key();
        for (const QJsonValue& value : oddValues(k.value())) {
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
                            QString::fromUtf8(
                                QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
        }
    }
    EXPECT_TRUE(lost.isEmpty()) << lost.join(u", "_s).toStdString();
}

}  // namespace
}  // namespace sv::test
