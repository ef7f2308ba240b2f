/*
 * Backs the LanguageModel interface with a chat client, which must not be null, forwarding each
 * query and repacking its replies.
 */
#include "consult/ServerModel.h"

#include "platform/llm/ChatClient.h"

namespace sv {

ServerModel::ServerModel(std::unique_ptr<platform::ChatClient> client, QObject* parent)
    : LanguageModel(parent), client_(std::move(client)) {
    connect(client_.get(), &platform::ChatClient::availabilityChanged, this,
            &LanguageModel::availabilityChanged);
}

// Defined here because the header only forward-declares ChatClient, and unique_ptr needs the full
// type to delete it.
ServerModel::~ServerModel() = default;

bool ServerModel::configured() const { return client_->configured(); }
bool ServerModel::available() const { return client_->available(); }
void ServerModel::refresh() { client_->probe(); }

void ServerModel::respond(const QString& instructions, const QString& question,
                          std::function<void(ModelReply)> done) {
    // Read before asking, so an overtime reply reports the limit that applied to its question.
    const double limit = client_->answerLimit();
    client_->ask(
        instructions, question, [done = std::move(done), limit](platform::ChatClient::Reply r) {
            done(ModelReply{std::move(r.text), r.overTime ? std::optional(limit) : std::nullopt});
        });
}

}  // namespace sv
