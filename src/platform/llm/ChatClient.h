#pragma once
// A client of the chat-completions HTTP interface that local model servers serve, limited to
// this machine: only a loopback address is used, no proxy, no redirect. Each question is one
// request with a system line and the question; the first model the server lists answers it.
// Requests go through the bounded exchange (BoundedHttp), not Qt's own HTTP.
#include "platform/http/BoundedHttp.h"

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sv::platform {

class ChatClient : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kAddressVariable = "SORVELIMAK_LLM_URL";

    struct Options {
        double listTimeout = 2.0;     // seconds the model list may stay silent
        double replyTimeout = 180.0;  // seconds a reply may stay silent
        // Seconds a question may take in all, the model list included, and the list alone: a
        // server that drips its answer is never silent for long. A server says nothing until
        // its whole answer is made, so the silence limit bounds its thinking; this is above it.
        double answerLimit = 300.0;
    };

    // What became of one question.
    struct Reply {
        std::optional<QString> text;  // as it came; none on any failure
        bool overTime = false;        // no whole answer within the answer limit
    };

    // The server's base address when `text` names a loopback http(s) address ("localhost"
    // becomes 127.0.0.1); otherwise none, with the reason in `why`.
    static std::optional<QUrl> loopbackAddress(const QString& text, QString* why = nullptr);
    // The address from the environment variable; none when unset or refused (one log line).
    static std::optional<QUrl> addressFromEnvironment();
    // The first model a model list names (empty when none), and the text of a chat answer
    // (none when it holds none): how the server's answers are read.
    static QString firstModel(const QByteArray& answer);
    static std::optional<QString> replyText(const QByteArray& answer);

    explicit ChatClient(std::optional<QUrl> base, Options options, QObject* parent = nullptr);
    explicit ChatClient(std::optional<QUrl> base, QObject* parent = nullptr)
        : ChatClient(std::move(base), Options(), parent) {}
    ~ChatClient() override;

    bool configured() const { return base_.has_value(); }
    // Seconds a question may take in all (Options::answerLimit).
    double answerLimit() const { return options_.answerLimit; }
    // The last model list answered in time and named a model.
    bool available() const { return !model_.isEmpty(); }
    const QString& modelName() const { return model_; }

    // Asks the server for its models; availabilityChanged follows a change.
    void probe();
    // One question in a new session. `done` runs once, later: the reply text as it came, or
    // none on any failure, error status, time-out or unreadable answer (over time when the
    // answer limit passed first).
    void ask(const QString& instructions, const QString& question,
             std::function<void(Reply)> done);

Q_SIGNALS:
    void availabilityChanged();

private:
    struct Question;
    QUrl endpoint(const QString& path) const;
    void send(const QString& instructions, const QString& question,
              const std::shared_ptr<Question>& q);
    // `overTime`: the list was cut off at the answer limit.
    void listed(const QString& model, bool overTime);

    std::optional<QUrl> base_;
    Options options_;
    BoundedHttp net_;
    QString model_;
    bool probing_ = false;
    QPointer<QNetworkReply> listing_;  // the model list under way
    // Questions waiting for the model list.
    std::vector<std::function<void(bool overTime)>> waiting_;
};

}  // namespace sv::platform
