#pragma once
// The TCP ports the application's own connections use, which the privacy lock leaves open:
// the cloud services named in cloud.json, the language model's server, name lookups that fall
// back to TCP, and a session bus or display reached over TCP.
#include <QString>

#include <cstdint>
#include <vector>

namespace sv {

// From the deployment's cloud configuration and the given environment values (empty: unset).
std::vector<std::uint16_t> servicePorts(const QString& modelAddress, const QString& busAddress,
                                        const QString& display);
// From this process's configuration and environment.
std::vector<std::uint16_t> servicePorts();

}  // namespace sv
