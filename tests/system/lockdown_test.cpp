#include "system/Lockdown.h"

#include "platform/lockdown/Sandbox.h"
#include "support/Bystander.h"
#include "support/FullDisk.h"
#include "support/SaidWarnings.h"
#include "system/Defaults.h"
#include "system/LoginItem.h"
#include "system/StoredJson.h"

#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <thread>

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

// Points the lock's own folders into home, so a test never touches the real ones.
void useHome(const std::string& home) {
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CACHE_HOME");
    unsetenv("SORVELIMAK_CONFIG_DIR");
}

// The run's copies of settings files kept under `folder` (each file's in a folder of its own),
// by their paths.
QStringList sessionCopiesUnder(const QString& folder) {
    QStringList found;
    QDirIterator it(folder, {"defaults.json.session.*"}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) found << it.next();
    return found;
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

// In a child: notes a check whose errno is not the one wanted.
void expectErrno(int report, const std::string& what, int got, int want) {
    if (got != want)
        note(report,
             what + ": errno " + std::to_string(got) + ", expected " + std::to_string(want));
}

// A locked child's last check: no program starts (execv returns only when refused). Returns
// the child's exit code.
int lastNoProgramStarts(int report) {
    char* const argv[] = {const_cast<char*>("true"), nullptr};
    execv("/bin/true", argv);
    const int refused = errno;
    expectErrno(report, "exec /bin/true", refused, EPERM);
    return 0;
}

// A thread that only sleeps, started in a child before it locks itself.
void startSleepingThread() {
    pthread_t thread;
    pthread_create(
        &thread, nullptr,
        [](void*) -> void* {
            pause();
            return nullptr;
        },
        nullptr);
}

// The child ran to its end (no signal) and every check in it held.
::testing::AssertionResult ranThrough(int status, const std::string& failures) {
    if (!WIFEXITED(status))
        return ::testing::AssertionFailure() << "child ended by signal " << WTERMSIG(status);
    if (!failures.empty()) return ::testing::AssertionFailure() << failures;
    return ::testing::AssertionSuccess();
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
            umask(022);
            const bool available = platform::landlockAbi() > 0;
            const Lockdown lock = Lockdown::engage();
            // Health data: the own folders are the owner's alone, whatever the umask.
            for (const char* folder : {"/.config/sorvelimak", "/.cache/sorvelimak"}) {
                struct stat st {};
                stat((home + folder).c_str(), &st);
                if ((st.st_mode & 0777) != 0700) note(report, std::string(folder) + " not 0700");
            }
            if (!available) {
                if (lock.sandboxed()) note(report, "sandboxed without Landlock");
                return kSkipped;
            }
            if (!lock.sandboxed()) note(report, "not sandboxed");
            auto expect = [&](const std::string& what, int got, int want) {
                expectErrno(report, what, got, want);
            };
            expect("cache subfolder", writeError(home + "/.cache/sorvelimak/notes.txt"), 0);
            // Only the app's own launch-at-login entry, never another one in that folder.
            expect("another autostart entry", writeError(home + "/.config/autostart/x.desktop"),
                   EACCES);
            LoginItem login(QString::fromStdString(home + "/.config/autostart"), "/opt/sv/sv");
            for (const bool on : {true, false, true}) {
                if (!login.setEnabled(on))
                    note(report, "launch at login not switched " + std::to_string(on));
                if (login.enabled() != on)
                    note(report, "launch at login reads " + std::to_string(!on));
            }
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

            return lastNoProgramStarts(report);
        },
        &status);
    ASSERT_TRUE(ranThrough(status, failures));
    if (WEXITSTATUS(status) == kSkipped) GTEST_SKIP() << "this kernel has no Landlock";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The test process itself stayed unlocked.
    EXPECT_EQ(writeError(root + "/after.txt"), 0);
}

TEST(Lockdown, IgnoresBrokenPipesAndReportsTheFirstResultAgain) {
    QTemporaryDir tmp;
    const std::string home = QFile::encodeName(tmp.path()).toStdString();
    int status = 0;
    const std::string failures = inChild(
        [&](int report) {
            useHome(home);
            const bool first = Lockdown::engage().sandboxed();
            if (Lockdown::engage().sandboxed() != first) note(report, "second result differs");
            int fds[2];
            if (pipe(fds) != 0) return 1;
            close(fds[0]);
            if (write(fds[1], "x", 1) != -1 || errno != EPIPE) note(report, "no EPIPE");
            return 0;
        },
        &status);
    ASSERT_TRUE(ranThrough(status, failures));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Lockdown, AThreadStartedBeforeTheLockMakesItIncomplete) {
    int status = 0;
    const std::string failures = inChild(
        [](int report) {
            if (platform::landlockAbi() < 1) return kSkipped;
            startSleepingThread();
            const platform::WriteLimit limit = platform::limitWrites({});
            if (!limit.applied) note(report, "not applied");
            if (limit.allThreads) note(report, "claims to bind a thread started before it");
            return 0;
        },
        &status);
    ASSERT_TRUE(ranThrough(status, failures));
}

// A listening socket on 127.0.0.1 at a port the kernel picks.
struct Listener {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::uint16_t port = 0;
    Listener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 8) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~Listener() { close(fd); }
};

// errno of connecting to (connect) or binding (else) 127.0.0.1:port, 0 on success.
int tcpError(std::uint16_t port, bool connectTo) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const int r = connectTo ? connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a)
                            : bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int err = r == 0 ? 0 : errno;
    close(fd);
    return err;
}

// Code inside the app reaches only the services' ports, and listens only on a port the
// kernel picks, as the sign-in server does.
TEST(Lockdown, ConnectsOnlyToServicePortsAndListensOnlyOnAFreePort) {
    if (platform::landlockAbi() < 4) GTEST_SKIP() << "this kernel cannot limit ports";
    const Listener service, elsewhere;
    ASSERT_TRUE(service.port && elsewhere.port);
    std::uint16_t fixed = 0;
    {
        const Listener probe;  // a port free a moment ago
        fixed = probe.port;
    }
    QTemporaryDir tmp;  // made and removed out here: the locked child cannot remove it
    const std::string home = QFile::encodeName(tmp.path()).toStdString();
    int status = 0;
    const std::string failures = inChild(
        [&](int report) {
            useHome(home);
            if (!Lockdown::engage({service.port}).sandboxed()) note(report, "not sandboxed");
            auto expect = [&](const std::string& what, int got, int want) {
                expectErrno(report, what, got, want);
            };
            expect("connect to the service", tcpError(service.port, true), 0);
            expect("connect elsewhere", tcpError(elsewhere.port, true), EACCES);
            expect("listen on a free port", tcpError(0, false), 0);
            expect("listen on a chosen port", tcpError(fixed, false), EACCES);
            return 0;
        },
        &status);
    ASSERT_TRUE(ranThrough(status, failures));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

std::string* gLogged = nullptr;

// A lock that cannot be engaged is said, once.
TEST(Lockdown, ALockNotEngagedIsLoggedOnce) {
    QTemporaryDir tmp;
    const std::string home = QFile::encodeName(tmp.path()).toStdString();
    int status = 0;
    const std::string failures = inChild(
        [&](int report) {
            useHome(home);
            std::string logged;
            gLogged = &logged;
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
                *gLogged += m.toStdString() + "\n";
            });
            startSleepingThread();  // running before the lock, so the lock is incomplete
            if (Lockdown::engage().sandboxed()) note(report, "claims a lock over an older thread");
            Lockdown::engage();
            size_t count = 0;
            for (size_t at = 0;
                 (at = logged.find("privacy lock: not engaged", at)) != std::string::npos; ++at)
                ++count;
            if (count != 1) note(report, "said " + std::to_string(count) + " times: " + logged);
            return 0;
        },
        &status);
    ASSERT_TRUE(ranThrough(status, failures));
}

sockaddr_un unixAddress(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    return a;
}

// Calls newer than the system's headers, by the number every architecture but alpha and mips
// gives them, and setxattrat's value.
constexpr long kSetxattrat = 463;
constexpr long kFileSetattr = 469;
struct xattrArgs {
    std::uint64_t value;
    std::uint32_t size;
    std::uint32_t flags;
};

// The camera-log helper's lock: nothing in the file system changes (every such call is one the
// helper never makes, refused with EPERM), no program starts, and, unlike a Landlock domain,
// other processes' descriptors stay in view.
TEST(Lockdown, TheHelperLockRefusesFileChangesButKeepsOtherProcessesInView) {
    QTemporaryDir tmp;
    const std::string root = QFile::encodeName(tmp.path()).toStdString();
    const std::string existing = root + "/existing.txt";
    ASSERT_EQ(writeError(existing), 0);
    const pid_t parent = getpid();
    int status = 0;
    const std::string failures = inChild(
        [&](int report) {
            // A file some code had open for writing before the lock.
            const int opened = open(existing.c_str(), O_WRONLY | O_CLOEXEC);
            if (!Lockdown::lockHelper()) note(report, "lock incomplete");
            auto expect = [&](const std::string& what, int got, int want) {
                expectErrno(report, what, got, want);
            };
            auto err = [](int r) { return r >= 0 ? 0 : errno; };
            expect("new file", writeError(root + "/new.txt"), EPERM);
            expect("existing file", writeError(existing), EPERM);
            expect("append", err(open(existing.c_str(), O_WRONLY | O_APPEND)), EPERM);
            expect("read", err(open(existing.c_str(), O_RDONLY)), 0);
            expect("new folder", err(mkdir((root + "/d").c_str(), 0700)), EPERM);
            expect("remove", err(unlink(existing.c_str())), EPERM);
            expect("rename", err(rename(existing.c_str(), (root + "/moved").c_str())), EPERM);
            expect("mode", err(chmod(existing.c_str(), 0777)), EPERM);
            expect("truncate an open file", err(ftruncate(opened, 0)), EPERM);
            const int local = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_un at = unixAddress(root + "/socket");
            expect("socket file",
                   err(bind(local, reinterpret_cast<const sockaddr*>(&at), sizeof at)), EPERM);
            // Newer calls than the system's headers name: attributes set through a folder.
            xattrArgs value{reinterpret_cast<std::uint64_t>("x"), 1, 0};
            expect("extended attribute",
                   err(int(syscall(kSetxattrat, AT_FDCWD, existing.c_str(), 0, "user.sv", &value,
                                   sizeof value))),
                   EPERM);
            std::uint64_t attributes[3] = {};
            expect("file attributes",
                   err(int(syscall(kFileSetattr, AT_FDCWD, existing.c_str(), attributes,
                                   sizeof attributes, 0))),
                   EPERM);
            // What the helper is there for: another process's executable and descriptors.
            char exe[4096];
            const std::string proc = "/proc/" + std::to_string(parent);
            expect("other exe", err(int(readlink((proc + "/exe").c_str(), exe, sizeof exe))), 0);
            struct stat st {};
            expect("other descriptor", err(stat((proc + "/fd/0").c_str(), &st)), 0);
            return lastNoProgramStarts(report);
        },
        &status);
    ASSERT_TRUE(ranThrough(status, failures));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Each thing the helper does has a call on each architecture it is built for, and every name
// in its allowlist is one libseccomp knows: a call an architecture lacks is simply not there
// (arm64 has no poll, readlink, access or open), so a thing with no other form would be refused
// there, and the helper with it.
TEST(Lockdown, EveryHelperCallHasAFormOnEveryArchitecture) {
    const std::pair<platform::Arch, const char*> arches[] = {
        {platform::Arch::x86_64, "x86_64"},
        {platform::Arch::aarch64, "aarch64"},
        {platform::Arch::build, "this build's"},
    };
    // The camera decoder's table is held to the same.
    const std::pair<const std::vector<platform::HelperCall>*, const char*> tables[] = {
        {&platform::helperCalls(), "helper"},
        {&platform::decoderCalls(), "decoder"},
    };
    for (const auto& [calls, who] : tables) {
        for (const auto& [arch, name] : arches) {
            SCOPED_TRACE(std::string(who) + " on " + name);
            std::set<int> allowed;
            for (const platform::HelperCall& call : *calls) {
                bool some = false;
                for (const char* form : call.forms) {
                    const int number = platform::callNumber(form, arch);
                    EXPECT_NE(number, -2) << form << ": no such call";
                    if (number >= 0) allowed.insert(number);
                    some = some || number >= 0;
                }
                EXPECT_TRUE(some) << call.does;
            }
            std::cout << who << " on " << name << ": " << allowed.size() << " calls allowed\n";
        }
    }
}

volatile long gMark = 42;  // at the same address in a forked process

// Code inside a locked process stays inside: it cannot attach to, read, write or signal
// another process of the user (with kill, or through a descriptor's owner, signal, lease,
// notice or lock), type into a terminal, or open any socket (the session bus's included), bind
// or listen; other processes' descriptors stay in view. Run against `lock`.
void expectNothingReachesOut(const std::function<bool()>& lock) {
    const test::Bystander other;
    ASSERT_GT(other.pid, 0);
    QTemporaryDir tmp;
    const sockaddr_un bus = unixAddress(QFile::encodeName(tmp.path()).toStdString() + "/bus");
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&bus), sizeof bus), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    const std::string lockFile = QFile::encodeName(tmp.path()).toStdString() + "/held";
    int status = 0;
    const std::string failures = inChild(
        [&](int report) {
            // Made before the lock: a terminal this child controls, a TCP socket, a file of
            // its own and a folder.
            setsid();
            const int master = posix_openpt(O_RDWR | O_NOCTTY);
            if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 1;
            const int terminal = open(ptsname(master), O_RDWR);
            const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // A local socket made before, not yet connected.
            const int unconnected = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int held = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            const int folder =
                open(QFile::encodeName(tmp.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            int pair[2] = {-1, -1};
            if (!lock()) note(report, "lock incomplete");
            auto expect = [&](const std::string& what, int got, int want) {
                expectErrno(report, what, got, want);
            };
            auto err = [](long r) { return r >= 0 ? 0 : errno; };
            if (!platform::kLeakCheckerAttaches)
                expect("attach", err(ptrace(PTRACE_SEIZE, other.pid, 0, 0)), EPERM);
            long copy = 0;
            iovec mine{&copy, sizeof copy};
            iovec theirs{const_cast<long*>(&gMark), sizeof gMark};
            expect("read its memory", err(process_vm_readv(other.pid, &mine, 1, &theirs, 1, 0)),
                   EPERM);
            expect("write its memory", err(process_vm_writev(other.pid, &mine, 1, &theirs, 1, 0)),
                   EPERM);
            const long handle = syscall(SYS_pidfd_open, other.pid, 0);
            expect("process handle", err(handle), EPERM);
            expect("take its descriptor", err(syscall(SYS_pidfd_getfd, handle, 0, 0)), EPERM);
            expect("signal it", err(kill(other.pid, 0)), EPERM);
            expect("signal the process group", err(kill(0, 0)), EPERM);
            expect("signal it on input", err(fcntl(tcp, F_SETOWN, other.pid)), EPERM);
            const f_owner_ex owner{F_OWNER_PID, other.pid};
            expect("signal it on input, as an owner", err(fcntl(tcp, F_SETOWN_EX, &owner)), EPERM);
            expect("choose the signal sent on input", err(fcntl(tcp, F_SETSIG, SIGKILL)), EPERM);
            expect("signal on input", err(fcntl(tcp, F_SETFL, fcntl(tcp, F_GETFL) | O_ASYNC)),
                   EPERM);
            expect("hold others' opens with a lease", err(fcntl(held, F_SETLEASE, F_RDLCK)), EPERM);
            expect("signal on a folder's change", err(fcntl(folder, F_NOTIFY, DN_CREATE)), EPERM);
            struct flock range {};
            range.l_type = F_RDLCK;
            range.l_whence = SEEK_SET;
            expect("hold others' writes with a lock", err(fcntl(held, F_SETLK, &range)), EPERM);
            expect("hold others' writes with an open file's lock",
                   err(fcntl(held, F_OFD_SETLK, &range)), EPERM);
            expect("signal itself", err(kill(getpid(), 0)), 0);
            const char key = 'x';
            expect("type into the terminal", err(ioctl(terminal, TIOCSTI, &key)), EPERM);
            expect("TCP socket", err(socket(AF_INET, SOCK_STREAM, 0)), EPERM);
            expect("UDP socket over IPv6", err(socket(AF_INET6, SOCK_DGRAM, 0)), EPERM);
            sockaddr_in port{};
            port.sin_family = AF_INET;
            port.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            expect("bind a port", err(bind(tcp, reinterpret_cast<sockaddr*>(&port), sizeof port)),
                   EPERM);
            expect("listen", err(listen(tcp, 1)), EPERM);
            const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            expect("local socket", err(client), EPERM);
            expect("socket pair", err(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair)),
                   EPERM);
            expect("connect to the bus",
                   err(connect(unconnected, reinterpret_cast<const sockaddr*>(&bus), sizeof bus)),
                   EPERM);
            struct stat st {};
            const std::string descriptor = "/proc/" + std::to_string(other.pid) + "/fd/0";
            expect("its descriptor", err(stat(descriptor.c_str(), &st)), 0);
            return 0;
        },
        &status);
    close(listener);
    ASSERT_TRUE(ranThrough(status, failures));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Lockdown, TheHelperLockKeepsCodeFromReachingOutOfTheProcess) {
    expectNothingReachesOut([] { return Lockdown::lockHelper(); });
}

// The camera decoder's filter alone, without the Landlock domain that also scopes its signals
// where the kernel can: on older kernels the filter is all there is.
TEST(Lockdown, TheDecoderFilterAloneKeepsCodeFromReachingOutOfTheProcess) {
    expectNothingReachesOut([] { return platform::confineDecoder(); });
}

}  // namespace
}  // namespace sv

namespace sv {
namespace {

// errno of opening path for writing (through links) and truncating it, 0 on success.
int truncateError(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = ftruncate(fd, 0) == 0 ? 0 : errno;
    close(fd);
    return error;
}

// A settings file linked into a folder that holds other files the login runs is written
// through the lock as the one file it is: in place, its bytes kept whole in the settings folder
// first, and nothing beside it opens. On the kernel's Landlock and on older ones' rules (no
// truncate right before 3, no refer right before 2), and with none (not locked, saved as
// usual). A link to a file the next login reads by its place is not opened, and the settings
// page says so.
TEST(Lockdown, GrantsALinkedSettingsFileAndNothingBesideIt) {
    const int kernel = platform::landlockAbi();
    if (kernel <= 0) GTEST_SKIP() << "this kernel has no Landlock";
    enum class Place { dotfiles, userUnits, homeFile, homeDotfile, autostart, chain, dangling };
    const struct {
        const char* name;
        Place place;
    } places[] = {
        {"a dotfiles folder ~/.bashrc links into", Place::dotfiles},
        {"~/.config/systemd/user", Place::userUnits},
        {"the home folder itself", Place::homeFile},
        {"a dotfile of the home folder", Place::homeDotfile},
        {"the autostart folder", Place::autostart},
        {"a link to a link in the dotfiles folder", Place::chain},
        {"a link to a file not there yet", Place::dangling},
    };
    std::vector<int> abis = {kernel, 2, 1, 0};
    abis.erase(std::remove_if(abis.begin() + 1, abis.end(), [&](int a) { return a >= kernel; }),
               abis.end());
    for (const auto& p : places) {
        for (const int abi : abis) {
            SCOPED_TRACE(std::string(p.name) + ", Landlock " + std::to_string(abi));
            QTemporaryDir tmp;
            ASSERT_TRUE(tmp.isValid());
            const QString root = tmp.path(), home = root + "/home";
            const QString config = home + "/.config/sorvelimak";
            const QString dotfiles = root + "/dotfiles";
            QDir().mkpath(config);
            QDir().mkpath(dotfiles);
            QDir().mkpath(home + "/.config/systemd/user");
            QDir().mkpath(home + "/.config/autostart");
            // The real startup file lives in the dotfiles folder; ~/.bashrc links to it.
            const QByteArray bashrc = "export PATH=$HOME/bin:$PATH\n";
            {
                QFile f(dotfiles + "/bashrc");
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(bashrc);
            }
            ASSERT_TRUE(QFile::link(dotfiles + "/bashrc", home + "/.bashrc"));
            const QString target =
                p.place == Place::userUnits     ? home + "/.config/systemd/user/sorvelimak.json"
                : p.place == Place::homeFile    ? home + "/sorvelimak.json"
                : p.place == Place::homeDotfile ? home + "/.sorvelimak.json"
                : p.place == Place::autostart   ? home + "/.config/autostart/sorvelimak.json"
                                                : dotfiles + "/sorvelimak.json";
            const QString beside = QFileInfo(target).absolutePath() + "/planted.service";
            const bool refused = p.place == Place::homeDotfile || p.place == Place::autostart;
            const bool there = p.place != Place::dangling;
            if (there) {
                ASSERT_TRUE(Defaults(target).set("shareStatus", true));
            }
            if (p.place == Place::chain) {
                ASSERT_TRUE(QFile::link(target, dotfiles + "/middle.json"));
                ASSERT_TRUE(QFile::link(dotfiles + "/middle.json", config + "/defaults.json"));
            } else {
                ASSERT_TRUE(QFile::link(target, config + "/defaults.json"));
            }
            int status = 0;
            const std::string failures = inChild(
                [&](int report) {
                    useHome(QFile::encodeName(home).toStdString());
                    // Landlock 0: a kernel without it, where nothing is locked.
                    const Lockdown lock = abi ? Lockdown::engage({}, abi) : Lockdown::notEngaged();
                    if (abi && !lock.sandboxed()) note(report, "not sandboxed");
                    Defaults settings(Defaults::defaultPath());
                    if (settings.boolForKey("shareStatus") != there) note(report, "not read");
                    const bool saved = settings.set("guideDone", true);
                    if (saved != (!refused || !abi))
                        note(report, "saved: " + std::to_string(saved));
                    const QString said = Lockdown::settingsFileRefused;
                    if (said != (refused && abi ? target : QString()))
                        note(report, "refused " + said.toStdString());
                    if (!abi) return 0;
                    // Nothing beside it: no new file, not the real startup file through its
                    // link, and (where the kernel limits it) no truncating it.
                    expectErrno(report, "a file beside it",
                                writeError(QFile::encodeName(beside).toStdString()), EACCES);
                    expectErrno(report, "~/.bashrc through its link",
                                writeError(QFile::encodeName(home + "/.bashrc").toStdString()),
                                EACCES);
                    if (abi >= 3)
                        expectErrno(
                            report, "truncating the real ~/.bashrc",
                            truncateError(QFile::encodeName(dotfiles + "/bashrc").toStdString()),
                            EACCES);
                    if (refused)
                        expectErrno(report, "the refused file itself",
                                    truncateError(QFile::encodeName(target).toStdString()), EACCES);
                    return 0;
                },
                &status);
            ASSERT_TRUE(ranThrough(status, failures));
            EXPECT_EQ(WEXITSTATUS(status), 0);
            const Defaults after(target);
            EXPECT_TRUE(after.loadedCleanly());
            EXPECT_EQ(after.boolForKey("shareStatus"), there);
            EXPECT_EQ(after.boolForKey("guideDone"), !refused || !abi);
            EXPECT_TRUE(QFileInfo(config + "/defaults.json").isSymLink());
            EXPECT_EQ(test::contents(dotfiles + "/bashrc"), bashrc);
            EXPECT_FALSE(QFileInfo::exists(beside));
            // Nothing left: no whole copy, no temporary; of a file the lock refuses, the run's
            // state is kept for a later start.
            const QStringList left =
                QDir(config).entryList(QDir::Files | QDir::Hidden | QDir::System);
            EXPECT_EQ(sessionCopiesUnder(Defaults::copiesDir(config + "/defaults.json")).size(),
                      refused && abi ? 1 : 0);
            EXPECT_EQ(left, QStringList{"defaults.json"});
        }
    }
}

// A save through a link under the lock, killed at each of its steps, then (or not) the file
// edited outside, then a start: the settings are never lost, and the copy written first is read
// back only where the rewrite was cut short in the file it stands for. Else the file wins and
// the copy is kept aside, never written over it.
TEST(Lockdown, ALinkedSettingsFileSurvivesASaveCutShort) {
    if (platform::landlockAbi() <= 0) GTEST_SKIP() << "this kernel has no Landlock";
    enum class On { copy, file };
    enum class Pad { old, fresh, edited };
    const struct {
        const char* name;
        long call;
        On on;
        bool atExit;    // killed as the call returns, not as it begins
        bool damaged;   // what the kill leaves in the file
        Pad read;       // what the start reads with no edit after the kill
        bool copyKept;  // the copy kept aside (no edit after the kill)
    } cuts[] = {
        {"killed before the copy is whole", SYS_fsync, On::copy, false, false, Pad::old, false},
        {"killed as the new bytes go in", SYS_pwrite64, On::file, false, false, Pad::old, true},
        {"killed before the file is cut to their size", SYS_ftruncate, On::file, false, true,
         Pad::fresh, false},
        {"killed once the file is synced, before the copy goes", SYS_fsync, On::file, true, false,
         Pad::fresh, false},
    };
    const QByteArray oldPad(128 << 10, 'o'), freshPad(16 << 10, 'n'), editedPad(1 << 10, 'e');
    for (const auto& cut : cuts) {
        for (const bool edit : {false, true}) {
            SCOPED_TRACE(std::string(cut.name) + (edit ? ", then an outside edit" : ""));
            QTemporaryDir tmp;
            const QString home = tmp.path() + "/home", config = home + "/.config/sorvelimak";
            const QString target = tmp.path() + "/dotfiles/sorvelimak.json";
            // Named for the file the link leads to.
            const QString whole =
                config + "/defaults.json.whole-" +
                QCryptographicHash::hash(QFile::encodeName(target), QCryptographicHash::Sha256)
                    .toHex()
                    .left(16);
            QDir().mkpath(config);
            QDir().mkpath(tmp.path() + "/dotfiles");
            {
                Defaults d(target);
                ASSERT_TRUE(d.set("pad", oldPad));
                ASSERT_TRUE(d.set("guideDone", true));
            }
            ASSERT_TRUE(QFile::link(target, config + "/defaults.json"));
            const pid_t pid = fork();
            if (pid == 0) {
                ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
                useHome(QFile::encodeName(home).toStdString());
                if (!Lockdown::engage().sandboxed()) _exit(1);
                Defaults settings(Defaults::defaultPath());
                raise(SIGSTOP);  // the test follows its calls from here
                settings.set("pad", freshPad);
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFSTOPPED(status)) << "the child ended: " << status;
            ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
            bool killed = false, armed = false;
            const auto onIt = [&](unsigned long long fd) {
                const QString file =
                    QFileInfo(QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(fd)).symLinkTarget();
                return cut.on == On::file ? file == target
                                          : file.startsWith(config + "/.defaults.json.whole-");
            };
            ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
            while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
                int pass = 0;
                if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
                    __ptrace_syscall_info info{};
                    ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info);
                    const bool entry = info.op == PTRACE_SYSCALL_INFO_ENTRY;
                    if (entry && long(info.entry.nr) == cut.call && onIt(info.entry.args[0])) {
                        if (!cut.atExit) {
                            kill(pid, SIGKILL);
                            killed = true;
                        }
                        armed = cut.atExit;
                    } else if (!entry && armed && info.op == PTRACE_SYSCALL_INFO_EXIT) {
                        kill(pid, SIGKILL);
                        killed = true;
                        armed = false;
                    }
                } else {
                    pass = WSTOPSIG(status);
                }
                ptrace(PTRACE_SYSCALL, pid, nullptr, pass);
            }
            ASSERT_TRUE(killed) << "the save never made that call";
            EXPECT_EQ(json::read(test::contents(target)).whole(), !cut.damaged);
            EXPECT_EQ(QFileInfo::exists(whole), cut.on == On::file);
            const QByteArray copyLeft = test::contents(whole);
            if (edit) {
                // An editor's save: a new file renamed over the old one.
                Defaults(tmp.path() + "/edited.json").set("pad", editedPad);
                ASSERT_EQ(::rename(QFile::encodeName(tmp.path() + "/edited.json").constData(),
                                   QFile::encodeName(target).constData()),
                          0);
            }
            const bool copyKept = cut.on == On::file && (edit || cut.copyKept);
            // A copy not read back goes on as the save's run's copy: its change reaches the file
            // where the file holds what the run started from.
            const Pad read = edit ? Pad::edited : copyKept ? Pad::fresh : cut.read;
            {
                Defaults after(config + "/defaults.json");
                EXPECT_TRUE(after.loadedCleanly()) << "a save cut short lost the settings";
                EXPECT_EQ(after.boolForKey("guideDone"), !edit);
                EXPECT_EQ(after.typedData("pad"), read == Pad::old     ? oldPad
                                                  : read == Pad::fresh ? freshPad
                                                                       : editedPad);
                ASSERT_TRUE(after.set("enabled", false));
            }
            EXPECT_TRUE(json::read(test::contents(target)).whole());
            const Defaults file(target);
            EXPECT_FALSE(file.boolForKey("enabled"));
            EXPECT_TRUE(file.contains("enabled"));
            EXPECT_EQ(file.typedData("pad"), read == Pad::old     ? oldPad
                                             : read == Pad::fresh ? freshPad
                                                                  : editedPad);
            QStringList beside = QDir(config).entryList(QDir::Files | QDir::Hidden | QDir::System);
            beside.removeAll("defaults.json");
            EXPECT_EQ(beside, QStringList());
            EXPECT_FALSE(copyLeft.isEmpty() && cut.on == On::file);
            EXPECT_EQ(
                QDir(tmp.path() + "/dotfiles").entryList(QDir::Files | QDir::Hidden | QDir::System),
                QStringList{"sorvelimak.json"});
        }
    }
}

// A settings link, or the launch-at-login entry, naming a folder (the home folder, a dotfiles
// folder) or a device opens nothing to the lock: no file below it, not the startup files a
// dotfiles folder holds; the settings are left as they are, not saved, and said once.
TEST(Lockdown, ALinkToAFolderOpensNothing) {
    if (platform::landlockAbi() <= 0) GTEST_SKIP() << "this kernel has no Landlock";
    enum class Link { settingsToHome, settingsToDotfiles, settingsToDevice, entryToDotfiles };
    const struct {
        const char* name;
        Link link;
    } links[] = {
        {"the settings link names the home folder", Link::settingsToHome},
        {"the settings link names a dotfiles folder", Link::settingsToDotfiles},
        {"the settings link names a device", Link::settingsToDevice},
        {"the launch-at-login entry names a dotfiles folder", Link::entryToDotfiles},
    };
    for (const auto& l : links) {
        SCOPED_TRACE(l.name);
        QTemporaryDir tmp;
        const QString home = tmp.path() + "/home", dotfiles = home + "/dotfiles";
        const QString config = home + "/.config/sorvelimak";
        QDir().mkpath(config);
        QDir().mkpath(dotfiles);
        QDir().mkpath(home + "/.config/autostart");
        const QByteArray bashrc = "export PATH=$HOME/bin:$PATH\n";
        test::put(dotfiles + "/bashrc", bashrc);
        ASSERT_TRUE(QFile::link(dotfiles + "/bashrc", home + "/.bashrc"));
        const bool settingsLinked = l.link != Link::entryToDotfiles;
        const QString named = l.link == Link::settingsToHome     ? home
                              : l.link == Link::settingsToDevice ? QStringLiteral("/dev/zero")
                                                                 : dotfiles;
        ASSERT_TRUE(QFile::link(named, settingsLinked
                                           ? config + "/defaults.json"
                                           : home + "/.config/autostart/sorvelimak.desktop"));
        int status = 0;
        const std::string failures = inChild(
            [&](int report) {
                useHome(QFile::encodeName(home).toStdString());
                test::SaidWarnings said;
                const Lockdown lock = Lockdown::engage();
                if (!lock.sandboxed()) note(report, "not sandboxed");
                const auto refused = [&](const QString& path) {
                    expectErrno(report, path.toStdString(),
                                writeError(QFile::encodeName(path).toStdString()), EACCES);
                };
                refused(dotfiles + "/bashrc");
                refused(home + "/.bashrc");
                refused(dotfiles + "/planted");
                refused(home + "/notes.txt");
                if (l.link == Link::settingsToDevice)
                    expectErrno(report, "/dev/zero", writeError("/dev/zero"), EACCES);
                if (!Lockdown::settingsFileRefused.isEmpty())
                    note(report, "said as a file the login reads");
                Defaults settings(Defaults::defaultPath());
                if (settingsLinked) {
                    if (!settings.leftAsItIs()) note(report, "not left as it is");
                    if (settings.set("guideDone", true)) note(report, "said saved");
                    if (settings.writeError() != EEXIST)
                        note(report, "write error " + std::to_string(settings.writeError()));
                    settings.set("enabled", false);
                    const int lines = test::SaidWarnings::count("settings: ");
                    if (lines != 1) note(report, "said " + std::to_string(lines) + " times");
                } else if (!settings.set("guideDone", true)) {
                    note(report, "the settings not saved");
                }
                return 0;
            },
            &status);
        ASSERT_TRUE(ranThrough(status, failures));
        EXPECT_EQ(test::contents(dotfiles + "/bashrc"), bashrc);
        EXPECT_EQ(QDir(dotfiles).entryList(QDir::Files | QDir::Hidden), QStringList{"bashrc"});
        EXPECT_EQ(QFileInfo(config + "/defaults.json").isSymLink(), settingsLinked);
    }
}

// The linked file replaced while the locked program runs (a pull, ln -sfn to another profile):
// the new file is no longer the one the lock granted. Saves say so truly (ESTALE, never
// "Permission denied"), keep the run's settings beside the link in the settings folder, and
// leave the user's file as the tool left it; the next start reads it.
TEST(Lockdown, AReplacedLinkedFileKeepsTheRunsSettingsBesideTheLink) {
    if (platform::landlockAbi() <= 0) GTEST_SKIP() << "this kernel has no Landlock";
    enum class Change { pull, otherProfile };
    const struct {
        const char* name;
        Change change;
    } changes[] = {{"a pull renames a new file over it", Change::pull},
                   {"ln -sfn to another profile", Change::otherProfile}};
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        const QString home = tmp.path() + "/home", config = home + "/.config/sorvelimak";
        const QString dotfiles = tmp.path() + "/dotfiles", target = dotfiles + "/sorvelimak.json";
        const QString other = dotfiles + "/work.json";
        QDir().mkpath(config);
        QDir().mkpath(dotfiles);
        ASSERT_TRUE(Defaults(target).set("sensitivity", 1));
        ASSERT_TRUE(Defaults(other).set("sensitivity", 2));
        ASSERT_TRUE(QFile::link(target, config + "/defaults.json"));
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        const auto change = [&] {
            if (c.change == Change::pull) {
                ASSERT_TRUE(Defaults(tmp.path() + "/pulled.json").set("sensitivity", 2));
                ASSERT_EQ(::rename(QFile::encodeName(tmp.path() + "/pulled.json").constData(),
                                   QFile::encodeName(target).constData()),
                          0);
            } else {
                ASSERT_TRUE(QFile::link(other, config + "/next"));
                ASSERT_EQ(::rename(QFile::encodeName(config + "/next").constData(),
                                   QFile::encodeName(config + "/defaults.json").constData()),
                          0);
            }
        };
        const QByteArray theirs = test::contents(other);
        int status = 0;
        std::string failures;
        {
            int ready[2];
            ASSERT_EQ(pipe(ready), 0);
            // The child is forked only once the changer runs its own code: a thread still
            // starting can hold the allocator's lock, which the child would wait on for ever.
            std::atomic<bool> running{false};
            std::thread changer([&] {
                running = true;
                char b;
                if (read(ready[0], &b, 1) == 1) change();
                (void)!write(go[1], "g", 1);
            });
            while (!running) std::this_thread::yield();
            failures = inChild(
                [&](int report) {
                    useHome(QFile::encodeName(home).toStdString());
                    test::SaidWarnings said;
                    if (!Lockdown::engage().sandboxed()) note(report, "not sandboxed");
                    Defaults settings(Defaults::defaultPath());
                    if (!settings.set("guideDone", true)) note(report, "the first save failed");
                    (void)!write(ready[1], "r", 1);
                    char b;
                    if (read(go[0], &b, 1) != 1) note(report, "no go");
                    if (settings.set("pillEars", 3)) note(report, "said saved");
                    if (settings.writeError() != ESTALE)
                        note(report, "write error " + std::to_string(settings.writeError()));
                    if (!settings.sessionCopy().startsWith(Defaults::stateDir() + "/settings-"))
                        note(report, "kept in " + settings.sessionCopy().toStdString());
                    if (test::SaidWarnings::count("Permission denied") != 0 ||
                        test::SaidWarnings::count("not written over") != 1)
                        note(report, "not said truly, once");
                    return 0;
                },
                &status);
            // A child that ended before it was ready leaves the changer waiting.
            (void)!write(ready[1], "x", 1);
            changer.join();
            for (const int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
        }
        ASSERT_TRUE(ranThrough(status, failures));
        const QStringList copies =
            sessionCopiesUnder(Defaults::copiesDir(config + "/defaults.json"));
        ASSERT_EQ(copies.size(), 1);
        const Defaults kept(copies[0]);
        EXPECT_TRUE(kept.boolForKey("guideDone"));
        EXPECT_EQ(kept.integerForKey("pillEars"), 3);
        EXPECT_EQ(kept.integerForKey("sensitivity"), 1);
        const Defaults next(config + "/defaults.json");
        EXPECT_EQ(next.integerForKey("sensitivity"), 2) << "the user's file written over";
        EXPECT_FALSE(next.contains("pillEars"));
        EXPECT_EQ(next.boolForKey("guideDone"), false);
        if (c.change == Change::otherProfile) {
            EXPECT_EQ(test::contents(other), theirs);
            EXPECT_TRUE(Defaults(target).boolForKey("guideDone")) << "the first save";
        }
    }
}

}  // namespace
}  // namespace sv
