/*
 * Collects the TCP ports the program's own connections need into one sorted list without
 * duplicates. The cloud addresses, the proxies found for them, the language model's address, the
 * bus address and the display each add what they name, and an entry that does not parse adds
 * nothing. The overload without arguments logs the proxies, then passes the process environment to
 * the one that builds the list.
 */
#include "app/ServicePorts.h"

#include "cloud/Cloud.h"
#include "platform/llm/ChatClient.h"

#include <QHostAddress>
#include <QUrl>
#include <algorithm>

namespace sv {

namespace {

// A port written in the address wins; without one, https counts as 443 and every other scheme as
// 80.
void addUrl(std::vector<std::uint16_t>& ports, const QString& text) {
    const QUrl url(text);
    if (!url.isValid() || url.host().isEmpty()) return;
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    if (port > 0 && port <= 65535) ports.push_back(std::uint16_t(port));
}

// Judged from the text alone, without a lookup: a host name other than localhost gives a null
// address and so counts as another machine.
bool thisMachine(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

}  // namespace

std::optional<NamedProxy> proxyFor(const QString& address,
                                   const std::function<QString(const char*)>& environment) {
    const QUrl url(address);
    if (!environment || !url.isValid() || url.host().isEmpty() || thisMachine(url.host()))
        return std::nullopt;
    std::vector<const char*> names;
    if (url.scheme() == QLatin1String("https")) names = {"https_proxy", "HTTPS_PROXY"};
    // An https address gets both pairs, its own first; a scheme that is neither http nor https
    // leaves the list empty and ends with no proxy.
    if (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
        names.insert(names.end(), {"http_proxy", "HTTP_PROXY"});
    for (const char* name : names) {
        const QString value = environment(name).trimmed();
        // A variable that is empty or holds only blanks counts as unset, so the next name gets its
        // turn.
        if (value.isEmpty()) continue;
        // The first one set decides, whether Qt can use it or not.
        const QUrl proxy(value);
        const QString scheme = proxy.scheme().toLower();
        // A value without a scheme ends here too: "proxy:3128" parses as scheme "proxy" with no
        // host.
        if (!proxy.isValid() || proxy.host().isEmpty() ||
            (scheme != QLatin1String("http") && scheme != QLatin1String("socks5") &&
             scheme != QLatin1String("socks")))
            return std::nullopt;
        // QUrl gives -1 when no port is written; it is kept as 0, which callers must test before
        // opening anything.
        const int port = proxy.port();
        return NamedProxy{QString::fromLatin1(name), proxy.host(),
                          std::uint16_t(port > 0 && port <= 65535 ? port : 0)};
    }
    return std::nullopt;
}

std::vector<std::uint16_t> servicePorts(const QString& modelAddress, const QString& busAddress,
                                        const QString& display,
                                        const std::function<QString(const char*)>& environment) {
    std::vector<std::uint16_t> ports;
    // A resolver answer too long for UDP is asked again over TCP.
    ports.push_back(53);
    // Without a cloud configuration, neither cloud nor proxy ports are added.
    if (const auto& cloud = cloud::CloudConfig::current()) {
        for (const QString* base :
             {&cloud->loginPage, &cloud->tokenService, &cloud->documentService, &cloud->invitePage}) {
            addUrl(ports, *base);
            // Reached through the proxy the environment names: its port, no other.
            if (const auto proxy = proxyFor(*base, environment); proxy && proxy->port > 0)
                ports.push_back(proxy->port);
        }
    }
    if (!modelAddress.isEmpty())
        if (const auto url = platform::ChatClient::loopbackAddress(modelAddress))
            addUrl(ports, url->toString());
    // "tcp:host=…,port=…" entries of a bus address.
    for (const QString& entry : busAddress.split(QLatin1Char(';'))) {
        if (!entry.startsWith(QLatin1String("tcp:")) &&
            !entry.startsWith(QLatin1String("nonce-tcp:")))
            continue;
        // For "tcp:host=a,port=5000" the part after the first colon splits into "host=a" and
        // "port=5000", and 5000 is added. An entry without a readable port adds nothing.
        for (const QString& kv : entry.section(QLatin1Char(':'), 1).split(QLatin1Char(','))) {
            bool ok = false;
            const uint port = kv.startsWith(QLatin1String("port=")) ? kv.mid(5).toUInt(&ok) : 0;
            if (ok && port > 0 && port <= 65535) ports.push_back(std::uint16_t(port));
        }
    }
    // "host:N[.screen]" is display N over TCP at 6000 + N (a forwarded display, say); without a
    // host it is a local socket.
    const qsizetype colon = display.lastIndexOf(QLatin1Char(':'));
    // A colon at position 0, as in ":0", means no host, and -1 means no colon at all; both are
    // passed over, as is a socket path.
    if (colon > 0 && !display.startsWith(QLatin1Char('/'))) {
        bool ok = false;
        // "host:10.0" gives "10", so port 6010; the bound below keeps the sum within 16 bits.
        const uint n = display.mid(colon + 1).section(QLatin1Char('.'), 0, 0).toUInt(&ok);
        if (ok && n < 65535 - 6000) ports.push_back(std::uint16_t(6000 + n));
    }
    // unique drops only neighbouring equals, so the sort has to come first.
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

std::vector<std::uint16_t> servicePorts() {
    const auto environment = [](const char* name) { return qEnvironmentVariable(name); };
    // Said once, without what else the variable holds (a proxy's password may be in it).
    if (const auto& cloud = cloud::CloudConfig::current()) {
        // Lines already logged in this call: when both addresses go through one proxy, it is
        // reported once.
        std::vector<QString> said;
        for (const QString& base : {cloud->tokenService, cloud->documentService}) {
            const auto proxy = proxyFor(base, environment);
            if (!proxy) continue;
            const QString line = proxy->variable + u' ' + proxy->host + u':' +
                                 QString::number(proxy->port);
            if (std::find(said.begin(), said.end(), line) != said.end()) continue;
            said.push_back(line);
            if (proxy->port > 0)
                qWarning("privacy lock: connections may reach port %u of the proxy %s names (%s)",
                         unsigned(proxy->port), qPrintable(proxy->variable),
                         qPrintable(proxy->host));
            else
                qWarning("privacy lock: the proxy %s names (%s) has no port; it cannot be reached",
                         qPrintable(proxy->variable), qPrintable(proxy->host));
        }
    }
    return servicePorts(qEnvironmentVariable(platform::ChatClient::kAddressVariable),
                        qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                        qEnvironmentVariable("DISPLAY"), environment);
}

}  // namespace sv
