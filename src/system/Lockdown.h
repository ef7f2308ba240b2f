#pragma once
// The privacy lock: once engaged, the process can write files only in its own folders (its
// settings folder and its cache folder), to its own launch-at-login entry, to a settings file
// its settings link names elsewhere (that file alone) and to the device nodes it needs; it can
// start no program; and, where the kernel can limit ports, it reaches only the TCP ports its
// services use and listens only on a port the kernel picks. It cannot be lifted.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace sv {

class Lockdown {
public:
    // Applies the lock once per process (a second call reports the first result) and tells
    // whether it is in force; what could not be engaged is logged once. servicePorts: the TCP
    // ports outgoing connections may reach. landlockAbi: the Landlock version to take where it
    // is older than the kernel's (the rules an older kernel would hold). Engage before any
    // thread starts (before the application object): the write limit binds only threads started
    // after it.
    static Lockdown engage(const std::vector<std::uint16_t>& servicePorts = {},
                           std::optional<int> landlockAbi = std::nullopt);

    // A lock that was never engaged (a process that stays unconfined, such as a test).
    static Lockdown notEngaged() { return Lockdown(false); }

    // Both the write limit and the program-start ban are in force for the whole process.
    bool sandboxed() const { return sandboxed_; }
    // Outgoing TCP reaches only the service ports given (the kernel took the port limit).
    bool portsLimited() const { return portsLimited_; }

    // The folders that stay writable, made if missing and kept to their owner: the settings
    // folder and $XDG_CACHE_HOME/sorvelimak. A settings file linked elsewhere adds the file its
    // link names (that file alone, not its folder, and only a regular file: a link to a folder
    // or a device adds nothing), unless the next login reads that file by its place (a dotfile
    // of the home folder, the autostart folder).
    static QStringList ownFolders();
    // The file a settings link names that the lock would not open, as Defaults::writtenPath
    // gives it; empty when none.
    static inline QString settingsFileRefused;

    // The camera-log helper child's lock, applied once its connections are made: no new
    // privileges, and only the calls the helper makes (reading files and /proc, its own memory,
    // threads, signals to itself and time, reading and writing the descriptors it holds); no
    // program start, no file changed, no new socket or connection, nothing aimed at another
    // process. Code inside it can still read whatever the user may read (another process's
    // environment; its memory too where the kernel has no Yama) and write on the descriptors it
    // holds. All seccomp, no Landlock: any Landlock domain hides the descriptors of the
    // processes outside it, which the helper is there to look at. False when it could not be
    // engaged (logged); the helper then ends.
    static bool lockHelper();

private:
    explicit Lockdown(bool sandboxed, bool portsLimited = false)
        : sandboxed_(sandboxed), portsLimited_(portsLimited) {}
    bool sandboxed_ = false;
    bool portsLimited_ = false;
};

}  // namespace sv
