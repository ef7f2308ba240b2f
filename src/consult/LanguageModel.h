#pragma once
// The port to a language model that answers free questions about a consult. Each question is
// a new session: the instructions and the one question, no earlier lines.
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace sv {

// What became of one question.
struct ModelReply {
    std::optional<QString> text;  // the reply as it came; none on any failure
    // The model's time limit in seconds, when no whole reply came within it.
    std::optional<double> overTime = std::nullopt;
};

class LanguageModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~LanguageModel() override = default;

    // A model is set up at all; without one a question gets no reply.
    virtual bool configured() const = 0;
    // The model answers now, as far as is known; the chat is offered only then.
    virtual bool available() const = 0;
    // Asks again whether the model answers; availabilityChanged follows a change.
    virtual void refresh() {}
    // Sends one question. `done` runs once, later, on the main thread: the reply's text as it
    // came, or none on any failure (and the time limit, when that was passed).
    virtual void respond(const QString& instructions, const QString& question,
                         std::function<void(ModelReply)> done) = 0;

Q_SIGNALS:
    void availabilityChanged();
};

}  // namespace sv
