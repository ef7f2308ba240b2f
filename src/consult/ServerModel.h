#pragma once
// The language model behind a local chat-completions server on this machine.
#include "consult/LanguageModel.h"

#include <QUrl>
#include <memory>
#include <optional>

namespace sv {

namespace platform {
class ChatClient;
}

class ServerModel : public LanguageModel {
    Q_OBJECT
public:
    // `client` may have no address: then nothing is configured.
    explicit ServerModel(std::unique_ptr<platform::ChatClient> client, QObject* parent = nullptr);
    ~ServerModel() override;

    bool configured() const override;
    bool available() const override;
    void refresh() override;
    void respond(const QString& instructions, const QString& question,
                 std::function<void(ModelReply)> done) override;

private:
    std::unique_ptr<platform::ChatClient> client_;
};

}  // namespace sv
