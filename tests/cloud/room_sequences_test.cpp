// Seeded random sequences of what the document service may do to a room, through the real
// study-room service and document client, against a small model of what the reader must show:
// answers that come, fail (503), time out or come slowly; friends writing, joining and leaving;
// hostile documents (impossible figures, dates that do not read, documents costlier than a
// member's may be or alone past the answer limit, a crowd of documents together past it); the
// reader's clock moved and the program started again; others' documents among the members'
// (before, after and among them, in crowds); the program's own status written; answers whose
// Date is hours off, missing, garbage or jumping. After every read:
// - the room's members are those the last whole read found (a failed read changes none of
//   them), a member whose document costs too much left out and counted;
// - the problem line is there exactly when the last read failed;
// - every figure shown is one its member can have had, and none of an impossible one;
// - a friend unheard for longer than a state holds is off, one just heard shows its state;
// - only the group's members take seats;
// - once its own write came back, the reader knows the service's time, whatever the Dates
//   say; before that, once the service answered with right Dates.
// SV_ROOM_SEED=<n> replays one sequence; SV_ROOM_SEEDS=<n> runs that many (60 by default);
// SV_TWO_SEED and SV_TWO_SEEDS the same for two programs in one room (60 by default).
#include "cloud/Social.h"
#include "cloud_fixture.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QUrlQuery>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>

using namespace sv;
using namespace sv::cloud;

namespace {

constexpr double kStart = 1772699400;  // Thursday 2026-03-05 08:30 UTC

// What the sequences between a program and the service did, and the trace of a failure.
struct BetweenTally {
    std::map<QString, int> faults;
    std::vector<double> wholeAgain;
    std::vector<int> perMinute;
    QString trace;
};
BetweenTally& betweenTally() {
    static BetweenTally t;
    return t;
}

// What the sequences did, said once they ran.
struct Tally {
    int reads = 0, failedReads = 0, refused = 0, namesListed = 0, leftOut = 0, none = 0;
    int alike = 0;
};
Tally& tally() {
    static Tally t;
    return t;
}
constexpr double kSilence = Firestore::kTimeout;
// How far the reader's idea of the service's time may be off: a second of the Date's and the
// longest round trip that still answers.
constexpr double kTimeSlack = 1 + kSilence + 4;
const QString kPrefix = QStringLiteral("projects/p/databases/(default)/documents/");

QString httpDate(double t) {
    return QLocale::c().toString(
        QDateTime::fromSecsSinceEpoch(qint64(std::floor(t)), QTimeZone::utc()),
        QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
}

QString stamp(double t) {
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(t * 1000)), QTimeZone::utc())
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz'000Z'"));
}

// One member document as the service holds it, with what its writer knows of it.
struct Held {
    QJsonObject fields;
    double stamped = 0;  // the service's time of its last write
    qint64 unread = 0;   // bytes its answers carry beyond what is read (padding)
    MateState state = MateState::desk;
    bool dated = true;        // its date reads
    bool dayPossible = true;  // its day's and week's figures can have been
    bool weekPossible = true;
    qint64 focus = 0, week = 0;
    qint64 dayHad = 0, weekHad = 0;  // minutes its day and week had had as it wrote

    QJsonObject json(const QString& uid, bool namesOnly) const {
        return {{"name", kPrefix + "groups/g/members/" + uid},
                {"fields", namesOnly ? QJsonObject() : fields},
                {"createTime", stamp(stamped)},
                {"updateTime", stamp(stamped)}};
    }
    // What reading it costs: its JSON form, and the answer that carries it.
    qint64 cost(const QString& uid) const {
        return QJsonDocument(json(uid, false)).toJson(QJsonDocument::Compact).size();
    }
    bool takeable(const QString& uid) const {
        return cost(uid) <= Member::kMostBytes && cost(uid) + unread <= platform::kMaxAnswer;
    }
};

// The document service: one group holding the reader and its friends, answering as told.
class Service final : public platform::HttpClient {
public:
    enum class Mode {
        ok,
        slow,
        query503,
        list503,
        queryTimesOut,
        listTimesOut,
        // Answers spoilt in transport and shape.
        trickle,     // every answer comes at `rate` bytes a second, never silent for long
        queryShape,  // the group query answered 200 in another shape
        listShape,   // the member listing answered 200 in another shape
        endless,     // member pages come empty, each naming a new next page
        repeating,   // every next member page brings the first page again, naming a new next
    };
    // What the answers' Date says: the service's time, hours off, nothing, garbage, or a
    // different one at every answer.
    enum class Dates { right, ahead, behind, missing, garbage, jumping };

    explicit Service(std::mt19937_64& rng) : rng_(rng) {}
    double now() const { return sv::clock().elapsed() + offset; }

    void send(const platform::HttpRequest& r, const QObject* context,
              std::function<void(const platform::HttpReply&)> done) override {
        QPointer<const QObject> alive(context);
        const bool had = context != nullptr;
        auto reply = [this, alive, had, done](double delay,
                                              std::function<platform::HttpReply()> make) {
            scheduler().after(delay, &guard_, [alive, had, done, make] {
                if (had && !alive) return;
                done(make());
            });
        };
        if (r.url.contains(QLatin1String("/v1/token"))) {
            // The token service: it refuses a token it revoked, or is out of step for a trade.
            const QString sent = QUrlQuery(QString::fromUtf8(r.body)).queryItemValue("refresh_token");
            ++trades[sent];
            if (revoked.count(sent) || (refuseOnce.count(sent) && refuseOnce[sent]-- > 0)) {
                if (!refusedAt.count(sent)) refusedAt[sent] = sv::clock().elapsed();
                return reply(0, [] {
                    return platform::HttpReply::answer(
                        400, R"({"error":{"code":400,"message":"INVALID_REFRESH_TOKEN",)"
                             R"("status":"INVALID_ARGUMENT"}})");
                });
            }
            const QByteArray answer = QStringLiteral(R"({"id_token":"t-%1","refresh_token":"%1",)"
                                                     R"("expires_in":"%2"})")
                                          .arg(sent, tokenLife)
                                          .toUtf8();
            return reply(0, [answer] { return platform::HttpReply::answer(200, answer); });
        }
        const bool query = r.url.endsWith(QLatin1String(":runQuery"));
        const bool commit = r.url.endsWith(QLatin1String(":commit"));
        const QUrl url(r.url);
        const bool listing = !query && !commit && url.path().endsWith(QLatin1String("/members")) &&
                             QUrlQuery(url).queryItemValue("mask.fieldPaths").isEmpty();
        ++requests;
        if (listing && !listBegan) listBegan = now();
        if (!commit && spoil(r, query, listing, reply)) return;
        // How this answer goes.
        double delay = 0;
        bool fails = false, silent = false;
        switch (mode) {
            case Mode::ok:
                break;
            case Mode::slow:
                delay = std::uniform_real_distribution<double>(5, 20)(rng_);
                silent = delay > kSilence;
                break;
            case Mode::query503:
                fails = query;
                break;
            case Mode::list503:
                fails = !query;
                break;
            case Mode::queryTimesOut:
                silent = query;
                break;
            case Mode::listTimesOut:
                silent = !query;
                break;
            default:  // the spoilt modes' other answers: as they come
                break;
        }
        // A write the service takes even when its answer is lost on the way.
        if (commit && !fails) take(r.body);
        if (silent) {
            failed = true;
            reason = "응답 시간 초과";
            return reply(kSilence, [] {
                platform::HttpReply timedOut;
                timedOut.failure = QStringLiteral("network error 5");
                timedOut.timedOut = true;
                return timedOut;
            });
        }
        if (fails) failed = true, reason = "서버 오류 503";
        reply(delay, [this, fails, query, commit, url] {
            platform::HttpReply a =
                fails ? platform::HttpReply::answer(
                            503, R"({"error":{"code":503,"status":"UNAVAILABLE"}})")
                      : commit ? platform::HttpReply::answer(200, "{}")
                               : answer(query, url);
            if (a.completed) date(a);
            if (!query && !commit) lastAnswer = now();
            return a;
        });
    }

    // Answers this request as a spoilt mode has it; false when the mode leaves it alone.
    bool spoil(const platform::HttpRequest& r, bool query, bool listing,
               const std::function<void(double, std::function<platform::HttpReply()>)>& reply) {
        const QUrl url(r.url);
        const QString token = QUrlQuery(url).queryItemValue("pageToken");
        platform::HttpReply a;
        switch (mode) {
            case Mode::trickle: {
                // The head (and its Date) comes at once, the body at `rate` bytes a second.
                a = answer(query, url);
                const double takes = double(a.body.size()) / rate;
                if (takes <= r.within) {
                    if (a.completed) date(a);
                    reply(takes, [this, query, a] {
                        if (!query) lastAnswer = now();
                        return a;
                    });
                    return true;
                }
                failed = true;
                reason = "응답 시간 초과";
                reply(r.within, [] {
                    platform::HttpReply cut;
                    cut.failure = QStringLiteral("network error 5");
                    cut.timedOut = true;
                    return cut;
                });
                return true;
            }
            case Mode::queryShape:
            case Mode::listShape: {
                if ((mode == Mode::queryShape) != query || (!query && !listing)) return false;
                static const char* const shapes[] = {
                    R"({"documents": "x"})",
                    R"({"error": {"code": 502, "message": "bad gateway"}})",
                    R"({"documents": {"a": 1}})",
                    R"({"documents": [], "nextPageToken": 7})",
                    R"("documents")",
                    R"([{"error": {"code": 500}}])",
                };
                a = platform::HttpReply::answer(200, shapes[size_t(shape) % std::size(shapes)]);
                break;
            }
            case Mode::endless:
                // A client that never stops asking is told no more after a while, so that its
                // fault shows as a read that ends wrong, not as one that never ends.
                if (!listing || pages > 1000) return false;
                a = platform::HttpReply::answer(
                    200, QJsonDocument(QJsonObject{{"nextPageToken", QString("e%1").arg(++pages)}})
                             .toJson(QJsonDocument::Compact));
                break;
            case Mode::repeating: {
                // A page past the first is the first again, under a new name.
                if (!listing || token.isEmpty() || pages > 1000) return false;
                QUrl first = url;
                QUrlQuery q(url);
                q.removeQueryItem("pageToken");
                first.setQuery(q);
                a = answer(false, first);
                if (!a.completed) return false;  // refused for its size, as the first was not
                QJsonObject page = QJsonDocument::fromJson(a.body).object();
                page["nextPageToken"] = QString("r%1").arg(++pages);
                a.body = QJsonDocument(page).toJson(QJsonDocument::Compact);
                break;
            }
            default:
                return false;
        }
        failed = true;
        reason = mode == Mode::endless || mode == Mode::repeating ? "끝나지 않는 목록"
                                                                  : "형식이 다른 답";
        date(a);
        reply(0, [this, query, a] {
            if (!query) lastAnswer = now();
            return a;
        });
        return true;
    }

    Mode mode = Mode::ok;
    Dates dates = Dates::right;
    // The token service: the access tokens' lifetime it gives, the refresh tokens it refuses
    // for good or the next few times, when it first refused each, and the trades of each.
    QString tokenLife = QStringLiteral("3600");
    std::set<QString> revoked;
    std::map<QString, int> refuseOnce;
    std::map<QString, double> refusedAt;
    std::map<QString, int> trades;
    double offset = 0;  // the service's time less the elapsed clock
    // Every document under the group's members, and those of them the group does not list.
    std::map<QString, Held> members;
    std::set<QString> strangers;
    bool failed = false;        // some answer of this read failed
    bool said = false;          // an answer told the service's time
    bool misled = false;        // an answer's Date was another time than the service's
    int ownWrites = 0;          // writes of the reader's own document taken
    QString reason;             // why, as the room says it
    double rate = 1;            // trickle: bytes a second
    int shape = 0;              // queryShape, listShape: which of the shapes
    int pages = 0;              // endless, repeating: pages named so far
    int requests = 0;
    // When this read's member listing began, and its last answer about members came.
    std::optional<double> listBegan;
    double lastAnswer = 0;

private:
    void date(platform::HttpReply& a) {
        static const double kOff[] = {0, 3 * 3600, -3 * 3600, 0, 0, 0};
        Dates d = dates;
        if (d == Dates::jumping) d = rng_() % 2 ? Dates::right : rng_() % 2 ? Dates::ahead
                                                                             : Dates::behind;
        if (d == Dates::missing) return;
        if (d == Dates::garbage) {
            a.headers.append({QByteArray("Date"), QByteArray("yesterday")});
            return;
        }
        a.headers.append({"Date", httpDate(now() + kOff[int(d)]).toLatin1()});
        said = true;
        misled = misled || d != Dates::right;
    }
    // A commit's writes of member documents, as the service takes them now.
    void take(const QByteArray& body) {
        for (const QJsonValue& w : QJsonDocument::fromJson(body)["writes"].toArray()) {
            const QJsonObject update = w["update"].toObject();
            const QString uid = update["name"].toString().section('/', -1);
            if (uid.isEmpty()) continue;
            Held& h = members[uid];
            const QJsonObject fields = update["fields"].toObject();
            for (auto it = fields.begin(); it != fields.end(); ++it) h.fields[it.key()] = it.value();
            h.stamped = now();
            h.state = Mate::state(h.fields["state"].toObject()["stringValue"].toString())
                          .value_or(MateState::offline);
            h.focus = h.week = 0;
            ++ownWrites;
        }
    }

    platform::HttpReply answer(bool query, const QUrl& url) const {
        const QString path = url.path();
        if (query) {
            QJsonArray ids;
            for (const auto& [uid, held] : members)
                if (!strangers.count(uid)) ids.append(QJsonObject{{"stringValue", uid}});
            const QJsonObject group{
                {"name", kPrefix + "groups/g"},
                {"fields", QJsonObject{{"name", QJsonObject{{"stringValue", "방"}}},
                                       {"members", QJsonObject{{"arrayValue",
                                                                QJsonObject{{"values", ids}}}}}}},
                {"updateTime", stamp(now())}};
            return json(QJsonArray{QJsonObject{{"document", group}, {"readTime", stamp(now())}}},
                        0);
        }
        const QUrlQuery q(url);
        if (!path.endsWith(QLatin1String("/members"))) {  // one document
            const QString uid = path.section('/', -1);
            const auto it = members.find(uid);
            if (it == members.end()) return platform::HttpReply::answer(404, "{}");
            return json(it->second.json(uid, false), it->second.unread);
        }
        const bool namesOnly = q.queryItemValue("mask.fieldPaths") == "__name__";
        if (namesOnly) ++tally().namesListed;
        const int size = q.queryItemValue("pageSize").toInt();
        const int from = q.queryItemValue("pageToken").toInt();
        QJsonArray docs;
        qint64 unread = 0;
        int i = 0;
        for (const auto& [uid, held] : members) {
            if (i >= from && i < from + size) {
                docs.append(held.json(uid, namesOnly));
                if (!namesOnly) unread += held.unread;
            }
            ++i;
        }
        QJsonObject page{{"documents", docs}};
        if (from + size < int(members.size())) page["nextPageToken"] = QString::number(from + size);
        return json(page, unread);
    }
    // An answer of this JSON, refused as the client refuses one past the answer limit.
    static platform::HttpReply json(const QJsonValue& v, qint64 unread) {
        const QByteArray body = v.isArray()
                                    ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                                    : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
        if (body.size() + unread > platform::kMaxAnswer) {
            ++tally().refused;
            platform::HttpReply refused;
            refused.failure = QStringLiteral("network error 5 (answer too large)");
            refused.tooLarge = true;
            return refused;
        }
        return platform::HttpReply::answer(200, body);
    }

    std::mt19937_64& rng_;
    QObject guard_;
};

// A friend's document as its program writes it at the service's time `at`, its clock `ahead`,
// in a zone (seconds east) with a first weekday; its figures possible unless made otherwise.
struct Writer {
    int zone = 9 * 3600;
    int weekStart = 1;
    double ahead = 0;

    Held write(double at, MateState state, std::mt19937_64& rng) const {
        const double t = at + ahead;
        const QDate day = QDate::fromJulianDay(qint64(std::floor((t + zone) / 86400)) + 2440588);
        const double midnight = double(day.toJulianDay() - 2440588) * 86400 - zone;
        const QDate first = day.addDays(-((day.dayOfWeek() - weekStart + 7) % 7));
        const double weekBegan = double(first.toJulianDay() - 2440588) * 86400 - zone;
        const qint64 dayHad = qint64((t - midnight) / 60), weekHad = qint64((t - weekBegan) / 60);
        Held h;
        h.stamped = at;
        h.state = state;
        h.focus = std::uniform_int_distribution<qint64>(0, dayHad)(rng);
        h.week = std::uniform_int_distribution<qint64>(h.focus, weekHad)(rng);
        h.fields = fields(t, day, state, h.focus, h.week);
        h.dayHad = dayHad;
        h.weekHad = weekHad;
        return h;
    }
    QJsonObject fields(double t, const QDate& day, MateState state, qint64 focus,
                       qint64 week) const {
        auto integer = [](qint64 v) { return QJsonObject{{"integerValue", QString::number(v)}}; };
        auto text = [](const QString& s) { return QJsonObject{{"stringValue", s}}; };
        return {{"name", text("친구")},
                {"state", text(Mate::rawValue(state))},
                {"at", QJsonObject{{"timestampValue",
                                    QDateTime::fromSecsSinceEpoch(qint64(t), QTimeZone::utc())
                                        .toString(Qt::ISODate)}}},
                {"day", text(social::dayKeyOf(day))},
                {"week", text(social::weekKeyOf(day, Qt::DayOfWeek(weekStart)))},
                {"zone", integer(zone)},
                {"weekStart", integer(weekStart)},
                {"good", QJsonObject{{"doubleValue", 0.5}}},
                {"focus", integer(focus)},
                {"weekFocus", integer(week)}};
    }
};

// What stands between a program and the service, as the program's client sees it: a gateway
// in front of the service and a forward proxy, passing requests on or answering them in the
// service's place as the fault of the moment has it (Qt's own failures for what a proxy does).
class Between final : public platform::HttpClient {
public:
    enum class Fault {
        none,
        tokenPage,       // token requests answered by the gateway's HTML page of `status`
        everyPage,       // every request so (401: an authenticating gateway)
        redirect,        // every request sent to a network's login page
        portal,          // every request answered 200 by a captive portal's page
        connectRefused,  // the proxy refuses the tunnel
        proxyLogin,      // the proxy asks for a login
        proxyRequired,   // the network lets nothing out but through a proxy, and none is named
        otherGroup,      // member listings answered with another group's (a cache)
        natDrop,         // a NAT forgot the connection: nothing comes back
    };
    static constexpr const char* kFaults[] = {"none",       "token page",      "every page",
                                              "redirect",   "portal",          "CONNECT refused",
                                              "proxy login", "proxy required", "another group's listing",
                                              "NAT drop"};

    explicit Between(platform::HttpClient& service) : service_(service) {}

    void send(const platform::HttpRequest& r, const QObject* context,
              std::function<void(const platform::HttpReply&)> done) override {
        ++requests;
        const bool token = r.url.contains(QLatin1String("/v1/token"));
        const QUrl url(r.url);
        const bool listing = !token && url.path().endsWith(QLatin1String("/members"));
        std::optional<platform::HttpReply> a;
        double delay = 0.2;
        auto failed = [](const char* failure, bool proxy, bool login, bool timedOut) {
            platform::HttpReply f;
            f.failure = QString::fromLatin1(failure);
            f.proxy = proxy;
            f.proxyLogin = login;
            f.timedOut = timedOut;
            return f;
        };
        switch (fault) {
            case Fault::none:
                break;
            case Fault::tokenPage:
                if (token) a = page(status);
                break;
            case Fault::everyPage:
                a = page(status);
                break;
            case Fault::redirect:
                a = platform::HttpReply::answer(302, {});
                a->headers.append(qMakePair(QByteArray("Location"), QByteArray("http://login.wifi.example/portal?continue=%2F")));
                break;
            case Fault::portal:
                a = platform::HttpReply::answer(
                    200, "<!DOCTYPE html><html><head><title>Hotel Wi-Fi</title></head><body>"
                         "<h1>Welcome</h1><p>Accept the terms to use the Internet.</p></body></html>");
                a->headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html")));
                break;
            case Fault::connectRefused:
                a = failed("network error 99", true, false, false);
                break;
            case Fault::proxyLogin:
                a = failed("network error 105", true, true, false);
                break;
            case Fault::proxyRequired:
                a = failed("network error 1", false, false, false);
                break;
            case Fault::otherGroup:
                if (listing) a = otherListing();
                break;
            case Fault::natDrop:
                a = failed("network error 5", false, false, true);
                delay = Firestore::kTimeout;
                break;
        }
        if (!a) return service_.send(r, context, std::move(done));
        QPointer<const QObject> alive(context);
        const bool had = context != nullptr;
        scheduler().after(delay, &guard_, [this, alive, had, done, reply = *a] {
            if (had && !alive) return;
            ++spoiled;
            done(reply);
        });
    }

    Fault fault = Fault::none;
    int status = 400;
    int requests = 0;  // every request the program sent
    int spoiled = 0;   // those answered in the service's place

private:
    static platform::HttpReply page(int status) {
        auto a = platform::HttpReply::answer(
            status, QStringLiteral("<html><head><title>%1</title></head><body><center><h1>%1"
                                   "</h1></center><hr><center>gateway</center></body></html>")
                        .arg(status)
                        .toUtf8());
        a.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html")));
        if (status == 401)
            a.headers.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Basic realm=\"gateway\"")));
        return a;
    }
    // Another group's listing: strangers, and one of this group's ids with another's document.
    static platform::HttpReply otherListing() {
        QJsonArray docs;
        for (const char* uid : {"u000", "x1", "x2"})
            docs.append(QJsonObject{
                {"name", kPrefix + "groups/h/members/" + uid},
                {"fields", QJsonObject{{"name", QJsonObject{{"stringValue", "다른 방"}}},
                                       {"state", QJsonObject{{"stringValue", "phone"}}}}},
                {"updateTime", stamp(kStart)}});
        return platform::HttpReply::answer(
            200, QJsonDocument(QJsonObject{{"documents", docs}}).toJson(QJsonDocument::Compact));
    }

    platform::HttpClient& service_;
    QObject guard_;
};

// The services' addresses, never reached: the Service answers in the process.
void installAddresses() {
    CloudConfig config;
    config.apiKey = QStringLiteral("k");
    config.project = QStringLiteral("p");
    config.loginPage = QStringLiteral("http://127.0.0.1:9/login.html");
    config.tokenService = config.documentService = config.invitePage =
        QStringLiteral("http://127.0.0.1:9");
    CloudConfig::install(config);
}

// What one sequence runs on: its seeded draws, a settings folder, the virtual clock and the
// service, its time at the start.
struct Stage {
    explicit Stage(quint64 seed) : rng(seed), time(kStart), service(rng) {
        installAddresses();
        service.offset = kStart - sv::clock().elapsed();
    }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    // Clocks and time passing land anywhere within a second.
    double fraction() { return std::uniform_real_distribution<double>(0, 1)(rng); }

    std::mt19937_64 rng;
    test::TempStore settings;
    test::VirtualTime time;
    Service service;
};

}  // namespace

class RoomSequences : public ::testing::Test {
protected:
    void TearDown() override {
        CloudConfig::install(std::nullopt);
        social::noteOwnWrite(std::nullopt);
    }
    // Runs one sequence; false once something failed.
    bool run(quint64 seed);
    // Runs one sequence of two programs in one room.
    bool runTwo(quint64 seed);
    // Runs one sequence of two programs, one of them behind a gateway and a proxy that fail;
    // the cause of its first failure, empty when it passed.
    QString runBetween(quint64 seed);
    // Runs the sequences <prefix>_SEED names (one) or <prefix>_SEEDS counts (60 by default);
    // false once one failed, said with its seed.
    bool runSeeds(const QByteArray& prefix, const std::function<bool(quint64)>& sequence) {
        const QByteArray one = qgetenv(prefix + "_SEED");
        const int count = qEnvironmentVariableIsSet(prefix + "_SEEDS")
                              ? qEnvironmentVariableIntValue(prefix + "_SEEDS")
                              : 60;
        const quint64 first = one.isEmpty() ? 1 : one.toULongLong();
        for (quint64 seed = first; seed < first + quint64(one.isEmpty() ? count : 1); ++seed)
            if (!sequence(seed)) {
                ADD_FAILURE() << "sequence " << seed << " failed: replay it with "
                              << prefix.constData() << "_SEED=" << seed;
                return false;
            }
        return true;
    }
};

bool RoomSequences::run(quint64 seed) {
    Stage stage(seed);
    auto& rng = stage.rng;
    auto& time = stage.time;
    auto& service = stage.service;
    test::MemorySecrets secrets;
    secrets.items["cloudUser"] = CloudUser{"me", "나", "google", std::nullopt}.json();
    secrets.items["cloudRefresh"] = "r";
    auto auth = std::make_unique<CloudAuth>(secrets, service);
    auto room = std::make_unique<Social>(*auth, service);
    room->screenAway = [] { return false; };

    std::map<QString, Writer> writers;
    const std::vector<int> zones{9 * 3600, 0, -8 * 3600, 13 * 3600, 5 * 3600 + 45 * 60};
    const std::vector<double> clocks{0, 120, -420, 600, -3600};
    auto writer = [&](const QString& uid) -> Writer& {
        if (!writers.count(uid))
            writers[uid] = Writer{zones[size_t(stage.pick(int(zones.size())))], stage.chance(0.5) ? 1 : 7,
                                  clocks[size_t(stage.pick(int(clocks.size())))]};
        return writers[uid];
    };
    const MateState states[] = {MateState::focus, MateState::desk, MateState::phone,
                                MateState::away, MateState::drowsy};
    auto writeNow = [&](const QString& uid) {
        service.members[uid] = writer(uid).write(service.now(), states[stage.pick(5)], rng);
    };
    service.members["me"] = writer("me").write(service.now() - 100, MateState::desk, rng);
    // Friends' ids sort after the reader's.
    auto friendId = [](int i) { return QStringLiteral("u%1").arg(i, 3, 10, QLatin1Char('0')); };
    for (int i = 0; i < 3; ++i) writeNow(friendId(i));

    // The model: the documents the last whole read found, and whether the last read failed.
    std::map<QString, Held> known;
    std::set<QString> knownStrangers;
    bool problem = false, answered = false;
    // The reader's own write of this run was taken (wrote) and a whole read since brought it
    // back (checked); an answer of this run told another time than the service's (misled).
    bool wrote = false, checked = false, misled = false;
    int strangerRuns = 0;
    int nextFriend = 3;
    QStringList done;  // what happened, to say with a failure

    auto hostile = [&](const QString& uid) {
        Held h = writer(uid).write(service.now(), MateState::focus, rng);
        const Writer& w = writers[uid];
        const double t = service.now() + w.ahead;
        const QDate day =
            QDate::fromString(h.fields["day"].toObject()["stringValue"].toString(), "yyyy-MM-dd");
        auto figures = [&](qint64 focus, qint64 week) {
            h.focus = focus;
            h.week = week;
            h.fields = w.fields(t, day, MateState::focus, focus, week);
        };
        const qint64 over = Member::kFigureSlack + 1 + stage.pick(1000);
        switch (stage.pick(9)) {
            case 0:  // today past what its day had
                figures(h.dayHad + over, h.weekHad);
                h.dayPossible = false;
                break;
            case 1:  // 5,000 minutes today, the week as it can be (never within the slack)
                figures(5000, 5000 <= h.weekHad || 5000 > h.weekHad + Member::kFigureSlack
                                  ? 5000
                                  : h.weekHad);
                h.dayPossible = false;
                h.weekPossible = h.week <= h.weekHad;
                break;
            case 2:
                figures(999999999, 999999999);
                h.dayPossible = h.weekPossible = false;
                break;
            case 3:  // a week past what its week had
                figures(h.focus, h.weekHad + over);
                h.weekPossible = false;
                break;
            case 4:  // today above its week
                if (h.focus == 0)
                    figures(1, 0);
                else
                    figures(h.focus, h.focus - 1);
                h.dayPossible = false;
                break;
            case 5:  // dated before 1970
                h.fields["at"] = QJsonObject{{"timestampValue", "1969-07-20T20:17:00Z"}};
                h.dated = false;
                break;
            case 6:  // dated past 2100
                h.fields["at"] = QJsonObject{{"timestampValue", "2199-03-05T08:30:00Z"}};
                h.dated = false;
                break;
            case 7:  // costlier than a member's document may be
                h.fields["place"] =
                    QJsonObject{{"stringValue", QString(70000 + stage.pick(100000), 'p')}};
                break;
            case 8:  // alone past the answer limit
                h.unread = platform::kMaxAnswer + 1 + stage.pick(1 << 20);
                break;
        }
        service.members[uid] = h;
    };

    auto check = [&]() {
        SCOPED_TRACE(qPrintable(done.join(" | ")));
        const auto& members = room->members();
        std::set<QString> shown, expected;
        if (members.count("g"))
            for (const Member& m : members.at("g")) shown.insert(m.id);
        int leftOut = 0;
        for (const auto& [uid, held] : known) {
            if (knownStrangers.count(uid)) continue;  // no member, never seated
            if (held.takeable(uid))
                expected.insert(uid);
            else
                ++leftOut;
        }
        EXPECT_EQ(shown, expected) << "the members are those the last whole read found";
        EXPECT_EQ(room->leftOut("g"), leftOut);
        EXPECT_EQ(room->problem().has_value(), problem);
        if (problem && room->problem()) {
            EXPECT_TRUE(room->problem()->contains("(")) << "says why";
            EXPECT_TRUE(room->problem()->contains(service.reason))
                << room->problem()->toStdString() << " for " << service.reason.toStdString();
        }
        // The time the reader goes by: one it checked, or Dates that never misled it.
        const bool trusted = checked || (answered && !misled);
        if (trusted) {
            EXPECT_TRUE(social::serverNow()) << (checked ? "its own write came back" : "");
            if (social::serverNow()) {
                EXPECT_NEAR(*social::serverNow(), service.now(), kTimeSlack);
            }
        }
        if (!members.count("g")) return;
        for (const Member& m : members.at("g")) {
            SCOPED_TRACE(qPrintable(m.id));
            if (!known.count(m.id)) continue;
            const Held& held = known.at(m.id);
            const auto today = m.todayFocus(), week = m.weekFocusValue();
            if (!held.dated || !held.dayPossible) {
                tally().none += !today;
                EXPECT_FALSE(today) << "an impossible figure is none";
            } else {
                EXPECT_TRUE(today && (*today == 0 || *today == held.focus));
            }
            if (!held.dated || !held.weekPossible) {
                EXPECT_FALSE(week) << "an impossible figure is none";
            } else {
                EXPECT_TRUE(week && (*week == 0 || *week == held.week));
            }
            const double quiet = service.now() - held.stamped;
            // Without a time it can trust (Dates hours off or none, its own write not back yet)
            // the reader goes by clocks; the clocks' own cases are tried elsewhere.
            if (!trusted) continue;
            if (!held.dated || quiet > Member::kLiveFor + kTimeSlack) {
                EXPECT_EQ(m.live(), MateState::offline) << "unheard for " << quiet << " s";
            } else if (quiet < Member::kLiveFor - kTimeSlack && social::serverNow()) {
                EXPECT_EQ(m.live(), held.state) << "heard " << quiet << " s ago";
            }
        }
    };

    const int steps = 40;
    for (int step = 0; step < steps; ++step) {
        // What happens before the next read.
        const int event = stage.pick(100);
        QString what;
        if (event < 30) {
            what = "friends write";
            for (const auto& [uid, held] : std::map<QString, Held>(service.members))
                if (uid != "me" && stage.chance(0.5)) writeNow(uid);
        } else if (event < 38) {
            const QString uid = friendId(nextFriend++);
            what = "joins " + uid;
            writeNow(uid);
        } else if (event < 44 && service.members.size() > 2) {
            auto it = std::next(service.members.begin(), stage.pick(int(service.members.size())));
            if (it->first != "me") {
                what = "leaves " + it->first;
                service.strangers.erase(it->first);
                service.members.erase(it);
            }
        } else if (event < 60) {
            const QString uid = friendId(stage.chance(0.5) ? nextFriend++ : stage.pick(nextFriend));
            what = "hostile " + uid;
            hostile(uid);
        } else if (event < 63 && service.members.size() < 15) {
            what = "a crowd past the answer limit together";
            for (int i = 0; i < 85; ++i) {
                const QString uid = friendId(nextFriend++);
                writeNow(uid);
                service.members[uid].unread = 50 * 1024;
            }
        } else if (event < 64 && strangerRuns < 3) {
            // Documents of others under the room: before, after or among the members'.
            const int where = stage.pick(3), count = 20 + stage.pick(280);
            const char* places[] = {"before", "after", "among"};
            what = QStringLiteral("%1 strangers %2 the members").arg(count).arg(places[where]);
            const int run = strangerRuns++;
            for (int i = 0; i < count; ++i) {
                const QString uid =
                    where == 0   ? QStringLiteral("a%1-%2").arg(run).arg(i, 4, 10, QLatin1Char('0'))
                    : where == 1 ? QStringLiteral("z%1-%2").arg(run).arg(i, 4, 10, QLatin1Char('0'))
                                 : friendId(stage.pick(nextFriend)) + QStringLiteral("-%1-%2").arg(run).arg(i);
                service.members[uid] = Writer{}.write(service.now(), MateState::focus, rng);
                service.strangers.insert(uid);
            }
        } else if (event < 68) {
            what = "the reader writes its status";
            const int before = service.ownWrites;
            room->republish();
            MyStatus mine;
            mine.state = states[stage.pick(5)];
            room->publish(mine, true);
            for (int i = 0; i < 30 && !room->sentState(); ++i) time.advance(1);
            if (service.ownWrites > before) wrote = true;
        } else if (event < 72) {
            const double by = (stage.chance(0.5) ? 1 : -1) * (1800 + stage.pick(5 * 3600) + stage.fraction());
            what = QStringLiteral("clock moved %1 s").arg(by);
            time.clock.step(by);
        } else if (event < 86) {
            const double by = 15 + stage.pick(900) + stage.fraction();
            what = QStringLiteral("%1 s pass").arg(by);
            time.advance(by);
        } else if (event < 90) {
            what = "restart";
            room.reset();
            auth = std::make_unique<CloudAuth>(secrets, service);
            room = std::make_unique<Social>(*auth, service);
            room->screenAway = [] { return false; };
            known.clear();
            problem = answered = service.said = false;
            wrote = checked = misled = service.misled = false;
            EXPECT_FALSE(social::serverNow()) << "nothing of the last run's time is kept";
        }
        // Friends never outnumber what a room seats.
        for (auto it = service.members.end();
             service.members.size() - service.strangers.size() > size_t(StudyGroup::kMaxMembers);) {
            --it;
            if (!service.strangers.count(it->first)) it = service.members.erase(it);
        }
        // How the answers' Date goes this read.
        const int dated = stage.pick(100);
        service.dates = dated < 60   ? Service::Dates::right
                        : dated < 68 ? Service::Dates::ahead
                        : dated < 76 ? Service::Dates::behind
                        : dated < 84 ? Service::Dates::missing
                        : dated < 92 ? Service::Dates::garbage
                                     : Service::Dates::jumping;
        // How the service answers this read.
        const int how = stage.pick(100);
        service.mode = how < 40   ? Service::Mode::ok
                       : how < 52 ? Service::Mode::slow
                       : how < 59 ? Service::Mode::list503
                       : how < 65 ? Service::Mode::query503
                       : how < 71 ? Service::Mode::listTimesOut
                       : how < 76 ? Service::Mode::queryTimesOut
                       : how < 84 ? Service::Mode::trickle
                       : how < 88 ? Service::Mode::queryShape
                       : how < 92 ? Service::Mode::listShape
                       : how < 96 ? Service::Mode::endless
                                  : Service::Mode::repeating;
        const char* modes[] = {"ok",
                               "slow",
                               "query 503",
                               "list 503",
                               "query times out",
                               "list times out",
                               "trickle",
                               "query's shape",
                               "listing's shape",
                               "endless pages",
                               "repeating pages"};
        service.rate = std::vector<double>{1, 40, 2000}[size_t(stage.pick(3))];
        service.shape = stage.pick(6);
        const char* dates[] = {"right", "3 h ahead", "3 h behind", "missing", "garbage", "jumping"};
        done << QStringLiteral("%1: %2, %3, Dates %4")
                    .arg(step)
                    .arg(what, modes[int(service.mode)], dates[int(service.dates)]);
        if (service.mode == Service::Mode::trickle)
            done.last() += QStringLiteral(" %1 B/s").arg(service.rate);
        service.failed = false;
        service.reason.clear();
        service.pages = service.requests = 0;
        service.listBegan.reset();
        const std::map<QString, Held> before = service.members;
        bool ended = false;
        room->refresh([&] { ended = true; });
        // A read ends within its bounds: the group query's whole time, then the listing's time
        // and the whole time of a request under way as it passes.
        const double bound = 2 * Firestore::kWithin + Firestore::kListTime + 1;
        for (int i = 0; i < bound && !ended; ++i) time.advance(1);
        EXPECT_TRUE(ended) << "a read ends within " << bound << " s";
        EXPECT_LE(service.requests, Firestore::kMostPages + 2 * StudyGroup::kMaxMembers + 10)
            << "no storm of requests";
        // A listing that went on past its time fails as one that timed out.
        const bool overTime =
            service.listBegan && service.lastAnswer - *service.listBegan > Firestore::kListTime;
        if (!service.failed && overTime && room->problem()) {
            service.failed = true;
            service.reason = "응답 시간 초과";
        }
        if (!service.failed) {
            known = before;
            knownStrangers = service.strangers;
            checked = checked || wrote;
        }
        misled = service.misled;
        problem = service.failed;
        ++tally().reads;
        tally().failedReads += problem;
        tally().leftOut += room->leftOut("g");
        answered = service.said;
        check();
        time.advance(15);
        if (::testing::Test::HasFailure()) return false;
    }
    return true;
}

TEST_F(RoomSequences, TheRoomShowsWhatItLastKnewAndOnlyPossibleFigures) {
    if (!runSeeds("SV_ROOM", [this](quint64 seed) { return run(seed); })) return;
    const Tally& t = tally();
    std::printf(
        "%d reads, %d of them failed; %d answers refused for their size, %d names-only "
        "listings; members left out %d times, impossible figures shown as none %d "
        "times\n",
        t.reads, t.failedReads, t.refused, t.namesListed, t.leftOut, t.none);
}

// Two programs in one room, each with its own clock and its own answers' Dates (right, hours
// off, missing, garbage, jumping), restarted now and then, writing their statuses among friends
// who write theirs: once each has had a write of its own back, it shows the other, itself and
// every friend as the service's stamps say, and the two show every member alike.
bool RoomSequences::runTwo(quint64 seed) {
    Stage stage(seed);
    auto& rng = stage.rng;
    auto& time = stage.time;
    auto& service = stage.service;
    const MateState states[] = {MateState::focus, MateState::desk, MateState::phone,
                                MateState::away, MateState::drowsy};
    const double clocks[] = {0, 3 * 3600, -3 * 3600, 420, -86400};
    const Service::Dates dates[] = {Service::Dates::right,   Service::Dates::ahead,
                                    Service::Dates::behind,  Service::Dates::missing,
                                    Service::Dates::garbage, Service::Dates::jumping};
    struct Program {
        QString uid;
        test::MemorySecrets secrets;
        std::unique_ptr<CloudAuth> auth;
        std::unique_ptr<Social> room;
        social::Learnt learnt;  // what its run knows of the service's time, while it waits
        double ahead = 0;       // its clock against the service's
        Service::Dates dates = Service::Dates::right;
        bool wrote = false, checked = false;
        std::map<QString, Held> known;  // the documents its last whole read found
        bool whole = false;             // this step's read was
    };
    Program programs[2];
    auto start = [&](Program& p) {
        p.room.reset();
        p.auth = std::make_unique<CloudAuth>(p.secrets, service);
        p.room = std::make_unique<Social>(*p.auth, service);
        p.room->screenAway = [] { return false; };
        p.learnt = {};
        p.wrote = p.checked = false;
        p.known.clear();
    };
    for (int i = 0; i < 2; ++i) {
        Program& p = programs[i];
        p.uid = i == 0 ? QStringLiteral("pa") : QStringLiteral("pb");
        p.secrets.items["cloudUser"] = CloudUser{p.uid, "나", "google", std::nullopt}.json();
        p.secrets.items["cloudRefresh"] = "r";
        p.ahead = clocks[stage.pick(5)] + stage.fraction();
        p.dates = dates[stage.pick(6)];
    }
    // Each program runs with its own clock, Dates and knowledge of the service's time.
    auto turn = [&](Program& p, const std::function<void()>& run) {
        std::swap(social::learnt(), p.learnt);
        time.clock.step(p.ahead);
        service.dates = p.dates;
        run();
        time.clock.step(-p.ahead);
        std::swap(social::learnt(), p.learnt);
    };
    for (Program& p : programs) {
        start(p);
        service.members[p.uid] = Writer{9 * 3600, 1, p.ahead}.write(service.now() - 100,
                                                                   MateState::desk, rng);
    }
    for (int i = 0; i < 3; ++i)
        service.members[QStringLiteral("u%1").arg(i)] =
            Writer{0, 7, clocks[stage.pick(5)]}.write(service.now() - stage.pick(600), states[stage.pick(5)], rng);

    QStringList done;
    for (int step = 0; step < 30; ++step) {
        const int event = stage.pick(100);
        QString what;
        if (event < 35) {
            Program& p = programs[stage.pick(2)];
            what = p.uid + " writes its status";
            turn(p, [&] {
                const int before = service.ownWrites;
                p.room->republish();
                MyStatus mine;
                mine.state = states[stage.pick(5)];
                p.room->publish(mine, true);
                for (int i = 0; i < 30 && !p.room->sentState(); ++i) time.advance(1);
                p.wrote = p.wrote || service.ownWrites > before;
            });
        } else if (event < 55) {
            what = "friends write";
            for (int i = 0; i < 3; ++i)
                if (stage.chance(0.5)) {
                    const QString uid = QStringLiteral("u%1").arg(i);
                    service.members[uid] = Writer{0, 7, clocks[stage.pick(5)]}.write(
                        service.now(), states[stage.pick(5)], rng);
                }
        } else if (event < 75) {
            const double by = 15 + stage.pick(600) + stage.fraction();
            what = QStringLiteral("%1 s pass").arg(by);
            time.advance(by);
        } else if (event < 90) {
            Program& p = programs[stage.pick(2)];
            p.dates = dates[stage.pick(6)];
            what = p.uid + QStringLiteral("'s Dates change to %1").arg(int(p.dates));
        } else {
            Program& p = programs[stage.pick(2)];
            what = p.uid + " restarts";
            start(p);
        }
        done << QStringLiteral("%1: %2 (Dates %3 and %4)")
                    .arg(step)
                    .arg(what)
                    .arg(int(programs[0].dates))
                    .arg(int(programs[1].dates));
        SCOPED_TRACE(qPrintable(done.join(" | ")));
        service.mode = stage.chance(0.8) ? Service::Mode::ok : Service::Mode::slow;
        for (Program& p : programs)
            turn(p, [&] {
                service.failed = false;
                const std::map<QString, Held> before = service.members;
                bool ended = false;
                p.room->refresh([&] { ended = true; });
                for (int i = 0; i < 600 && !ended; ++i) time.advance(1);
                EXPECT_TRUE(ended) << "a read ends";
                p.whole = !service.failed;
                if (p.whole) {
                    p.checked = p.checked || p.wrote;
                    p.known = before;
                }
            });
        // What each shows, by its own knowledge, of every member it seats.
        std::map<QString, MateState> shown[2];
        for (int i = 0; i < 2; ++i)
            turn(programs[i], [&] {
                const auto& members = programs[i].room->members();
                if (members.count("g"))
                    for (const Member& m : members.at("g")) shown[i][m.id] = m.live();
            });
        for (int i = 0; i < 2; ++i) {
            if (!programs[i].checked) continue;
            SCOPED_TRACE(qPrintable(programs[i].uid + " reads"));
            for (const auto& [uid, live] : shown[i]) {
                if (!programs[i].known.count(uid)) continue;
                const Held& held = programs[i].known.at(uid);
                const double quiet = service.now() - held.stamped;
                if (quiet > Member::kLiveFor + kTimeSlack) {
                    EXPECT_EQ(live, MateState::offline) << qPrintable(uid) << " unheard for " << quiet;
                } else if (quiet < Member::kLiveFor - kTimeSlack) {
                    EXPECT_EQ(live, held.state) << qPrintable(uid) << " heard " << quiet << " s ago";
                    ++tally().alike;
                }
            }
        }
        if (programs[0].checked && programs[1].checked && programs[0].whole && programs[1].whole) {
            for (const auto& [uid, live] : shown[0])
                if (shown[1].count(uid) &&
                    std::fabs(service.now() - service.members.at(uid).stamped - Member::kLiveFor) >
                        kTimeSlack) {
                    EXPECT_EQ(live, shown[1].at(uid)) << qPrintable(uid) << " shown alike";
                }
        }
        time.advance(15);
        if (::testing::Test::HasFailure()) return false;
    }
    return true;
}

TEST_F(RoomSequences, TwoProgramsSeeEachOtherAlikeWhateverTheirDatesSay) {
    if (!runSeeds("SV_TWO", [this](quint64 seed) { return runTwo(seed); })) return;
    std::printf("%d states of a member just heard shown as written\n", tally().alike);
}

// Two signed-in programs in one room, one straight to the service and one through a gateway and
// a proxy that fail now and then (token requests answered by HTML 400, 401, 403 and 502 pages,
// every request so, redirects to a login page, a captive portal's page, the tunnel refused, a
// proxy's login asked for, no proxy where one is needed, another group's listing handed back, a
// NAT that forgot the connection), each program restarted now and then, in the middle of a
// fault too; and the service itself refusing a program's refresh token, for one trade (out of
// step) or for good. As it goes, after each fault ends and after each restart:
// - only the service's own refusal, said again a minute on, ends an account: nothing on the way
//   does, one refusal does not, and the account is there again after a restart;
// - the room seats no stranger, and once it was whole it keeps its members through every fault;
// - while something answers in the service's place, the problem line says what stands in the way;
// - the room is whole again within a minute of a fault's end and of a restart, and then asks the
//   service 5 to 12 times a minute (four refreshes of a query and a listing, a token now and
//   then), never in a storm, never silent.
// SV_BETWEEN_SEED=<n> replays one sequence; SV_BETWEEN_SEEDS=<n> runs that many (40 by default);
// SV_BETWEEN_TALLY=1 runs them all and counts the failures by cause.
// SV_BETWEEN_WORDING=0 leaves the problem line's words unchecked.
QString RoomSequences::runBetween(quint64 seed) {
    using Fault = Between::Fault;
    Stage stage(seed);
    auto& rng = stage.rng;
    auto& time = stage.time;
    auto& service = stage.service;
    service.tokenLife = QStringLiteral("420");  // a trade every two minutes
    // SV_BETWEEN_WORDING=0 leaves the problem line's words unchecked (to count what else fails).
    const bool quietWording = qEnvironmentVariableIsSet("SV_BETWEEN_WORDING") &&
                              qEnvironmentVariableIntValue("SV_BETWEEN_WORDING") == 0;
    struct Program {
        QString uid, token;
        test::MemorySecrets secrets;
        std::unique_ptr<Between> way;
        std::unique_ptr<CloudAuth> auth;
        std::unique_ptr<Social> room;
        bool whole = false;               // whole once since its start
        std::optional<double> revokedAt;  // the service revoked its token then
        bool refusedOnce = false;         // the service refused one trade of it
    };
    Program programs[2];
    const std::set<QString> members{"pa", "pb", "u000", "u001", "u002"};
    for (const QString& uid : members)
        service.members[uid] = Writer{}.write(service.now() - 100, MateState::desk, rng);
    auto start = [&](Program& p) {
        p.room.reset();
        p.auth = std::make_unique<CloudAuth>(p.secrets, *p.way);
        p.room = std::make_unique<Social>(*p.auth, *p.way);
        p.room->screenAway = [] { return false; };
        p.room->watch(true);  // its room page is open: a refresh now and every 15 s
        p.whole = false;
    };
    for (int i = 0; i < 2; ++i) {
        Program& p = programs[i];
        p.uid = i == 0 ? QStringLiteral("pa") : QStringLiteral("pb");
        p.token = QStringLiteral("r-") + p.uid;
        p.secrets.items["cloudUser"] = CloudUser{p.uid, "나", "google", std::nullopt}.json();
        p.secrets.items["cloudRefresh"] = p.token.toUtf8();
        p.way = std::make_unique<Between>(service);
        start(p);
    }
    Program& direct = programs[0];
    Program& behind = programs[1];

    QString cause;
    QStringList done;
    auto fail = [&](const QString& c, const QString& why) {
        if (!cause.isEmpty()) return;
        cause = c;
        done << QStringLiteral("FAILED: ") + why;
    };
    auto shown = [](const Program& p) {
        std::set<QString> out;
        if (p.room->members().count("g"))
            for (const Member& m : p.room->members().at("g")) out.insert(m.id);
        return out;
    };
    auto whole = [&](const Program& p) {
        return p.auth->signedIn() && !p.room->problem() && shown(p) == members;
    };
    // A minute for a refusal to be said again, and the trades around it at their pace.
    const double lapseBound = 120 + 15 + CloudAuth::kRefusalConfirm + 15 + 10;
    auto check = [&](Program& p) {
        const double now = sv::clock().elapsed();
        const std::set<QString> seated = shown(p);
        for (const QString& id : seated)
            if (!members.count(id)) fail("a stranger seated", p.uid + " seats " + id);
        if (p.whole && p.auth->signedIn() && seated != members)
            fail("members not kept", QStringLiteral("%1 shows %2 of %3 members")
                                         .arg(p.uid)
                                         .arg(seated.size())
                                         .arg(members.size()));
        if (whole(p)) p.whole = true;
        if (!p.auth->signedIn()) {
            const auto first = service.refusedAt.find(p.token);
            if (!p.revokedAt)
                fail(p.refusedOnce ? "one refusal signs out" : "signed out by what stands between",
                     p.uid + " signed out");
            else if (first == service.refusedAt.end() ||
                     now < first->second + CloudAuth::kRefusalConfirm)
                fail("one refusal signs out", p.uid + " signed out at the first refusal");
        } else if (p.revokedAt && now > *p.revokedAt + lapseBound) {
            fail("the service's refusal never signs out", p.uid + " still signed in");
        }
    };
    auto pass = [&](double seconds) {
        for (double t = 0; t < seconds && cause.isEmpty(); t += 5) {
            time.advance(std::min(5.0, seconds - t));
            for (Program& p : programs) check(p);
        }
    };
    auto wholeAgain = [&](Program& p, const QString& after) {
        const double began = sv::clock().elapsed();
        for (int i = 0; i <= 60 && cause.isEmpty(); ++i) {
            if (whole(p)) {
                betweenTally().wholeAgain.push_back(sv::clock().elapsed() - began);
                return;
            }
            time.advance(1);
            for (Program& q : programs) check(q);
        }
        fail("not whole again",
             QStringLiteral("%1 not whole a minute %2: %3, %4 members, signed in %5")
                 .arg(p.uid, after, p.room->problem().value_or("no problem"))
                 .arg(shown(p).size())
                 .arg(p.auth->signedIn()));
    };
    auto perMinute = [&](Program& p, const QString& after) {
        const int before = p.way->requests;
        pass(60);
        const int n = p.way->requests - before;
        betweenTally().perMinute.push_back(n);
        if (cause.isEmpty() && (n < 5 || n > 12))
            fail("requests a minute", QStringLiteral("%1 asked %2 times in the minute %3")
                                          .arg(p.uid)
                                          .arg(n)
                                          .arg(after));
    };
    // What the problem line says of each fault.
    auto said = [](Fault f, int status) -> QString {
        switch (f) {
            case Fault::tokenPage:
            case Fault::everyPage:
                return status == 401 ? QStringLiteral("네트워크 로그인이 필요할 수 있어요 (오류 401)")
                                     : QString::number(status) + u')';
            case Fault::redirect:
                return QStringLiteral("네트워크 로그인이 필요할 수 있어요 (다른 주소로 보낸 답 302)");
            case Fault::portal:
                return QStringLiteral("네트워크 로그인이 필요할 수 있어요 (웹 페이지 답)");
            case Fault::connectRefused:
                return QStringLiteral("서버와 연결하지 못했어요 (프록시 오류)");
            case Fault::proxyLogin:
                return QStringLiteral("프록시 로그인이 필요해요 (오류 407)");
            case Fault::proxyRequired:
                return QStringLiteral("서버와 연결하지 못했어요 (네트워크 오류)");
            case Fault::otherGroup:
                return QStringLiteral("서버 답을 읽지 못했어요 (형식이 다른 답)");
            case Fault::natDrop:
                return QStringLiteral("서버와 연결하지 못했어요 (응답 시간 초과)");
            case Fault::none:
                break;
        }
        return {};
    };

    pass(5);
    wholeAgain(direct, "after the start");
    wholeAgain(behind, "after the start");
    int signIns = 0;
    for (int step = 0; step < 24 && cause.isEmpty(); ++step) {
        const int event = stage.pick(100);
        if (event < 50) {
            const Fault f = Fault(1 + stage.pick(9));
            const int status = std::vector<int>{400, 401, 403, 502}[size_t(stage.pick(4))];
            const double lasts = 20 + stage.pick(220) + stage.fraction();
            const bool restart = stage.chance(0.3);
            done << QStringLiteral("%1: %2 %3 for %4 s%5")
                        .arg(step)
                        .arg(Between::kFaults[int(f)])
                        .arg(status)
                        .arg(lasts)
                        .arg(restart ? ", restarted in it" : "");
            behind.way->fault = f;
            behind.way->status = status;
            int spoiled = behind.way->spoiled;
            pass(lasts / 2);
            if (restart) {
                start(behind);
                spoiled = behind.way->spoiled;
            }
            pass(lasts / 2);
            // Once something answered in the service's place, the room says what.
            if (cause.isEmpty() && behind.way->spoiled > spoiled && !quietWording) {
                const QString expected = said(f, status);
                if (!behind.room->problem())
                    fail("what stands between not said", "no problem line");
                else if (!behind.room->problem()->contains(expected))
                    fail("what stands between not said",
                         QStringLiteral("\"%1\", not \"%2\"").arg(*behind.room->problem(), expected));
            }
            behind.way->fault = Fault::none;
            ++betweenTally().faults[Between::kFaults[int(f)]];
            wholeAgain(behind, QStringLiteral("after the fault"));
            perMinute(behind, QStringLiteral("after the fault"));
        } else if (event < 62) {
            Program& p = programs[stage.pick(2)];
            done << QStringLiteral("%1: %2 restarts").arg(step).arg(p.uid);
            ++betweenTally().faults["restart"];
            start(p);
            if (!p.auth->signedIn()) fail("signed out by a restart", p.uid + " signed out");
            wholeAgain(p, QStringLiteral("after the restart"));
            perMinute(p, QStringLiteral("after the restart"));
        } else if (event < 70) {
            done << QStringLiteral("%1: the service refuses pb's token once").arg(step);
            service.refuseOnce[behind.token] = 1;
            behind.refusedOnce = true;
            ++betweenTally().faults["the service out of step"];
            // Its next trade (within two minutes), the minute after it, and the trade after.
            pass(120 + 15 + CloudAuth::kRefusalConfirm + 30);
            wholeAgain(behind, QStringLiteral("after one refusal"));
            service.refuseOnce.erase(behind.token);
            service.refusedAt.erase(behind.token);
            behind.refusedOnce = false;
        } else if (event < 76) {
            done << QStringLiteral("%1: the service revokes pb's token").arg(step);
            service.revoked.insert(behind.token);
            behind.revokedAt = sv::clock().elapsed();
            ++betweenTally().faults["the service revokes"];
            while (cause.isEmpty() && behind.auth->signedIn()) pass(5);
            if (cause.isEmpty() && !behind.auth->lapsed())
                fail("the service's refusal never signs out", "signed out, not lapsed");
            // Lapsed across a restart; back through a new sign-in.
            start(behind);
            if (behind.auth->signedIn() || !behind.auth->lapsed())
                fail("a lapse forgotten by a restart", "signed in again at the restart");
            behind.token = QStringLiteral("r-pb-%1").arg(++signIns);
            behind.secrets.items["cloudRefresh"] = behind.token.toUtf8();
            behind.revokedAt.reset();
            start(behind);
            wholeAgain(behind, QStringLiteral("after signing in again"));
        } else if (event < 86) {
            done << QStringLiteral("%1: friends write").arg(step);
            for (const char* uid : {"u000", "u001", "u002"})
                if (stage.chance(0.5))
                    service.members[uid] = Writer{}.write(service.now(), MateState::focus, rng);
            pass(15);
        } else {
            const double by = 15 + stage.pick(120) + stage.fraction();
            done << QStringLiteral("%1: %2 s pass").arg(step).arg(by);
            pass(by);
        }
    }
    if (!cause.isEmpty()) {
        betweenTally().trace = done.join(" | ");
        for (Program& p : programs) p.room.reset();
    }
    return cause;
}

TEST_F(RoomSequences, WhatStandsBetweenNeverSignsOutOrEmptiesTheRoom) {
    const QByteArray one = qgetenv("SV_BETWEEN_SEED");
    const int count = qEnvironmentVariableIsSet("SV_BETWEEN_SEEDS")
                          ? qEnvironmentVariableIntValue("SV_BETWEEN_SEEDS")
                          : 40;
    const bool tally = qEnvironmentVariableIntValue("SV_BETWEEN_TALLY") != 0;
    const quint64 first = one.isEmpty() ? 1 : one.toULongLong();
    std::map<QString, int> causes;
    int failed = 0;
    for (quint64 seed = first; seed < first + quint64(one.isEmpty() ? count : 1); ++seed) {
        const QString cause = runBetween(seed);
        TearDown();
        if (cause.isEmpty()) continue;
        ++failed;
        ++causes[cause];
        if (!tally) {
            ADD_FAILURE() << "sequence " << seed << " failed (" << cause.toStdString()
                          << "): replay it with SV_BETWEEN_SEED=" << seed << "\n"
                          << betweenTally().trace.toStdString();
            return;
        }
    }
    const BetweenTally& t = betweenTally();
    std::vector<double> again = t.wholeAgain;
    std::sort(again.begin(), again.end());
    std::vector<int> minute = t.perMinute;
    std::sort(minute.begin(), minute.end());
    std::printf("%d of %d sequences failed\n", failed, one.isEmpty() ? count : 1);
    for (const auto& [c, n] : causes) std::printf("  %s: %d\n", qPrintable(c), n);
    std::printf("faults:");
    for (const auto& [f, n] : t.faults) std::printf(" %s %d;", qPrintable(f), n);
    if (!again.empty() && !minute.empty())
        std::printf("\nwhole again %.0f-%.0f s (median %.0f); %d-%d requests a minute (median %d)\n",
                    again.front(), again.back(), again[again.size() / 2], minute.front(),
                    minute.back(), minute[minute.size() / 2]);
    if (failed) ADD_FAILURE() << failed << " sequences failed";
}
