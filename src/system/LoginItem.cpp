#include "system/LoginItem.h"

#include "platform/files/StoredFile.h"
#include "system/OwnerOnly.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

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
    if (!on) {
        QFile f(path());
        if (!f.exists() || f.remove()) return true;
        return writeEntry(path(), kHiddenEntry);
    }
    if (program_.isEmpty() || hasControlCharacter(program_) || !QDir().mkpath(folder_))
        return false;
    const QString entry = QStringLiteral(
                              "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=솔벨리막\n"
                              "Exec=%1\n"
                              "Terminal=false\n"
                              "NoDisplay=true\n"
                              "X-GNOME-Autostart-enabled=true\n")
                              .arg(execLine(program_));
    return writeEntry(path(), entry.toUtf8());
}

QString LoginItem::prepareEntry() const {
    if (QFile::exists(path())) return path();
    if (!QDir().mkpath(folder_) || !writeEntry(path(), kHiddenEntry)) return {};
    return path();
}

}  // namespace sv
