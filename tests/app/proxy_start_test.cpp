// The program behind a proxy the environment names, started as a user starts it (under its
// real privacy lock): the lock opens that proxy's port, and the log says so and which proxy Qt
// takes to the services; no line says the lock keeps the proxy out.
#include "program_rig.h"

#include <gtest/gtest.h>
#include <QImage>

namespace sv {
namespace {

using namespace Qt::StringLiterals;

using ProxyStartTest = test::ProgramTest;

TEST_F(ProxyStartTest, TheLogSaysWhichProxyTheServicesAreReachedThrough) {
    config_ = home_.path() + u"/config"_s;
    QDir().mkpath(config_);
    QFile cloud(config_ + u"/cloud.json"_s);
    ASSERT_TRUE(cloud.open(QIODevice::WriteOnly));
    cloud.write(R"({"apiKey": "localStandInKey0123456789abcdefghijklmno", "project": "sorvelimak",
        "loginPage": "https://cloud.test/login.html", "tokenService": "https://cloud.test",
        "documentService": "https://cloud.test", "invitePage": "https://cloud.test"})");
    cloud.close();
    const QString photo = home_.path() + u"/photo.png"_s;
    ASSERT_TRUE(QImage(64, 48, QImage::Format_RGB32).save(photo));
    launch(photo, {}, {u"https_proxy=http://proxy-user:proxy-secret@127.0.0.1:3128"_s});
    ASSERT_TRUE(test::waitUntil([&] { return up(); })) << logText().toStdString();
    EXPECT_TRUE(test::waitUntil([&] {
        return said(u"network: https://cloud.test:443 is reached through the HTTP proxy "
                    "127.0.0.1:3128"_s);
    })) << logText().toStdString();
    const QString log = logText();
    const bool limited = !log.contains(u"cannot limit network ports"_s);
    if (limited) EXPECT_TRUE(log.contains(u"privacy lock: connections may reach port 3128"_s));
    EXPECT_FALSE(log.contains(u"leaves port 3128 closed"_s));
    // Whatever else the variable holds is never said.
    EXPECT_FALSE(log.contains(u"proxy-secret"_s));
    EXPECT_FALSE(log.contains(u"proxy-user"_s));
}

}  // namespace
}  // namespace sv
