#include "platform/llm/ChatClient.h"

#include "platform/http/Http.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace sv::platform {

namespace {

// The body of a 2xx answer that arrived whole and within the cap, else none.
std::optional<QByteArray> body(const HttpReply& reply) {
    if (!reply.completed || reply.status < 200 || reply.status > 299) return std::nullopt;
    return reply.body;
}

std::optional<QJsonObject> object(const QByteArray& data) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

// Runs `fn` on the next turn of the event loop, unless `context` has gone.
void soon(QObject* context, std::function<void()> fn) {
    QTimer::singleShot(0, context, std::move(fn));
}

int milliseconds(double seconds) { return int(std::clamp(seconds * 1000, 1.0, 2e9)); }

}  // namespace

std::optional<QUrl> ChatClient::loopbackAddress(const QString& text, QString* why) {
    auto refuse = [why](const char* reason) -> std::optional<QUrl> {
        if (why) *why = QString::fromLatin1(reason);
        return std::nullopt;
    };
    QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return refuse("not an address");
    const QString scheme = url.scheme().toLower();
    if (scheme != "http" && scheme != "https") return refuse("not an http address");
    const QString host = url.host();
    if (host.compare("localhost", Qt::CaseInsensitive) == 0) {
        // Taken literally, so no name lookup can lead elsewhere.
        url.setHost(QStringLiteral("127.0.0.1"));
    } else {
        const QHostAddress address(host);
        if (address.isNull() || !address.isLoopback()) return refuse("not a loopback address");
    }
    url.setQuery(QString());
    url.setFragment(QString());
    url.setUserInfo(QString());
    QString path = url.path();
    while (path.endsWith('/')) path.chop(1);
    if (path.endsWith("/v1")) path.chop(3);
    url.setPath(path);
    return url;
}

std::optional<QUrl> ChatClient::addressFromEnvironment() {
    const QString text = qEnvironmentVariable(kAddressVariable);
    if (text.isEmpty()) return std::nullopt;
    QString why;
    auto url = loopbackAddress(text, &why);
    if (!url)
        qWarning(
            "consult: %s refused (%s); only a loopback address such as "
            "http://127.0.0.1:8080 is used",
            kAddressVariable, qPrintable(why));
    return url;
}

QString ChatClient::firstModel(const QByteArray& answer) {
    if (auto o = object(answer))
        for (const QJsonValue& v : o->value("data").toArray()) {
            const QString id = v.toObject().value("id").toString();
            if (!id.isEmpty()) return id;
        }
    return QString();
}

std::optional<QString> ChatClient::replyText(const QByteArray& answer) {
    const auto o = object(answer);
    if (!o) return std::nullopt;
    const QJsonValue content = o->value("choices")
                                   .toArray()
                                   .at(0)
                                   .toObject()
                                   .value("message")
                                   .toObject()
                                   .value("content");
    if (!content.isString()) return std::nullopt;
    return content.toString();
}

ChatClient::ChatClient(std::optional<QUrl> base, Options options, QObject* parent)
    : QObject(parent), base_(std::move(base)), options_(options) {}

ChatClient::~ChatClient() {
    // Replies still under way go without calling back into a client that is going.
    for (QNetworkReply* reply : net_.findChildren<QNetworkReply*>()) {
        QObject::disconnect(reply, &QNetworkReply::finished, nullptr, nullptr);
        delete reply;
    }
}

QUrl ChatClient::endpoint(const QString& path) const {
    QUrl url = *base_;
    url.setPath(url.path() + path);
    return url;
}

// One question under way: its callback, until it has run, and its request once sent.
struct ChatClient::Question {
    std::function<void(Reply)> done;
    bool sent = false;
    QPointer<QNetworkReply> reply;
    QTimer* limit = nullptr;

    void finish(Reply r) {
        if (!done) return;
        const auto call = std::exchange(done, nullptr);
        limit->stop();
        limit->deleteLater();
        call(std::move(r));
    }
};

namespace {
QNetworkRequest request(const QUrl& url, double timeout) {
    QNetworkRequest r(url);
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    r.setTransferTimeout(int(std::max(1.0, timeout * 1000)));
    askForEncodings(r);
    return r;
}
}  // namespace

void ChatClient::probe() {
    if (!base_ || probing_) return;
    probing_ = true;
    QNetworkReply* reply = net_.get(request(endpoint("/v1/models"), options_.listTimeout));
    listing_ = reply;
    // The list too ends at the limit, or a dripping one would hold every later question.
    auto over = std::make_shared<bool>(false);
    QTimer::singleShot(milliseconds(options_.answerLimit), reply, [reply, over] {
        if (reply->isFinished()) return;
        *over = true;
        reply->abort();
    });
    takeAnswer(reply, [this, over](const HttpReply& answer) {
        probing_ = false;
        const auto data = body(answer);
        listed(data ? firstModel(*data) : QString(), *over);
    });
}

void ChatClient::listed(const QString& model, bool overTime) {
    const bool was = available();
    model_ = model;
    if (was != available()) Q_EMIT availabilityChanged();
    std::vector<std::function<void(bool)>> run;
    run.swap(waiting_);
    for (auto& fn : run) fn(overTime);
}

void ChatClient::ask(const QString& instructions, const QString& question,
                     std::function<void(Reply)> done) {
    if (!done) return;
    if (!base_) {
        soon(this, [done] { done(Reply()); });
        return;
    }
    auto q = std::make_shared<Question>();
    q->done = std::move(done);
    // The whole question ends at the limit, whatever it waits for then, and what it waited for
    // is let go: its answer, or the model list (which began no later than the question, so it
    // has had the whole limit too; a next question then lists the models anew).
    q->limit = new QTimer(this);
    q->limit->setSingleShot(true);
    connect(q->limit, &QTimer::timeout, this, [this, q] {
        const QPointer<QNetworkReply> awaited = q->sent ? q->reply : listing_;
        q->finish(Reply{std::nullopt, true});
        if (awaited) awaited->abort();
    });
    q->limit->start(milliseconds(options_.answerLimit));
    if (available()) {
        send(instructions, question, q);
        return;
    }
    // Not known to answer yet: list the models first, then ask or give up.
    waiting_.push_back([this, instructions, question, q](bool overTime) {
        if (!q->done) return;
        if (available())
            send(instructions, question, q);
        else
            q->finish(Reply{std::nullopt, overTime});
    });
    probe();
}

void ChatClient::send(const QString& instructions, const QString& question,
                      const std::shared_ptr<Question>& q) {
    const QJsonObject payload{
        {"model", model_},
        {"stream", false},
        {"messages", QJsonArray{QJsonObject{{"role", "system"}, {"content", instructions}},
                                QJsonObject{{"role", "user"}, {"content", question}}}},
    };
    QNetworkRequest r = request(endpoint("/v1/chat/completions"), options_.replyTimeout);
    r.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = net_.post(r, QJsonDocument(payload).toJson(QJsonDocument::Compact));
    q->sent = true;
    q->reply = reply;
    takeAnswer(reply, [q](const HttpReply& answer) {
        const auto data = body(answer);
        q->finish(Reply{data ? replyText(*data) : std::nullopt});
    });
}

}  // namespace sv::platform
