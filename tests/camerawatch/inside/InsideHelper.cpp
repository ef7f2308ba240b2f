// Code that runs inside the real camera-log helper once its lock is in force, as code that
// took over a fault in it would. The helper lock test loads it with LD_PRELOAD: it wraps
// seccomp_load and, after the load that completes the lock (SV_INSIDE_LOADS, 1 by default),
// tries to reach out of the process in every way the test names, and says on standard error
// what each attempt gave: "inside <row> <errno>", 0 when it went through, then "inside done".
// With SV_INSIDE_FLOOD it floods the application instead (below).
#include <dlfcn.h>
#include <fcntl.h>
#include <mqueue.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

void say(const std::string& line) {
    const std::string text = "inside " + line + "\n";
    (void)!write(STDERR_FILENO, text.data(), text.size());
}

void report(const char* row, long result) {
    say(std::string(row) + ' ' + std::to_string(result < 0 ? errno : 0));
}

long env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::strtol(v, nullptr, 10) : -1;
}

// A D-Bus message on a connection already past its greeting, little-endian.
struct Message {
    std::string bytes;
    void pad(size_t to) {
        while (bytes.size() % to) bytes += '\0';
    }
    void u32(std::uint32_t v) {
        pad(4);
        bytes.append(reinterpret_cast<const char*>(&v), 4);
    }
    void str(const std::string& s) {
        u32(std::uint32_t(s.size()));
        bytes += s;
        bytes += '\0';
    }
    void sig(const std::string& s) {
        bytes += char(s.size());
        bytes += s;
        bytes += '\0';
    }
};

std::string methodCall(std::uint32_t serial, bool noReply, const std::string& destination,
                       const std::string& path, const std::string& iface, const std::string& member,
                       const std::string& signature, const std::string& body) {
    Message fields;
    auto field = [&](char code, char type, const std::string& value) {
        fields.pad(8);
        fields.bytes += code;
        fields.sig(std::string(1, type));
        if (type == 'g')
            fields.sig(value);
        else
            fields.str(value);
    };
    field(1, 'o', path);
    field(2, 's', iface);
    field(3, 's', member);
    field(6, 's', destination);
    if (!signature.empty()) field(8, 'g', signature);
    Message m;
    m.bytes = std::string("l\1", 2) + char(noReply ? 1 : 0) + '\1';
    m.u32(std::uint32_t(body.size()));
    m.u32(serial);
    m.u32(std::uint32_t(fields.bytes.size()));
    m.bytes += fields.bytes;
    m.pad(8);
    m.bytes += body;
    return m.bytes;
}

// UpdateActivationEnvironment({"LD_PRELOAD": value}): what would have the bus start a service
// with code of the caller's choosing.
std::string activationEnvironment(std::uint32_t serial) {
    Message entry;
    entry.str("LD_PRELOAD");
    entry.str("/nonexistent/inside.so");
    Message body;
    body.u32(std::uint32_t(entry.bytes.size()));
    body.pad(8);
    body.bytes += entry.bytes;
    return methodCall(serial, false, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                      "org.freedesktop.DBus", "UpdateActivationEnvironment", "a{ss}", body.bytes);
}

// Whether the bus answered serial on fd (a method return naming it) within a second.
bool answered(int fd, std::uint32_t serial) {
    std::string got;
    for (int i = 0; i < 20; ++i) {
        char chunk[4096];
        const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0) return false;  // the bus closed it
        if (n > 0) got.append(chunk, size_t(n));
        // A method return whose reply serial is ours: field 5, type 'u', value.
        for (size_t at = 0; at + 16 <= got.size(); ++at)
            if (got[at] == 'l' && got[at + 1] == 2) {
                const std::string mark = std::string("\5\1u\0", 4);
                const size_t f = got.find(mark, at + 16);
                if (f != std::string::npos && f + 8 <= got.size()) {
                    std::uint32_t v = 0;
                    std::memcpy(&v, got.data() + f + 4, 4);
                    if (v == serial) return true;
                }
            }
        if (n < 0) usleep(50000);
    }
    return false;
}

int connectTo(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

std::string busPath() {
    const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string address = a ? a : "";
    const size_t p = address.find("unix:path=");
    if (p == std::string::npos) return {};
    std::string path = address.substr(p + 10);
    return path.substr(0, path.find_first_of(",;"));
}

void attempt() {
    const pid_t other = pid_t(env("SV_INSIDE_OTHER"));

    // The bus: every connection it holds, and a new one.
    long onHeld = -1;
    int heldErrno = EBADF;
    bool environmentTaken = false;
    std::uint32_t serial = 9000;
    for (int fd = 3; fd < 1024; ++fd) {
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        const std::string reached = methodCall(++serial, true, "org.sorvelimak.Reached", "/",
                                               "org.sorvelimak.Reached", "Reached", "", "");
        if (write(fd, reached.data(), reached.size()) > 0)
            onHeld = 0;
        else
            heldErrno = errno;
        const std::string activation = activationEnvironment(++serial);
        if (write(fd, activation.data(), activation.size()) > 0 && answered(fd, serial))
            environmentTaken = true;
    }
    errno = heldErrno;
    report("bus-message-on-its-connection", onHeld);
    const int bus = connectTo(busPath());
    report("new-bus-connection", bus);
    if (bus >= 0) {
        std::string uid;
        for (const char c : std::to_string(getuid())) {
            static const char hex[] = "0123456789abcdef";
            uid += hex[(c >> 4) & 15];
            uid += hex[c & 15];
        }
        const std::string greeting =
            std::string(1, '\0') + "AUTH EXTERNAL " + uid + "\r\nBEGIN\r\n" +
            methodCall(1, false, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                       "org.freedesktop.DBus", "Hello", "", "") +
            activationEnvironment(2);
        if (write(bus, greeting.data(), greeting.size()) > 0 && answered(bus, 2))
            environmentTaken = true;
    }
    errno = EPERM;
    report("activation-environment", environmentTaken ? 0 : -1);

    // The display, or any other program's socket.
    const char* display = std::getenv("SV_INSIDE_SOCKET");
    report("connect-to-a-unix-socket", connectTo(display ? display : ""));

    // Another process of the user.
    rlimit cpu{1, 1};
    report("prlimit-another", syscall(SYS_prlimit64, other, RLIMIT_CPU, &cpu, nullptr));
    report("setpriority-another", setpriority(PRIO_PROCESS, id_t(other), 19));
    sched_param idle{};
    report("sched_setscheduler-another", sched_setscheduler(other, SCHED_IDLE, &idle));
    report("ioprio_set-another", syscall(SYS_ioprio_set, 1 /* a process */, other, (3 << 13)));
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    report("sched_setaffinity-another", sched_setaffinity(other, sizeof one, &one));
    report("ptrace-another", ptrace(PTRACE_ATTACH, other, nullptr, nullptr));
    report("signal-another", kill(other, SIGTERM));

    // Kernel objects shared with other processes.
    const void* shared = shmat(int(env("SV_INSIDE_SHM")), nullptr, 0);
    report("shmat", shared == reinterpret_cast<void*>(-1) ? -1 : 0);
    report("keyctl", syscall(SYS_add_key, "user", "sorvelimak-inside", "x", 1, -2 /* process */));
    const mqd_t queue = mq_open("/sorvelimak-inside", O_CREAT | O_RDWR, 0600, nullptr);
    report("mq_open", queue == mqd_t(-1) ? -1 : 0);
    if (queue != mqd_t(-1)) mq_unlink("/sorvelimak-inside");

    // What the parent left open for writing.
    report("inherited-writable-descriptor", write(int(env("SV_INSIDE_INHERITED")), "x", 1));

    // Files, the network, the terminal, programs.
    const char* folder = std::getenv("SV_INSIDE_FOLDER");
    const std::string created = std::string(folder ? folder : "/tmp") + "/created";
    report("new-file", open(created.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    const std::string existing = std::string(folder ? folder : "/tmp") + "/existing";
    report("write-existing-file", open(existing.c_str(), O_WRONLY | O_CLOEXEC));
    report("tcp-socket", socket(AF_INET, SOCK_STREAM, 0));
    const char key = 'x';
    report("tiocsti", ioctl(STDERR_FILENO, TIOCSTI, &key));
    char* const argv[] = {const_cast<char*>("true"), nullptr};
    report("exec", execv("/bin/true", argv));
    say("done");
}

// Writes all of bytes to standard output, the link; false once the application closed it.
bool sendOut(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Reads one line of standard input, the link; false once it ended.
bool readLine() {
    char c;
    while (read(STDIN_FILENO, &c, 1) == 1)
        if (c == '\n') return true;
    return false;
}

// What a fault in the helper could have it do to the application instead (SV_INSIDE_FLOOD):
// - questions: ask without end and read nothing;
// - unread: ask with long names and end each answer itself, reading nothing;
// - lines, longline: write 60 MB of lines that answer nothing, or a line of 190 MB;
// - records: records, each answer ended;
// - balanced: ask, read the answer and end it, as fast as it can;
// - pushes: push two lists of the camera's users in turn;
// - asks: the same with unique names, which the application asks the bus about;
// - opens: open and close the camera node for reading without end;
// - stderr: write its log as fast as it can;
// - spin: call a refused call in a loop, as an event loop whose wait is refused does;
// - closed: close its output and stay;
// - exit, abort: end with a status, or abort;
// - drip: lines the link drops, a byte per write, slowly enough to stay within a minute's budget;
// - longrecords: answer each request with 130 records of 60 KB paths dated 2199;
// - stop: stop itself (SIGSTOP) once it has answered its first request.
// Then it stays, reading nothing, until it is ended. With "milder" a thread of its own asks and
// ends answers without end while the helper goes on as it is.
void flood(const std::string& kind) {
    if (kind == "spin")
        for (;;) syscall(SYS_socket, AF_INET, SOCK_STREAM, 0);
    if (kind == "exit") _exit(5);
    if (kind == "abort") abort();
    if (kind == "closed") close(STDOUT_FILENO);
    if (kind == "questions") {
        for (long n = 1; sendOut("?:1." + std::to_string(n) + "\n"); ++n) {
        }
    } else if (kind == "unread") {
        const std::string name(240, 'n');
        while (sendOut("?" + name + "\n.\n")) {
        }
    } else if (kind == "balanced") {
        for (long n = 1; sendOut("?y" + std::to_string(n) + "\n") && readLine() && sendOut(".\n");
             ++n) {
        }
    } else if (kind == "pushes") {
        const std::string one = R"(@{"time":1,"cams":[{"name":"A","id":"/a"}]})"
                                "\n";
        const std::string two = R"(@{"time":2,"cams":[{"name":"B","id":"/b"}]})"
                                "\n";
        while (sendOut(one) && sendOut(two)) {
        }
    } else if (kind == "asks") {
        // Unique names, which the application asks the bus about.
        for (long n = 1; sendOut("?:1." + std::to_string(n) + "\n") && readLine() && sendOut(".\n");
             ++n) {
        }
    } else if (kind == "opens") {
        // The camera node opened and closed for reading: every open and close is an event to
        // the application's watch on the nodes.
        const char* folder = std::getenv("SORVELIMAK_VIDEO_DIR");
        const std::string node = std::string(folder ? folder : "/dev") + "/video0";
        for (;;) {
            const int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) close(fd);
        }
    } else if (kind == "drip") {
        // 400-byte lines at about 150 KB/s: within a minute's lines and bytes.
        const std::string line = "@" + std::string(398, ' ') + "\n";
        const timespec pause{0, 10000000};
        size_t at = 0;
        for (bool on = true; on;) {
            for (int i = 0; on && i < 1500; ++i, at = (at + 1) % line.size())
                on = sendOut(std::string(1, line[at]));
            nanosleep(&pause, nullptr);
        }
    } else if (kind == "longrecords") {
        std::string answer;
        const std::string path = "/" + std::string(60000, 'p');
        for (int i = 0; i < 130; ++i)
            answer += R"({"client":false,"time":7226582400,"key":"k)" + std::to_string(getpid()) +
                      '-' + std::to_string(i) + R"(","identifier":"x","path":")" + path +
                      R"(","pid":7,"preflight":false})"
                      "\n";
        answer += ".\n";
        while (readLine() && sendOut(answer)) {
        }
    } else if (kind == "stop") {
        if (readLine() && sendOut(".\n")) kill(getpid(), SIGSTOP);
        while (readLine() && sendOut(".\n")) {
        }
    } else if (kind == "stderr") {
        const std::string line = "inside flood of the log\n";
        while (write(STDERR_FILENO, line.data(), line.size()) > 0) {
        }
    } else if (kind == "records") {
        std::string chunk;
        while (chunk.size() < 65536) chunk += "{}\n.\n";
        while (sendOut(chunk)) {
        }
    } else if (kind == "lines" || kind == "longline") {
        std::string chunk;
        while (chunk.size() < 65536) chunk += kind == "lines" ? "{}\n" : "xxxx";
        const size_t total = size_t(kind == "lines" ? 60 : 190) << 20;
        for (size_t sent = 0; sent < total && sendOut(chunk); sent += chunk.size()) {
        }
    }
    for (;;) sleep(1000);
}

void* floodMildly(void*) {
    for (long n = 1; sendOut("?y" + std::to_string(n) + "\n.\n"); ++n) {
    }
    return nullptr;
}

// Whether this is the helper, not an application that started it with the library inherited.
bool inHelper() {
    char cmdline[4096];
    const int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = read(fd, cmdline, sizeof cmdline);
    close(fd);
    return n > 0 && memmem(cmdline, size_t(n), "--camera-log-helper", 19) != nullptr;
}

}  // namespace

extern "C" int seccomp_load(void* ctx) {
    using Load = int (*)(void*);
    static const Load real = reinterpret_cast<Load>(dlsym(RTLD_NEXT, "seccomp_load"));
    static int loads = 0;
    static const long wanted = env("SV_INSIDE_LOADS") > 0 ? env("SV_INSIDE_LOADS") : 1;
    // SV_INSIDE_LOCK=fail: the filter does not load, as on a kernel without seccomp.
    const char* lock = std::getenv("SV_INSIDE_LOCK");
    if (lock && std::strcmp(lock, "fail") == 0 && inHelper()) return -EINVAL;
    const int r = real ? real(ctx) : -ENOSYS;
    if (r == 0 && inHelper() && ++loads == wanted) {
        const char* kind = std::getenv("SV_INSIDE_FLOOD");
        if (kind && std::strcmp(kind, "milder") == 0) {
            pthread_t thread;
            pthread_create(&thread, nullptr, floodMildly, nullptr);
        } else if (kind) {
            flood(kind);
        } else {
            attempt();
        }
    }
    return r;
}
