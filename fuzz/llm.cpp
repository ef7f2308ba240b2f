// Answers of the local language-model server: the model list, and a chat answer whose text
// goes into the consult's chat as the doctor's line. The same bytes also serve as the whole
// answer on the wire, read as the chat's exchange reads it.
#include "Support.h"
#include "consult/DoctorChat.h"
#include "consult/LanguageModel.h"
#include "platform/http/BoundedHttp.h"
#include "platform/llm/ChatClient.h"

namespace {

// Replies at once with what the server's answer holds.
class Answering final : public sv::LanguageModel {
public:
    explicit Answering(QByteArray answer) : answer_(std::move(answer)) {}
    bool configured() const override { return true; }
    bool available() const override { return true; }
    void respond(const QString&, const QString&,
                 std::function<void(sv::ModelReply)> done) override {
        done(sv::ModelReply{sv::platform::ChatClient::replyText(answer_)});
    }

private:
    QByteArray answer_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sv::fuzz::start();
    const QByteArray answer = sv::fuzz::bytes(data, size);
    sv::platform::ChatClient::firstModel(answer);
    Answering model(answer);
    sv::DoctorChat chat(sv::HabitReport(), &model);
    chat.setDraft(QStringLiteral("목이 아파요"));
    chat.ask();
    if (chat.thinking() || chat.messages().empty()) abort();

    // In two pieces, split where the first byte says, then the connection closing.
    using sv::platform::AnswerReader;
    AnswerReader reader;
    QByteArray body;
    const qsizetype cut = answer.isEmpty() ? 0 : quint8(answer[0]) % (answer.size() + 1);
    reader.feed(answer.left(cut), body);
    reader.feed(answer.mid(cut), body);
    reader.closed();
    if (reader.state() == AnswerReader::State::head ||
        reader.state() == AnswerReader::State::body || body.size() > answer.size())
        abort();
    if (reader.state() == AnswerReader::State::done)
        sv::platform::ChatClient::replyText(body);
    return 0;
}
