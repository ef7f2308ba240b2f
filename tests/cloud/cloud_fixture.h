#pragma once
// The local stand-in server, started once per test binary, and small helpers for tests that
// talk to it: a blocking control call, waiting on the event loop, an in-memory keychain.
#include "cloud/Cloud.h"
#include "platform/http/Http.h"
#include "platform/secrets/SecretStore.h"
#include "support/Paths.h"
#include "support/Wait.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <map>

namespace sv::test {

class MemorySecrets : public platform::SecretStore {
public:
    std::optional<QByteArray> read(const QString& a) override {
        auto it = items.find(a);
        if (it == items.end()) return std::nullopt;
        return it->second;
    }
    bool write(const QString& a, const QByteArray& d) override {
        items[a] = d;
        ++writes;
        return true;
    }
    void remove(const QString& a) override { items.erase(a); }
    std::map<QString, QByteArray> items;
    int writes = 0;
};

// Records every request and hands it to a real client.
class RecordingHttp : public platform::HttpClient {
public:
    void send(const platform::HttpRequest& r, const QObject* c,
              std::function<void(const platform::HttpReply&)> done) override {
        sent.push_back(r);
        if (refused && refused(r)) {
            // As the client refuses an answer past the answer limit.
            platform::HttpReply large;
            large.failure = QStringLiteral("network error 5 (answer too large)");
            large.tooLarge = true;
            return failSoon(c, std::move(done), large);
        }
        if (silent && silent(r)) {
            // As the client ends a request that stayed silent past its timeout.
            platform::HttpReply timedOut;
            timedOut.failure = QStringLiteral("network error 5");
            timedOut.timedOut = true;
            return failSoon(c, std::move(done), timedOut);
        }
        platform::HttpRequest bounded = r;
        if (within) bounded.within = *within;
        real.send(bounded, c, std::move(done));
    }
    static void failSoon(const QObject* c, std::function<void(const platform::HttpReply&)> done,
                         const platform::HttpReply& failed) {
        QPointer<const QObject> alive(c);
        QTimer::singleShot(0, [alive, had = c != nullptr, done, failed] {
            if (had && !alive) return;
            done(failed);
        });
    }
    std::vector<platform::HttpRequest> sent;
    // The whole time every request is given instead of its own, for a test's trickling answers.
    std::optional<double> within;
    // The requests a silent service holds until their timeout.
    std::function<bool(const platform::HttpRequest&)> silent;
    // The requests whose answers pass the answer limit.
    std::function<bool(const platform::HttpRequest&)> refused;
    platform::QtHttpClient real;
};

// Holds every request until the test answers it.
class ScriptedHttp : public platform::HttpClient {
public:
    struct Pending {
        platform::HttpRequest request;
        std::function<void(const platform::HttpReply&)> done;
    };
    void send(const platform::HttpRequest& r, const QObject* c,
              std::function<void(const platform::HttpReply&)> done) override {
        QPointer<const QObject> alive(c);
        const bool had = c != nullptr;
        pending.push_back({r, [alive, had, done](const platform::HttpReply& reply) {
                               if (had && !alive) return;
                               done(reply);
                           }});
    }
    void answer(size_t i, int status, const QByteArray& body) {
        auto p = pending.at(i);
        p.done(platform::HttpReply::answer(status, body));
    }
    std::vector<Pending> pending;
};

// A GET of `url` on this machine as a browser sends it, and the raw reply, read until the
// server closes.
inline QByteArray rawGet(const QUrl& url) {
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), quint16(url.port()));
    if (!s.waitForConnected(kEventBound)) return {};
    s.write("GET " + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) +
            " HTTP/1.1\r\nHost: " + url.authority().toLatin1() + "\r\n\r\n");
    QByteArray reply;
    waitUntil([&] {
        reply += s.readAll();
        return s.state() == QAbstractSocket::UnconnectedState;
    });
    return reply + s.readAll();
}

// Where the sign-in's start address sends the browser: the hosted page's address, from the
// redirect; empty when the reply is no redirect.
inline QUrl followStart(const QUrl& start) {
    const QByteArray reply = rawGet(start);
    if (!reply.startsWith("HTTP/1.1 302 ")) return {};
    for (const QByteArray& line : reply.left(reply.indexOf("\r\n\r\n")).split('\n'))
        if (line.startsWith("Location: ")) return QUrl::fromEncoded(line.mid(10).trimmed());
    return {};
}

// Starts one of the stand-in scripts (tests/fakecloud/) with its arguments; gives the port it
// printed, 0 when it did not start. It stops when this process's pipe to it closes.
inline int startScript(QProcess& process, const QString& script, const QStringList& arguments) {
    process.setProgram(QStringLiteral("python3"));
    process.setArguments(QStringList{test::testSource(QStringLiteral("fakecloud/") + script)} +
                         arguments + QStringList{QStringLiteral("--exit-on-eof")});
    process.start();
    // Python starts slowly on a busy machine: wait for the port line itself.
    process.waitForStarted(test::kEventBound);
    QElapsedTimer t;
    t.start();
    while (!process.canReadLine() && process.state() == QProcess::Running &&
           t.elapsed() < test::kEventBound)
        process.waitForReadyRead(1000);
    const QByteArray line = process.readLine().trimmed();
    return line.startsWith("PORT ") ? line.mid(5).toInt() : 0;
}

class FakeCloud {
public:
    static FakeCloud& shared() {
        // Left alive to the end: the server stops when this process's pipe to it closes.
        static FakeCloud* f = new FakeCloud;
        return *f;
    }
    // Another stand-in, with its own arguments (--tls CERT KEY: it speaks HTTPS).
    explicit FakeCloud(const QStringList& arguments) {
        tls = arguments.contains(QStringLiteral("--tls"));
        port = startScript(process, QStringLiteral("fakecloud.py"),
                           QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
    }
    int port = 0;
    bool tls = false;
    QString base() const {
        return (tls ? QStringLiteral("https://127.0.0.1:%1") : QStringLiteral("http://127.0.0.1:%1"))
            .arg(port);
    }

    cloud::CloudConfig config() const {
        cloud::CloudConfig c;
        c.apiKey = QStringLiteral("localStandInKey0123456789abcdefghijklmno");
        c.project = QStringLiteral("sorvelimak");
        c.loginPage = base() + QStringLiteral("/login.html");
        c.tokenService = c.documentService = c.invitePage = base();
        return c;
    }
    void install() { cloud::CloudConfig::install(config()); }

    // A blocking call to the server (its control pages, mostly).
    QByteArray call(const QString& method, const QString& path, const QByteArray& body = {}) {
        platform::HttpRequest r;
        r.method = method;
        r.url = base() + path;
        r.body = body;
        r.hasBody = !body.isEmpty() || method == QLatin1String("POST");
        QByteArray out;
        bool done = false;
        http.send(r, nullptr, [&](const platform::HttpReply& reply) {
            out = reply.body;
            done = true;
        });
        waitUntil([&] { return done; });
        return out;
    }
    void reset() { call(QStringLiteral("POST"), QStringLiteral("/_control/reset")); }
    // The service's time from now on (Unix seconds; it runs on as real time passes).
    void clockAt(double t) {
        call(QStringLiteral("POST"),
             QStringLiteral("/_control/clock?at=") + QString::number(t, 'f', 3));
    }
    void set(const QJsonObject& o) {
        call(QStringLiteral("POST"), QStringLiteral("/_control/set"), QJsonDocument(o).toJson());
    }
    // Registers an account; gives its refresh token.
    QString account(const QString& uid) {
        const QByteArray r =
            call(QStringLiteral("POST"), QStringLiteral("/_control/account?uid=") + uid);
        return QJsonDocument::fromJson(r).object().value(QLatin1String("token")).toString();
    }
    QJsonArray log() {
        return QJsonDocument::fromJson(call(QStringLiteral("GET"), QStringLiteral("/_control/log")))
            .array();
    }
    QJsonObject docs() {
        return QJsonDocument::fromJson(
                   call(QStringLiteral("GET"), QStringLiteral("/_control/docs")))
            .object();
    }
    void putMany(const QJsonArray& docs) {
        call(QStringLiteral("POST"), QStringLiteral("/_control/put"),
             QJsonDocument(QJsonObject{{QStringLiteral("docs"), docs}}).toJson());
    }
    void put(const QString& path, const QJsonObject& fields) {
        call(QStringLiteral("POST"), QStringLiteral("/_control/put"),
             QJsonDocument(
                 QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("fields"), fields}})
                 .toJson());
    }

private:
    FakeCloud() : FakeCloud(QStringList{}) {}
    QProcess process;
    platform::QtHttpClient http;
};

// tests/fakecloud/between.py in front of a stand-in on `to`: a forward proxy and a gateway
// (or, with --nat, a relay that forgets idle connections), steered through /_between.
class Between {
public:
    explicit Between(int to, const QStringList& arguments = {}) {
        port = startScript(process, QStringLiteral("between.py"),
                           QStringList{QStringLiteral("--to"), QString::number(to)} + arguments);
    }
    ~Between() {
        process.closeWriteChannel();  // it ends when its input does
        if (!process.waitForFinished(5000)) process.kill();
    }
    int port = 0;
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
    void set(const QJsonObject& settings) {
        call(QStringLiteral("/_between/set"), QJsonDocument(settings).toJson());
    }
    // The request lines it saw since the last look.
    QStringList seen() {
        QStringList out;
        for (const QJsonValue& v :
             QJsonDocument::fromJson(call(QStringLiteral("/_between/log"))).array())
            out << v.toString();
        call(QStringLiteral("/_between/clear"));
        return out;
    }

private:
    QByteArray call(const QString& path, const QByteArray& body = {}) {
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        if (!s.waitForConnected(kEventBound)) return {};
        s.write("POST " + path.toLatin1() + " HTTP/1.1\r\nHost: between\r\nContent-Length: " +
                QByteArray::number(body.size()) + "\r\n\r\n" + body);
        QByteArray reply;
        waitUntil([&] {
            reply += s.readAll();
            return s.state() == QAbstractSocket::UnconnectedState;
        });
        reply += s.readAll();
        return reply.mid(reply.indexOf("\r\n\r\n") + 4);
    }
    QProcess process;
};

// A certificate authority of a test's own and a server certificate it signed for cloud.test
// and 127.0.0.1, made with openssl; `made` false when openssl is missing. Trust() makes this
// process's clients take it.
struct TestCertificates {
    QTemporaryDir dir;
    QString ca, cert, key;
    bool made = false;
    TestCertificates() {
        ca = dir.filePath(QStringLiteral("ca.pem"));
        cert = dir.filePath(QStringLiteral("cloud.pem"));
        key = dir.filePath(QStringLiteral("cloud.key"));
        const QString caKey = dir.filePath(QStringLiteral("ca.key"));
        const QString request = dir.filePath(QStringLiteral("cloud.csr"));
        const QString names = dir.filePath(QStringLiteral("names"));
        QFile f(names);
        if (!f.open(QIODevice::WriteOnly)) return;
        f.write("subjectAltName=DNS:cloud.test,IP:127.0.0.1\n");
        f.close();
        auto run = [&](const QStringList& args) {
            QProcess p;
            p.setProcessChannelMode(QProcess::MergedChannels);
            p.start(QStringLiteral("openssl"), args);
            return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit &&
                   p.exitCode() == 0;
        };
        made = run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey, "-out", ca,
                    "-days", "2", "-subj", "/CN=Sorvelimak test CA"}) &&
               run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request,
                    "-subj", "/CN=cloud.test"}) &&
               run({"x509", "-req", "-in", request, "-CA", ca, "-CAkey", caKey, "-CAcreateserial",
                    "-out", cert, "-days", "2", "-extfile", names});
    }
    void trust() const {
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        c.addCaCertificates(ca);
        QSslConfiguration::setDefaultConfiguration(c);
    }
};

}  // namespace sv::test
