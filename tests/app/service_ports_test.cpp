// The TCP ports the privacy lock leaves open, from the deployment's configuration and the
// process's environment.
#include "app/ServicePorts.h"
#include "cloud/Cloud.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace sv
