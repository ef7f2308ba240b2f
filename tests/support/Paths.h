#pragma once
// Where a test finds the program and the tests' own files. Test programs are built into the
// build tree's bin/ beside the program; the tests' files are reached through test-sources/
// there, so nothing compiled names the checkout.
#include <QDir>
#include <QString>
#include <filesystem>

namespace sv::test {

inline QString binDir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return QString::fromStdString(exe.parent_path().string());
}

inline QString appProgram() { return binDir() + QStringLiteral("/sorvelimak"); }

// A path under tests/ in the checkout ("data/coach/x.json", "fakecloud/fakecloud.py").
inline QString testSource(const QString& relative) {
    return QDir::cleanPath(binDir() + QStringLiteral("/../test-sources/") + relative);
}

}  // namespace sv::test
