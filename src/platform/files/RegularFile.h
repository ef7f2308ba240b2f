#pragma once
// Files from outside (a still, a recording, the pictures of a folder given as the camera) and the
// app's own stored files are read only when they are regular ones: opened without blocking (a
// FIFO with no writer holds an open for ever, and a device may do anything when opened or
// read), looked at with fstat, and only then read. Header only: the video module uses it too.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

namespace sv::platform {

// What a file of this mode is when it is no regular file ("a FIFO", "a socket", …); empty for a
// regular file.
inline std::string fileKind(mode_t mode) {
    if (S_ISREG(mode)) return {};
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISDIR(mode)) return "a folder";
    return "a special file";
}

// What `path` is when it is neither a regular file nor a folder; empty otherwise, and for a
// path that is not there. Nothing is opened.
inline std::string specialFileKind(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return {};
    return fileKind(st.st_mode);
}

// What is said of a path refused for what it is.
inline std::string notRegularFile(const std::string& path, const std::string& kind) {
    return path + ": refused, it is " + kind + ", not a regular file";
}

// What is said of a path that cannot be opened: its path and the reason.
inline std::string unreadableFile(const std::string& path, int error) {
    return path + ": cannot be read, " + std::strerror(error);
}

// A descriptor open for reading `path` (reads block as usual; closed on exec) when it is a
// regular file; -1 otherwise, `why` then saying what it is instead, or why it could not be
// opened. `access` may ask for writing too (O_RDWR).
inline int openRegularFile(const std::string& path, std::string* why = nullptr,
                           int access = O_RDONLY, int* failed = nullptr) {
    if (why) why->clear();
    if (failed) *failed = 0;
    const int fd = ::open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (failed) *failed = error;
        // A socket does not open at all: it is named all the same.
        const std::string kind = error == ENXIO ? specialFileKind(path) : std::string();
        if (why) *why = kind.empty() ? unreadableFile(path, error) : notRegularFile(path, kind);
        return -1;
    }
    struct stat st {};
    const bool looked = ::fstat(fd, &st) == 0;
    if (!looked || !S_ISREG(st.st_mode)) {
        if (failed && !looked) *failed = errno;
        if (why)
            *why =
                looked ? notRegularFile(path, fileKind(st.st_mode)) : unreadableFile(path, errno);
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// A file as it is: one changed in place (its size or change time) or put in its place (another
// inode) is another.
struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec changed {};
    static std::optional<FileState> of(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return std::nullopt;
        return FileState{st.st_dev, st.st_ino, st.st_size, st.st_ctim};
    }
    bool operator==(const FileState& o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
    // Whether it changed less than `seconds` ago by the wall clock (either way: a clock set back
    // since counts too): a writer may not be done with it yet.
    bool changedWithin(double seconds) const {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const double age = double(now.tv_sec - changed.tv_sec) + double(now.tv_nsec - changed.tv_nsec) / 1e9;
        return age < seconds && age > -seconds;
    }
};

// The name under which another reader opens the very file a descriptor holds, whatever has
// taken the file's own name since.
inline std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace sv::platform
