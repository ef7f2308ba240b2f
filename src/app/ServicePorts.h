#pragma once
// The TCP ports the application's own connections use, which the privacy lock leaves open:
// the cloud services named in cloud.json, the proxy the environment names for them, the
// language model's server, name lookups that fall back to TCP, and a session bus or display
// reached over TCP.
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace sv {

// A proxy the environment names for an address, as Qt reads it: for https, https_proxy,
// HTTPS_PROXY, then http_proxy, HTTP_PROXY; for http the last two; none for this machine's
// own addresses, which Qt reaches directly. Qt takes http:// and socks5:// proxies. Which
// hosts no_proxy leaves out is Qt's to decide: the proxy's port is open whatever it says.
struct NamedProxy {
    QString variable;  // the variable that names it
    QString host;
    std::uint16_t port = 0;  // 0: named without a port, which Qt cannot reach
};
std::optional<NamedProxy> proxyFor(const QString& address,
                                   const std::function<QString(const char*)>& environment);

// From the deployment's cloud configuration and the given environment values (empty: unset);
// `environment` gives the proxy variables (none: unset).
std::vector<std::uint16_t> servicePorts(
    const QString& modelAddress, const QString& busAddress, const QString& display,
    const std::function<QString(const char*)>& environment = nullptr);
// From this process's configuration and environment; says which proxy it opens the lock for.
std::vector<std::uint16_t> servicePorts();

}  // namespace sv
