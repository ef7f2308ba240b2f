#pragma once
// Writes that fail as on a full disk, two ways: a small tmpfs mounted on a folder (needs root;
// also remounted read-only), and a file size limit on this process (anyone: a write past it
// fails with EFBIG).
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QString>

#include <sys/mount.h>
#include <sys/resource.h>

#include <csignal>

namespace sv::test {

// A file's bytes, "<none>" when it cannot be read.
inline QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

// Writes a file whole, over what it held.
inline void put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A tmpfs of `kib` KiB on `folder` for the life of the object; mounted() says whether it could
// be (only as root).
class SmallDisk {
public:
    SmallDisk(const QString& folder, int kib) : folder_(QFile::encodeName(folder)) {
        QDir().mkpath(folder);
        const QByteArray options = "size=" + QByteArray::number(kib) + "k,mode=0700";
        mounted_ = ::mount("tmpfs", folder_.constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(folder_.constData(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Fills what room is left with one file; false when it could not be made.
    bool fill() {
        QFile f(QFile::decodeName(folder_) + QStringLiteral("/filler"));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return false;
        const QByteArray block(512, 'x');
        while (f.write(block) == block.size()) {
        }
        for (int n = 0; f.write("x", 1) == 1 && n < 512; ++n) {
        }
        return true;
    }
    void empty() { QFile::remove(QFile::decodeName(folder_) + QStringLiteral("/filler")); }
    bool readOnly(bool on) {
        return ::mount(nullptr, folder_.constData(), nullptr, MS_REMOUNT | (on ? MS_RDONLY : 0),
                       nullptr) == 0;
    }

private:
    QByteArray folder_;
    bool mounted_ = false;
};

// While it lives, no file of this process may grow past `bytes`.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit now = old_;
        now.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &now);
    }
    ~FileSizeLimit() { lift(); }
    void lift() {
        if (lifted_) return;
        lifted_ = true;
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit old_{};
    void (*previous_)(int) = nullptr;
    bool lifted_ = false;
};

}  // namespace sv::test
