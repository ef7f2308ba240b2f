#pragma once
// Launch at login through the desktop's autostart folder: one .desktop entry whose command
// carries a marker argument, so the program can tell a login launch from a user's launch.
// Under the privacy lock only that one file may be written, never its folder: switching off
// then rewrites the entry as a hidden one instead of removing it.
#include <QString>
#include <QStringList>

namespace sv {

class LoginItem {
public:
    // The marker argument a login launch carries.
    static constexpr const char* kMarker = "--login-item";

    // folder: the autostart folder (default: $XDG_CONFIG_HOME/autostart); program: the
    // executable to start (default: this process's executable).
    explicit LoginItem(QString folder = defaultFolder(), QString program = QString());

    static QString defaultFolder();
    // Whether these process arguments come from a login launch.
    static bool launchedAtLogin(const QStringList& arguments);

    QString path() const;
    // The entry exists and is not switched off (Hidden or the autostart-enabled key).
    bool enabled() const;
    // Writes (on) or removes (off) the entry; false when the file system refused, or when the
    // program path holds a control character (a line break would start a new key).
    bool setEnabled(bool on);

    // Makes sure the entry exists, as a hidden one when it is new, so that the privacy lock
    // can leave this one file writable. Its path, or empty when it cannot be made.
    QString prepareEntry() const;

    // The Exec value that starts `program` with the marker, quoted for a desktop entry.
    static QString execLine(const QString& program);

private:
    QString folder_;
    QString program_;
};

}  // namespace sv
