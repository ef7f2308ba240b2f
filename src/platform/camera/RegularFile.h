#pragma once
// Files given as the camera (a still, a recording, the pictures of a folder) are read only when
// they are regular ones: opened without blocking (a FIFO with no writer holds an open for ever,
// and a device may do anything when opened or read), looked at with fstat, and only then read.
// Header only: the video module uses it too.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// A descriptor open for reading `path` (reads block as usual; closed on exec) when it is a
// regular file; -1 otherwise, `kind` then naming what it is instead (empty when it could not
// be opened at all).
inline int openRegularFile(const std::string& path, std::string* kind = nullptr) {
    if (kind) kind->clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // A socket does not open at all: it is named all the same.
        if (kind && errno == ENXIO) *kind = specialFileKind(path);
        return -1;
    }
    struct stat st {};
    const bool looked = ::fstat(fd, &st) == 0;
    if (!looked || !S_ISREG(st.st_mode)) {
        if (kind && looked) *kind = fileKind(st.st_mode);
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// What is said of a path refused for what it is.
inline std::string notRegularFile(const std::string& path, const std::string& kind) {
    return path + ": refused, it is " + kind + ", not a regular file";
}

// The name under which another reader opens the very file a descriptor holds, whatever has
// taken the file's own name since.
inline std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace sv::platform
