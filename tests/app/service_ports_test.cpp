// The TCP ports the privacy lock leaves open, from the deployment's configuration and the
// process's environment, and the lock itself around the proxy the environment names.
#include "app/ServicePorts.h"
#include "cloud/Cloud.h"
#include "platform/lockdown/Sandbox.h"
#include "system/Lockdown.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <functional>
#include <map>
#include <string>

namespace sv {
namespace {

using Ports = std::vector<std::uint16_t>;

TEST(ServicePorts, EveryServiceTheAppReachesAndNothingElse) {
    const auto config = cloud::CloudConfig::parse(R"({
        "apiKey": "k", "project": "p",
        "loginPage": "https://sign.example/login.html",
        "tokenService": "https://token.example:8443",
        "documentService": "http://127.0.0.1:9099",
        "invitePage": "https://sign.example"})");
    ASSERT_TRUE(config);
    cloud::CloudConfig::install(config);
    const struct {
        const char* name;
        QString model, bus, display;
        Ports extra;
    } cases[] = {
        {"local bus and display", "", "unix:path=/run/user/1/bus", ":0", {}},
        {"a model server", "http://localhost:11434", "", ":1.0", {11434}},
        {"a model address refused", "http://203.0.113.5:8080", "", "", {}},
        {"a bus over TCP",
         "",
         "unix:abstract=/x;tcp:host=127.0.0.1,port=12345,family=ipv4",
         "",
         {12345}},
        {"a forwarded display", "", "", "localhost:10.0", {6010}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ports want{53, 443, 8443, 9099};  // name lookups, then the cloud services
        want.insert(want.end(), c.extra.begin(), c.extra.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(servicePorts(c.model, c.bus, c.display), want);
    }
    cloud::CloudConfig::install(std::nullopt);
}

// The proxy the environment names for the services, as Qt reads the variables: its port is
// open, and no other; a proxy named for another kind of address, or one Qt does not take,
// opens nothing. The services on this machine are reached directly whatever is named.
TEST(ServicePorts, TheProxyTheEnvironmentNamesAndNoOtherPort) {
    const auto config = cloud::CloudConfig::parse(R"({
        "apiKey": "k", "project": "p",
        "loginPage": "https://sign.example/login.html",
        "tokenService": "https://token.example",
        "documentService": "https://docs.example",
        "invitePage": "https://sign.example"})");
    ASSERT_TRUE(config);
    cloud::CloudConfig::install(config);
    using Environment = std::map<std::string, QString>;
    const struct {
        const char* name;
        Environment environment;
        Ports extra;
    } cases[] = {
        {"none", {}, {}},
        {"https_proxy", {{"https_proxy", "http://proxy.corp:3128"}}, {3128}},
        {"HTTPS_PROXY", {{"HTTPS_PROXY", "http://proxy.corp:8080"}}, {8080}},
        {"https_proxy before HTTPS_PROXY",
         {{"https_proxy", "http://a:3128"}, {"HTTPS_PROXY", "http://b:8080"}},
         {3128}},
        {"http_proxy serves https too", {{"http_proxy", "http://proxy.corp:3129"}}, {3129}},
        {"https_proxy before http_proxy",
         {{"https_proxy", "http://a:3128"}, {"http_proxy", "http://b:3129"}},
         {3128}},
        {"a SOCKS proxy", {{"https_proxy", "socks5://socks.corp:1080"}}, {1080}},
        {"with a login", {{"https_proxy", "http://me:secret@proxy.corp:3128"}}, {3128}},
        {"no_proxy leaves the choice to Qt, the port open",
         {{"https_proxy", "http://proxy.corp:3128"}, {"no_proxy", "docs.example"}},
         {3128}},
        {"named without a port: nothing to open", {{"https_proxy", "http://proxy.corp"}}, {}},
        {"an https:// proxy, which Qt does not take", {{"https_proxy", "https://p:3130"}}, {}},
        {"not an address", {{"https_proxy", "proxy.corp:3128"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto environment = [&](const char* name) {
            const auto it = c.environment.find(name);
            return it == c.environment.end() ? QString() : it->second;
        };
        Ports want{53, 443};
        want.insert(want.end(), c.extra.begin(), c.extra.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(servicePorts({}, {}, {}, environment), want);
    }
    // On this machine (the stand-in's addresses) nothing is proxied.
    const auto local = [](const char*) { return QStringLiteral("http://proxy.corp:3128"); };
    EXPECT_FALSE(proxyFor("http://127.0.0.1:9099", local));
    EXPECT_FALSE(proxyFor("https://localhost", local));
    EXPECT_FALSE(proxyFor("https://[::1]:8443", local));
    ASSERT_TRUE(proxyFor("https://token.example", local));
    EXPECT_EQ(proxyFor("https://token.example", local)->variable, "https_proxy");
    cloud::CloudConfig::install(std::nullopt);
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

// errno of connecting to 127.0.0.1:port, 0 on success.
int connectError(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const int err = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
    close(fd);
    return err;
}

// The real lock, engaged as the program engages it (its ports from this environment), in a
// forked child so that it never binds the test process: the proxy https_proxy names is reached,
// another port is not. Without the proxy named, its port is refused as any other.
TEST(ServicePorts, TheLockLetsTheProgramReachTheNamedProxyAndNothingMore) {
    if (platform::landlockAbi() < 4) GTEST_SKIP() << "this kernel cannot limit ports";
    const Listener proxy, elsewhere;
    ASSERT_TRUE(proxy.port && elsewhere.port);
    QTemporaryDir home;  // the lock's own folders, made and removed out here
    cloud::CloudConfig c;
    c.apiKey = "k";
    c.project = "p";
    c.loginPage = "https://sign.example/login.html";
    c.tokenService = c.documentService = c.invitePage = "https://cloud.example";
    cloud::CloudConfig::install(c);
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "https_proxy names it" : "nothing named");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            setenv("HOME", QFile::encodeName(home.path()).constData(), 1);
            unsetenv("XDG_CONFIG_HOME");
            unsetenv("XDG_CACHE_HOME");
            unsetenv("SORVELIMAK_CONFIG_DIR");
            for (const char* v : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"})
                unsetenv(v);
            if (named)
                setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port)).c_str(),
                       1);
            std::string out;
            const Lockdown lock = Lockdown::engage(servicePorts());
            if (!lock.sandboxed() || !lock.portsLimited()) out += "not locked\n";
            const int toProxy = connectError(proxy.port);
            if (toProxy != (named ? 0 : EACCES))
                out += "proxy: errno " + std::to_string(toProxy) + "\n";
            if (const int other = connectError(elsewhere.port); other != EACCES)
                out += "elsewhere: errno " + std::to_string(other) + "\n";
            (void)!write(fds[1], out.data(), out.size());
            _exit(0);
        }
        close(fds[1]);
        std::string failures;
        char buf[512];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) failures.append(buf, size_t(n));
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(failures, "");
    }
    cloud::CloudConfig::install(std::nullopt);
}

}  // namespace
}  // namespace sv
