#include "consult/ServerModel.h"

#include "platform/llm/ChatClient.h"

namespace sv {

static_assert(platform::ChatClient::Options{}.answerLimit == 5 * 60,
              "the chat's line for an answer over its time names five minutes");

ServerModel::ServerModel(std::unique_ptr<platform::ChatClient> client, QObject* parent)
    : LanguageModel(parent), client_(std::move(client)) {
    connect(client_.get(), &platform::ChatClient::availabilityChanged, this,
            &LanguageModel::availabilityChanged);
}

ServerModel::~ServerModel() = default;

bool ServerModel::configured() const { return client_->configured(); }
bool ServerModel::available() const { return client_->available(); }
void ServerModel::refresh() { client_->probe(); }

void ServerModel::respond(const QString& instructions, const QString& question,
                          std::function<void(ModelReply)> done) {
    client_->ask(instructions, question, [done = std::move(done)](platform::ChatClient::Reply r) {
        done(ModelReply{std::move(r.text), r.overTime});
    });
}

}  // namespace sv
