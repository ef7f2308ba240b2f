#pragma once
// One consult: the steps area → (side) → feeling → timing → result, the choices made, the rule
// answer, and the chat lines of free questions sent to the language model. Kept in memory only.
#include "consult/Consult.h"
#include "consult/Habits.h"
#include "consult/LanguageModel.h"

#include <QObject>
#include <QPointer>
#include <QUuid>
#include <optional>
#include <vector>

namespace sv {

class DoctorChat : public QObject {
    Q_OBJECT
public:
    enum class Step { area = 0, side = 1, feeling = 2, when = 3, result = 4 };

    struct Message {
        enum class Role { doctor, me };
        QUuid id;
        Role role = Role::doctor;
        QString text;
        Message(Role role, QString text)
            : id(QUuid::createUuid()), role(role), text(std::move(text)) {}
    };

    // The instruction text every question starts from.
    static const QString& prompt();
    static const QString& apology();
    // The line when no whole reply came within the model's time limit of `seconds`.
    static QString overTime(double seconds);

    // `model` may be null: then the chat is never offered and questions get no reply.
    explicit DoctorChat(HabitReport report, LanguageModel* model = nullptr,
                        QObject* parent = nullptr);

    Step step() const { return step_; }
    std::optional<Consult::Area> area() const { return area_; }
    std::optional<Consult::Side> side() const { return side_; }
    std::optional<Consult::Feeling> feeling() const { return feeling_; }
    std::optional<Consult::When> when() const { return when_; }
    const std::optional<Consult::Answer>& answer() const { return answer_; }
    const std::vector<Message>& messages() const { return messages_; }
    bool thinking() const { return thinking_; }
    const QString& draft() const { return draft_; }
    void setDraft(const QString& text);
    const HabitReport& report() const { return report_; }

    void update(HabitReport report);
    std::vector<Step> steps() const;
    QStringList trail() const;
    QString greeting() const;
    // The full instructions a question is sent with now.
    QString instructions() const;

    void restart();
    void choose(Consult::Area area);
    void choose(Consult::Side side);
    void choose(Consult::Feeling feeling);
    void choose(Consult::When when);
    void back();

    // The chat is offered: a model answers.
    bool canTalk() const;
    LanguageModel* model() const { return model_; }
    // Sends the draft as a question; the reply arrives later.
    void ask();

Q_SIGNALS:
    void changed();
    // The step changed (pages and progress animate on this).
    void stepChanged();

private:
    void go(Step step);
    void say(Message::Role role, const QString& text);

    Step step_ = Step::area;
    std::optional<Consult::Area> area_;
    std::optional<Consult::Side> side_;
    std::optional<Consult::Feeling> feeling_;
    std::optional<Consult::When> when_;
    std::optional<Consult::Answer> answer_;
    std::vector<Message> messages_;
    bool thinking_ = false;
    QString draft_;
    HabitReport report_;
    QPointer<LanguageModel> model_;
};

}  // namespace sv
