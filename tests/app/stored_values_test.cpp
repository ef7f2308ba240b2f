// Every key the program stores, holding a value no reader of that key takes, through a whole
// run (start, launch, a few minutes, a finished check that raises the mascot's level, the camera
// watch's sweep, a focus session, the main window closed, quitting): the value is still there, or
// it was kept as "<key>.unreadable" before anything replaced it. The keys are read from the
// source, so a key added there is in the table without anyone adding it.
#include "app_fixture.h"
#include "camerawatch/CameraFacts.h"
#include "camerawatch/LogLink.h"
#include "desk/DeskSetup.h"
#include "focus/FocusCenter.h"
#include "panel/PanelController.h"
#include "support/Paths.h"

#include <sys/socket.h>
#include <unistd.h>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMultiHash>
#include <QRegularExpression>
#include <QSet>
#include <QWidget>
#include <algorithm>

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

// The keys the source hands the settings store. A key's place is the first argument of a store
// call (set, remove, keepUnreadable, contains, object, a typed reader, the key table's own
// helpers) or the argument after the store in load(store, key, …) and save(store, key, …);
// what stands there is a literal, a constant or a function returning one, followed to its
// definition (a local name in its own file only). A literal before "+" starts keys made from
// an id.
struct SourceKeys {
    QSet<QString> keys;
    QSet<QString> prefixes;
    QStringList unnamed;  // places whose key could not be followed to a literal
};

// Helpers that pass on a key they were given: their callers are read instead.
const QSet<QString> kForwarders = {u"system/RecordArray.h: key"_s, u"system/Store.cpp: key"_s,
                                   u"posture/PostureLog.cpp: key"_s};

class SourceScan {
public:
    explicit SourceScan(const QString& root) {
        QDirIterator it(root, {u"*.cpp"_s, u"*.h"_s}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString name = QDir(root).relativeFilePath(path);
            if (name.startsWith(u"system/Defaults."_s)) continue;  // the store itself
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) continue;
            files_.insert(name, QString::fromUtf8(f.readAll()));
        }
        for (auto it = files_.cbegin(); it != files_.cend(); ++it) define(it.key(), it.value());
        for (auto it = files_.cbegin(); it != files_.cend(); ++it) scan(it.key(), it.value());
    }
    bool empty() const { return files_.isEmpty(); }
    const SourceKeys& found() const { return found_; }

private:
    struct Definition {
        QString file;
        QString expression;
    };

    // Constants (NAME = expression;) and functions without arguments (their return expressions).
    void define(const QString& file, const QString& text) {
        static const QRegularExpression value(uR"(\b(\w+)\s*=(?!=)\s*([^;{}]*);)"_s);
        for (const auto& m : value.globalMatch(text))
            definitions_.insert(m.captured(1), {file, m.captured(2)});
        static const QRegularExpression function(
            uR"(\b(\w+)\s*\(\s*\)\s*(?:const\s*)?(?:override\s*)?\{)"_s);
        static const QRegularExpression ret(uR"(\breturn\s+([^;]*);)"_s);
        for (const auto& m : function.globalMatch(text)) {
            const QString body = block(text, m.capturedEnd() - 1);
            for (const auto& r : ret.globalMatch(body))
                definitions_.insert(m.captured(1), {file, r.captured(1)});
        }
    }

    void scan(const QString& file, const QString& text) {
        // The store as a call's receiver or argument: the shared one, or a name this file
        // declares as one.
        QStringList names;
        static const QRegularExpression declared(uR"re(\bDefaults\s*[&*]\s*(\w+))re"_s);
        const QString stem = file.left(file.lastIndexOf('.'));
        for (const QString& part : {stem + u".h"_s, stem + u".cpp"_s})
            for (const auto& m : declared.globalMatch(files_.value(part))) names << m.captured(1);
        names.removeDuplicates();
        QString store = uR"re((?:(?:Store::)?defaults\(\)|Defaults::shared\(\))re"_s;
        if (!names.isEmpty()) store += uR"re(|\*?\b(?:)re"_s + names.join('|') + u")\\b"_s;
        store += u")"_s;
        static const QRegularExpression anyReceiver(
            uR"re(\b(?:keepUnreadable|typed[A-Z]\w*|integerForKey|boolForKey)\s*\()re"_s
            uR"re(|\b(?:putBool|putInt|objBool|intEnum)\s*\()re"_s);
        const QRegularExpression storeReceiver(
            store + uR"re(\s*(?:\.|->)\s*(?:set|remove|contains|object)\s*\()re"_s);
        // The record helpers and their like: load(store, key, …), save(store, key, …).
        const QRegularExpression storeArgument(uR"re(\b(?:load|save)(?:<[^>]*>)?\s*\(\s*)re"_s +
                                               store + uR"re(\s*,\s*)re"_s);
        // A function's own parameter ("const char* key") is no call handing a key on.
        static const QRegularExpression parameter(
            uR"re(^(?:const\s+)?[\w:]+(?:<[^>]*>)?[\s*&]+\w+(?:\s*=.*)?$)re"_s);
        for (const QRegularExpression* re : {&anyReceiver, &storeReceiver, &storeArgument})
            for (const auto& m : re->globalMatch(text)) {
                const QString expression = argument(text, m.capturedEnd());
                if (expression.isEmpty() || parameter.match(expression).hasMatch()) continue;
                if (follow(file, expression, 0) ||
                    kForwarders.contains(file + u": "_s + expression))
                    continue;
                found_.unnamed << u"%1:%2: %3"_s.arg(file)
                                      .arg(text.left(m.capturedStart()).count('\n') + 1)
                                      .arg(expression);
            }
    }

    // Collects the literals an expression stands for; whether it named any. Without a literal
    // it stands for its last name (a constant, a function returning a key, a local variable),
    // followed to that name's definitions; functions returning a key are followed always.
    bool follow(const QString& file, const QString& expression, int depth) {
        if (depth > 5) return false;
        bool named = false;
        static const QRegularExpression literal(uR"re("((?:[^"\\]|\\.)*)"(?:_s)?\)?(\s*\+)?)re"_s);
        for (const auto& m : literal.globalMatch(expression)) {
            (m.captured(2).isEmpty() ? found_.keys : found_.prefixes).insert(m.captured(1));
            named = true;
        }
        static const QRegularExpression name(uR"re(\b([A-Za-z_]\w*)\b(\s*\(\s*\))?)re"_s);
        QList<QRegularExpressionMatch> names;
        for (const auto& m : name.globalMatch(expression))
            if (!m.captured(2).isEmpty() || !named) names << m;
        if (!named && names.size() > 1) names = {names.back()};
        for (const auto& m : names) {
            const QString n = m.captured(1);
            // A local name is followed in its own file only; constants (kName) and functions
            // anywhere.
            const bool local =
                m.captured(2).isEmpty() && (!n.startsWith('k') || n.size() < 2 || !n[1].isUpper());
            // A name defined in this file stands for that definition.
            const QList<Definition> all = definitions_.values(n);
            const bool here = std::any_of(all.begin(), all.end(),
                                          [&](const Definition& d) { return d.file == file; });
            for (const Definition& d : all) {
                if (((local || here) && d.file != file) || d.expression == expression) continue;
                named |= follow(d.file, d.expression, depth + 1);
            }
        }
        return named;
    }

    // The text of a call's first argument from its start, up to the comma or parenthesis
    // that ends it.
    static QString argument(const QString& text, int from) {
        int depth = 0;
        bool quoted = false;
        for (int i = from; i < text.size(); ++i) {
            const QChar c = text[i];
            if (quoted) {
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    quoted = false;
                continue;
            }
            if (c == '"')
                quoted = true;
            else if (c == '(' || c == '<' || c == '[' || c == '{')
                ++depth;
            else if ((c == ')' || c == '>' || c == ']' || c == '}') && depth > 0)
                --depth;
            else if ((c == ',' || c == ')' || c == ';') && depth == 0)
                return text.mid(from, i - from).simplified();
        }
        return {};
    }

    // A brace block's text from its opening brace.
    static QString block(const QString& text, int open) {
        int depth = 0;
        for (int i = open; i < text.size(); ++i) {
            if (text[i] == '{') ++depth;
            if (text[i] == '}' && --depth == 0) return text.mid(open, i - open + 1);
        }
        return {};
    }

    QMap<QString, QString> files_;
    QMultiHash<QString, Definition> definitions_;
    SourceKeys found_;
};

QString sourceRoot() {
    return QDir::cleanPath(QFileInfo(testSource(u"."_s)).canonicalFilePath() + u"/../src"_s);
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

TEST_F(StoredValues, AValueNoReaderTakesOutlivesARun) {
    const SourceScan scan(sourceRoot());
    ASSERT_FALSE(scan.empty()) << sourceRoot().toStdString();
    const SourceKeys& source = scan.found();
    EXPECT_TRUE(source.unnamed.isEmpty()) << "store calls whose key the scan cannot name: "
                                          << source.unnamed.join(u"; "_s).toStdString();

    storeBaseline();
    Store::setGuideDone(true);
    // The run's good check celebrates level 1; the first place takes a copy of the desk
    // setup under its own key.
    Store::setPomiroCelebrated(0);
    Store::defaults().set(DeskSetup::legacyKey(), DeskSetup().encoded());
    const QJsonObject first = run();
    EXPECT_EQ(first.value(u"pomiroCelebrated"_s), QJsonValue(1));
    EXPECT_EQ(first.value(u"watchSeenKeys"_s), json(R"(["k1"])"));
    for (const QString& key : {PanelController::kFrameKey, u"watchLastSweep"_s})
        EXPECT_TRUE(first.contains(key)) << key.toStdString();

    // Every key in the source, keys made from a prefix as a run makes them, and whatever else
    // a run wrote: the scan must know that too.
    QSet<QString> keys = source.keys;
    QStringList unknown;
    for (auto it = first.begin(); it != first.end(); ++it) {
        const QString& key = it.key();
        if (key.contains(u".unreadable"_s)) continue;
        keys.insert(key);
        const bool prefixed = std::any_of(source.prefixes.begin(), source.prefixes.end(),
                                          [&](const QString& p) { return key.startsWith(p); });
        if (!source.keys.contains(key) && !prefixed) unknown << key;
    }
    EXPECT_TRUE(unknown.isEmpty())
        << "a run wrote keys the scan missed: " << unknown.join(u", "_s).toStdString();
    for (const QString& prefix : source.prefixes) {
        const bool made = std::any_of(keys.begin(), keys.end(), [&](const QString& k) {
            return k.startsWith(prefix) && k != prefix;
        });
        EXPECT_TRUE(made) << "no key under \"" << prefix.toStdString() << "\" in a run";
    }

    // A mixed array no reader takes, and a real number where none is read.
    const QJsonValue odd[] = {json(R"([1, "mixed", 2.5, false])"), json(R"({"$real": 3.5})")};
    QStringList sorted = keys.values();
    sorted.sort();
    QStringList lost;
    for (const QJsonValue& value : odd) {
        for (const QString& key : sorted) {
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
