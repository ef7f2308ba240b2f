#include "app/ServicePorts.h"

#include "cloud/Cloud.h"
#include "platform/llm/ChatClient.h"

#include <QUrl>
#include <algorithm>

namespace sv {

namespace {

void addUrl(std::vector<std::uint16_t>& ports, const QString& text) {
    const QUrl url(text);
    if (!url.isValid() || url.host().isEmpty()) return;
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    if (port > 0 && port <= 65535) ports.push_back(std::uint16_t(port));
}

}  // namespace

std::vector<std::uint16_t> servicePorts(const QString& modelAddress, const QString& busAddress,
                                        const QString& display) {
    std::vector<std::uint16_t> ports;
    // A resolver answer too long for UDP is asked again over TCP.
    ports.push_back(53);
    if (const auto& cloud = cloud::CloudConfig::current()) {
        for (const QString* base :
             {&cloud->loginPage, &cloud->tokenService, &cloud->documentService, &cloud->invitePage})
            addUrl(ports, *base);
    }
    if (!modelAddress.isEmpty())
        if (const auto url = platform::ChatClient::loopbackAddress(modelAddress))
            addUrl(ports, url->toString());
    // "tcp:host=…,port=…" entries of a bus address.
    for (const QString& entry : busAddress.split(QLatin1Char(';'))) {
        if (!entry.startsWith(QLatin1String("tcp:")) &&
            !entry.startsWith(QLatin1String("nonce-tcp:")))
            continue;
        for (const QString& kv : entry.section(QLatin1Char(':'), 1).split(QLatin1Char(','))) {
            bool ok = false;
            const uint port = kv.startsWith(QLatin1String("port=")) ? kv.mid(5).toUInt(&ok) : 0;
            if (ok && port > 0 && port <= 65535) ports.push_back(std::uint16_t(port));
        }
    }
    // "host:N[.screen]" is display N over TCP at 6000 + N (a forwarded display, say); without a
    // host it is a local socket.
    const qsizetype colon = display.lastIndexOf(QLatin1Char(':'));
    if (colon > 0 && !display.startsWith(QLatin1Char('/'))) {
        bool ok = false;
        const uint n = display.mid(colon + 1).section(QLatin1Char('.'), 0, 0).toUInt(&ok);
        if (ok && n < 65535 - 6000) ports.push_back(std::uint16_t(6000 + n));
    }
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

std::vector<std::uint16_t> servicePorts() {
    return servicePorts(qEnvironmentVariable(platform::ChatClient::kAddressVariable),
                        qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                        qEnvironmentVariable("DISPLAY"));
}

}  // namespace sv
