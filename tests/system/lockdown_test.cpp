#include "system/Lockdown.h"

#include "platform/lockdown/Sandbox.h"
#include "system/Defaults.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

namespace sv {
namespace {

constexpr int kSkipped = 77;

// Runs body in a forked child so the lock never reaches the test process. The child writes one
// line per failed check into a pipe; the parent turns them into test failures.
std::string inChild(const std::function<int(int report)>& body, int* status) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        _exit(body(fds[1]));
    }
    close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fds[0]);
    waitpid(pid, status, 0);
    return out;
}

void note(int report, const std::string& line) {
    const std::string text = line + "\n";
    (void)!write(report, text.data(), text.size());
}

// errno of creating path for writing and writing a line, 0 on success.
int writeError(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    const bool ok = write(fd, "x\n", 2) == 2;
    const int err = ok ? 0 : errno;
    close(fd);
    return err;
}

TEST(Lockdown, LimitsWritesAndProgramStartsInAChild) {
    QTemporaryDir tmp;  // under /tmp, which the lock must not open
    ASSERT_TRUE(tmp.isValid());
    const std::string root = QFile::encodeName(tmp.path()).toStdString();
    const std::string home = root + "/home";
    QDir().mkpath(tmp.path() + "/home");
    const std::string doomed = root + "/doomed.txt";
    ASSERT_EQ(writeError(doomed), 0);

    int status = 0;
    const std::string failures = inChild(
        [&](int report) {
            setenv("HOME", home.c_str(), 1);
            unsetenv("XDG_CONFIG_HOME");
            unsetenv("XDG_CACHE_HOME");
            unsetenv("SORVELIMAK_CONFIG_DIR");
            const bool available = platform::landlockAbi() > 0;
            const Lockdown lock = Lockdown::engage();
            if (!available) {
                if (lock.sandboxed()) note(report, "sandboxed without Landlock");
                return kSkipped;
            }
            if (!lock.sandboxed()) note(report, "not sandboxed");
            auto expect = [&](const std::string& what, int got, int want) {
                if (got != want)
                    note(report, what + ": errno " + std::to_string(got) + ", expected " +
                                     std::to_string(want));
            };
            expect("cache subfolder", writeError(home + "/.cache/sorvelimak/notes.txt"), 0);
            expect("autostart folder", writeError(home + "/.config/autostart/x.desktop"), 0);
            expect("temporary folder", writeError(root + "/notes.txt"), EACCES);
            expect("/tmp itself", writeError("/tmp/sorvelimak-lock-test.txt"), EACCES);
            expect("home folder", writeError(home + "/notes.txt"), EACCES);
            expect("/dev/null", writeError("/dev/null"), 0);
            expect("remove outside", unlink(doomed.c_str()) == 0 ? 0 : errno, EACCES);
            expect("new folder in home", mkdir((home + "/new").c_str(), 0700) == 0 ? 0 : errno,
                   EACCES);
            // Moving a file out of an allowed folder is a write elsewhere too.
            const std::string inside = home + "/.cache/sorvelimak/moved.txt";
            writeError(inside);
            const int renamed = rename(inside.c_str(), (root + "/moved.txt").c_str());
            if (renamed == 0) note(report, "rename out of the cache folder succeeded");

            // The settings store keeps working: an atomic save goes through a temporary file.
            Defaults settings(Defaults::defaultPath());
            if (!settings.set("enabled", false)) note(report, "settings write failed");
            if (Defaults(Defaults::defaultPath()).object("enabled") != QVariant(false))
                note(report, "settings did not read back");

            char* const argv[] = {const_cast<char*>("true"), nullptr};
            execv("/bin/true", argv);
            expect("exec /bin/true", errno, EPERM);
            return 0;
        },
        &status);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(failures, "");
    if (WEXITSTATUS(status) == kSkipped) GTEST_SKIP() << "this kernel has no Landlock";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The test process itself stayed unlocked.
    EXPECT_EQ(writeError(root + "/after.txt"), 0);
}

TEST(Lockdown, IgnoresBrokenPipesAndReportsTheFirstResultAgain) {
    int status = 0;
    const std::string failures = inChild(
        [](int report) {
            const bool first = Lockdown::engage().sandboxed();
            if (Lockdown::engage().sandboxed() != first) note(report, "second result differs");
            int fds[2];
            if (pipe(fds) != 0) return 1;
            close(fds[0]);
            if (write(fds[1], "x", 1) != -1 || errno != EPIPE) note(report, "no EPIPE");
            return 0;
        },
        &status);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(failures, "");
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Lockdown, AThreadStartedBeforeTheLockMakesItIncomplete) {
    int status = 0;
    const std::string failures = inChild(
        [](int report) {
            if (platform::landlockAbi() < 1) return kSkipped;
            pthread_t thread;
            pthread_create(
                &thread, nullptr,
                [](void*) -> void* {
                    pause();
                    return nullptr;
                },
                nullptr);
            const platform::WriteLimit limit = platform::limitWrites({});
            if (!limit.applied) note(report, "not applied");
            if (limit.allThreads) note(report, "claims to bind a thread started before it");
            return 0;
        },
        &status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(failures, "");
}

}  // namespace
}  // namespace sv
