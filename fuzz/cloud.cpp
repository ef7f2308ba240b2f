// Answers of the hosted services: the token service's JSON (first with the input as its
// answer, at 200 and as a refusal's 400 and 401: only its own refusal, said twice a minute apart,
// ends the account), what the room says of any answer in the services' place, then the document service's answers to a read, a listing and a query (each given
// the input), and every document read as the study rooms read it and drawn into their texts:
// what is kept of other people's text is clean and bounded, and an invitation stays one.
#include "Support.h"
#include "cloud/CloudAuth.h"
#include "cloud/Firestore.h"
#include "cloud/Records.h"
#include "rooms/Texts.h"

#include <QUrl>
#include <QUrlQuery>
#include <map>

namespace {

using namespace sv;
using namespace sv::cloud;

class Secrets final : public platform::SecretStore {
public:
    std::optional<QByteArray> read(const QString& a) override {
        const auto it = items.find(a);
        if (it == items.end()) return std::nullopt;
        return it->second;
    }
    bool write(const QString& a, const QByteArray& d) override {
        items[a] = d;
        return true;
    }
    void remove(const QString& a) override { items.erase(a); }
    std::map<QString, QByteArray> items{
        {QString::fromLatin1(Keychain::kUser),
         R"({"uid":"me","name":"나","provider":"google"})"},
        {QString::fromLatin1(Keychain::kRefresh), "refresh"}};
};

// Answers at once: the token service with `token`, a document request with `documents` the
// first time and with an empty page after (a listing stops there).
class Answers final : public platform::HttpClient {
public:
    void send(const platform::HttpRequest& r, const QObject*,
              std::function<void(const platform::HttpReply&)> done) override {
        const bool token = r.url.contains(QLatin1String("/v1/token"));
        QByteArray body = token ? this->token : QByteArrayLiteral("{}");
        if (!token && !documentsGiven) {
            body = documents;
            documentsGiven = true;
        }
        done(platform::HttpReply::answer(token ? tokenStatus : 200, body));
    }
    int tokenStatus = 200;
    QByteArray token;
    QByteArray documents;
    bool documentsGiven = false;
};

// Outside text as it is kept: no controls, no direction controls, at most eight units a
// character.
void clean(const QString& text, int characters) {
    if (text.size() > qsizetype(characters) * 8) abort();
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x061C || u == 0x200E || u == 0x200F ||
            u == 0x2028 || u == 0x2029 || (u >= 0x202A && u <= 0x202E) ||
            (u >= 0x2066 && u <= 0x2069))
            abort();
    }
}

// The invitation: three lines, and a link whose only field is the code, without a fragment.
void invitation(const StudyGroup& g) {
    if (!g.code.isEmpty() && !StudyGroup::isCode(g.code)) abort();
    const QStringList lines = rooms::inviteMessage(g).split(QLatin1Char('\n'));
    const QUrl link(g.inviteLink(), QUrl::StrictMode);
    const auto items = QUrlQuery(link).queryItems(QUrl::FullyDecoded);
    if (lines.size() != 3 || lines.last() != g.inviteLink() || !link.isValid() ||
        link.hasFragment() || items.size() != 1 ||
        items[0] != std::pair(QStringLiteral("code"), g.code))
        abort();
}

void read(const std::vector<Doc>& docs) {
    std::vector<Member> members;
    for (const Doc& d : docs) {
        const StudyGroup g = StudyGroup::fromDoc(d);
        g.codeText();
        invitation(g);
        clean(g.name, StudyGroup::kNameLength);
        clean(g.owner, kIdLength);
        if (g.members.size() > StudyGroup::kMaxMembers ||
            g.sessions.size() > size_t(StudyGroup::kMaxSessions))
            abort();
        for (const QString& uid : g.members) clean(uid, kIdLength);
        for (const GroupSession& s : g.sessions) {
            clean(s.id, kIdLength);
            clean(s.title, GroupSession::kTitleLength);
            s.running(fuzz::now());
            s.startOn(fuzz::now());
            rooms::sessionDetail(s);
        }
        if (auto s = GroupSession::fromFields(d.fields)) s->running(fuzz::now());
        const Member m = Member::read(d.id(), d.fields);
        clean(m.id, kIdLength);
        clean(m.name, CloudUser::kNameLength);
        clean(m.day, Member::kDayLength);
        clean(m.week, Member::kWeekLength);
        clean(m.place, Member::kPlaceLength);
        m.live();
        // A figure shown is one a member can have.
        if (const auto f = m.todayFocus(); f && *f > 24 * 60 + Member::kFigureSlack) abort();
        if (const auto w = m.weekFocusValue();
            w && *w > Member::kWeekMinutes + Member::kFigureSlack)
            abort();
        rooms::todayLine(m.todayFocus(), m.todayGood());
        rooms::seatCapsule(m, true);
        rooms::absent(m);
        members.push_back(m);
        for (auto it = d.fields.begin(); it != d.fields.end(); ++it) {
            dateOf(it.value());
            cloudInt(it.value());
            cloudDouble(it.value());
        }
    }
    for (bool week : {false, true})
        for (bool focus : {false, true})
            for (const rooms::Ranked& r : rooms::ranking(members, week, focus))
                rooms::rankValue(r.value, focus);
    rooms::board(rooms::seatOrder(members, QStringLiteral("me")));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::start();
    static const bool configured = [] {
        CloudConfig::install(CloudConfig::parse(R"({"apiKey":"k","project":"p",
            "loginPage":"http://127.0.0.1:9/login.html","tokenService":"http://127.0.0.1:9",
            "documentService":"http://127.0.0.1:9","invitePage":"http://127.0.0.1:9"})"));
        return CloudConfig::current().has_value();
    }();
    if (!configured) abort();
    const QByteArray input = fuzz::bytes(data, size);
    CloudUser::fromJson(input);
    for (const int status : {200, 400, 401}) {
        Secrets secrets;
        Answers http;
        http.token = input;
        http.tokenStatus = status;
        CloudAuth auth(secrets, http);
        const bool refusal = CloudAuth::refusesToken(status, input);
        // Asked twice a minute apart: signed out only where it was the service's refusal.
        for (int i = 0; i < 2; ++i) {
            auth.token([](Outcome<QString> o) {
                if (!o.succeeded()) o.failure->withReason();
            });
            fuzz::advance(CloudAuth::kRefusalConfirm);
        }
        fuzz::advance(-2 * CloudAuth::kRefusalConfirm);
        if (status != 200 && auth.signedIn() == refusal) abort();
    }
    ServiceError::of(input);
    for (const int status : {0, 200, 302, 400, 401, 403, 407, 429, 502, 511}) {
        const QString said = Failure(CloudError::http(status, input)).withReason();
        if (!said.endsWith(QLatin1Char(')'))) abort();
    }
    auto documents = [&](auto ask) {
        Secrets secrets;
        Answers http;
        http.token = R"({"id_token":"t","refresh_token":"refresh","expires_in":"3600"})";
        http.documents = input;
        CloudAuth auth(secrets, http);
        Firestore store(auth, http);
        ask(store);
    };
    documents([](Firestore& s) {
        s.get(QStringLiteral("groups/g1"), nullptr, [](Outcome<std::optional<Doc>> o) {
            if (o.succeeded() && *o.value) read({**o.value});
        });
    });
    documents([](Firestore& s) {
        ListLimits limits;
        limits.docBytes = Member::kMostBytes;
        s.list(
            QStringLiteral("groups/g1/members"), nullptr,
            [](Outcome<Listing> o) {
                if (o.succeeded()) read(o.value->docs);
            },
            limits);
    });
    documents([](Firestore& s) {
        s.whereContains(QStringLiteral("groups"), QStringLiteral("members"), QStringLiteral("me"),
                        nullptr, [](Outcome<Listing> o) {
                            if (o.succeeded()) read(o.value->docs);
                        });
    });
    return 0;
}
