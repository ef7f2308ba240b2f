#pragma once
// The privacy lock: once engaged, the process can write files only in its own folders (its
// settings folder, its cache folder, the autostart folder for launch at login) and to the
// device nodes it needs, and it can start no program. It cannot be lifted.
#include <QString>
#include <QStringList>

namespace sv {

class Lockdown {
public:
    // Applies the lock once per process (a second call reports the first result) and tells
    // whether it is in force. Engage before any thread starts (before the application object):
    // the write limit binds only threads started after it.
    static Lockdown engage();

    // A lock that was never engaged (a process that stays unconfined, such as a test).
    static Lockdown notEngaged() { return Lockdown(false); }

    // Both the write limit and the program-start ban are in force for the whole process.
    bool sandboxed() const { return sandboxed_; }

    // The folders that stay writable, made if missing: the settings folder,
    // $XDG_CONFIG_HOME/autostart and $XDG_CACHE_HOME/sorvelimak.
    static QStringList ownFolders();

private:
    explicit Lockdown(bool sandboxed) : sandboxed_(sandboxed) {}
    bool sandboxed_ = false;
};

}  // namespace sv
