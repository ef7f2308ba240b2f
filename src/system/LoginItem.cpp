#include "system/LoginItem.h"

#include "platform/files/StoredFile.h"
#include "system/OwnerOnly.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <utility>
#include <vector>

namespace sv {

namespace {
const QString kFileName = QStringLiteral("sorvelimak.desktop");

// Quotes one argument of an Exec value: inside double quotes, `"`, backquote, `$` and `\`
// take a backslash; then the whole value is escaped once more as a string value, and `%`
// is doubled so no field code is expanded.
QString quoteArgument(const QString& arg) {
    QString quoted;
    for (const QChar c : arg) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
        quoted += c;
    }
    QString out = QStringLiteral("\"");
    for (const QChar c : quoted) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'%')
            out += QStringLiteral("%%");
        else
            out += c;
    }
    out += u'"';
    return out;
}

bool hasControlCharacter(const QString& s) {
    for (const QChar c : s)
        if (c.category() == QChar::Other_Control) return true;
    return false;
}

// An entry that runs nothing: the desktop reads Hidden as removed.
const QByteArray kHiddenEntry = "[Desktop Entry]\nType=Application\nName=솔벨리막\nHidden=true\n";

// Atomically where the folder may be written; in place where only the file may (the lock).
// A failed write leaves the entry as it was.
bool writeEntry(const QString& path, const QByteArray& text) {
    const platform::FileWrite w =
        platform::writeWholeFile(path, text, kOwnerOnlyMode, platform::WriteMode::atomicOrInPlace);
    if (!w.ok) qWarning("launch at login: %s", qPrintable(w.why));
    return w.ok;
}

// An entry is a few lines; anything larger is no entry of ours.
constexpr qint64 kMaxEntryBytes = 64 * 1024;

using Keys = std::vector<std::pair<QByteArray, QByteArray>>;

// The key of a "key=value" line ("Name[ko]" included), empty for any other line.
QByteArray keyOf(const QByteArray& line) {
    const QByteArray t = line.trimmed();
    if (t.startsWith('#') || t.startsWith('[')) return {};
    const qsizetype eq = t.indexOf('=');
    return eq > 0 ? t.left(eq).trimmed() : QByteArray();
}

// Whether the entry holds nothing but what the program itself writes.
bool ownKeysOnly(const QByteArray& text) {
    static const QList<QByteArray> own = {
        "Type", "Name", "Exec", "Terminal", "NoDisplay", "Hidden", "X-GNOME-Autostart-enabled"};
    for (const QByteArray& line : text.split('\n')) {
        const QByteArray t = line.trimmed();
        if (t.isEmpty() || t == "[Desktop Entry]") continue;
        if (!own.contains(keyOf(line))) return false;
    }
    return true;
}

// The entry with the keys of `set` given their values in its [Desktop Entry] group (an empty
// value removes the key) and those of `missing` added when absent; every other line, group and
// comment as it was.
QByteArray edited(const QByteArray& text, const Keys& set, const Keys& missing = {}) {
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    qsizetype group = -1;
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].trimmed() == "[Desktop Entry]") {
            group = i;
            break;
        }
    if (group < 0) {
        lines.prepend("[Desktop Entry]");
        group = 0;
    }
    qsizetype end = group + 1;
    while (end < lines.size() && !lines[end].trimmed().startsWith('[')) ++end;
    QList<QByteArray> out = lines.mid(0, group + 1);
    QSet<QByteArray> seen;
    for (qsizetype i = group + 1; i < end; ++i) {
        const QByteArray key = keyOf(lines[i]);
        const auto owned =
            std::find_if(set.begin(), set.end(), [&](const auto& kv) { return kv.first == key; });
        if (owned == set.end()) {
            if (!key.isEmpty()) seen.insert(key);
            out << lines[i];
            continue;
        }
        // Once, with its new value; a second line of the same key goes.
        if (seen.contains(key)) continue;
        seen.insert(key);
        if (!owned->second.isEmpty()) out << key + "=" + owned->second;
    }
    // New keys go after the group's last key, before the blank lines that end it.
    qsizetype at = out.size();
    while (at > group + 1 && out[at - 1].trimmed().isEmpty()) --at;
    QList<QByteArray> added;
    for (const auto& [key, value] : set)
        if (!seen.contains(key) && !value.isEmpty()) added << key + "=" + value;
    for (const auto& [key, value] : missing)
        if (!seen.contains(key)) added << key + "=" + value;
    for (qsizetype i = 0; i < added.size(); ++i) out.insert(at + i, added[i]);
    out << lines.mid(end);
    return out.join('\n') + '\n';
}
}  // namespace

LoginItem::LoginItem(QString folder, QString program)
    : folder_(std::move(folder)), program_(std::move(program)) {
    if (program_.isEmpty() && QCoreApplication::instance())
        program_ = QCoreApplication::applicationFilePath();
}

QString LoginItem::defaultFolder() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + "/.config";
    return base + "/autostart";
}

bool LoginItem::launchedAtLogin(const QStringList& arguments) {
    return arguments.mid(1).contains(QString::fromLatin1(kMarker));
}

QString LoginItem::path() const { return folder_ + "/" + kFileName; }

QString LoginItem::execLine(const QString& program) {
    return quoteArgument(program) + " " + QString::fromLatin1(kMarker);
}

bool LoginItem::enabled() const {
    const platform::FileRead f = platform::readRegularFile(path(), kMaxEntryBytes);
    if (!f.ok()) {
        if (f.outcome != platform::FileRead::Outcome::missing)
            qWarning("launch at login: %s", qPrintable(f.why));
        return false;
    }
    bool inEntry = false;
    bool hasExec = false;
    for (const QByteArray& raw : f.bytes.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'[')) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry) continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0) continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Hidden") && value == QLatin1String("true")) return false;
        if (key == QLatin1String("X-GNOME-Autostart-enabled") && value == QLatin1String("false"))
            return false;
        if (key == QLatin1String("Exec") && !value.isEmpty()) hasExec = true;
    }
    return hasExec;
}

bool LoginItem::setEnabled(bool on) {
    const platform::FileRead old = platform::readRegularFile(path(), kMaxEntryBytes);
    const bool there = old.outcome != platform::FileRead::Outcome::missing;
    if (there && !old.ok()) {
        qWarning("launch at login: %s; left as it is", qPrintable(old.why));
        return false;
    }
    if (!on) {
        if (!there) return true;
        // An entry of nothing but the program's own keys goes; one with the user's own lines
        // is switched off and kept.
        if (ownKeysOnly(old.bytes) && QFile::remove(path())) return true;
        return writeEntry(path(), edited(old.bytes, {{"Hidden", "true"},
                                                     {"X-GNOME-Autostart-enabled", "false"}}));
    }
    if (program_.isEmpty() || hasControlCharacter(program_) || !QDir().mkpath(folder_))
        return false;
    // The user's own lines stay; the keys the program owns are set, the rest only when missing.
    const QByteArray base = there ? old.bytes : QByteArray("[Desktop Entry]\n");
    return writeEntry(path(),
                      edited(base,
                             {{"Type", "Application"},
                              {"Exec", execLine(program_).toUtf8()},
                              {"Hidden", QByteArray()},
                              {"X-GNOME-Autostart-enabled", "true"}},
                             {{"Name", "솔벨리막"}, {"Terminal", "false"}, {"NoDisplay", "true"}}));
}

QString LoginItem::prepareEntry() const {
    if (QFile::exists(path())) return path();
    if (!QDir().mkpath(folder_) || !writeEntry(path(), kHiddenEntry)) return {};
    return path();
}

}  // namespace sv
