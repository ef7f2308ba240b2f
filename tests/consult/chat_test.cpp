/*
 * Drives a consultation by hand: choices move it from the area step to a result, and typed
 * questions go to a fake model whose reply callback the test holds. Since the test fires that
 * callback itself, it can look at the conversation between question and answer, after a restart,
 * or after the conversation is gone. The step tests run without a model; the asking tests compare
 * what reached the fake with the messages the conversation kept.
 */
#include "consult/DoctorChat.h"
#include "consult/LanguageModel.h"

#include "entries.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

using namespace Consult;
using Step = DoctorChat::Step;
using Role = DoctorChat::Message::Role;

// A model that keeps each question's reply callback until the test answers it.
class FakeModel : public LanguageModel {
public:
    bool isConfigured = true, isAvailable = true;
    QString instructions, question;
    // Holds one callback at a time; a second respond() before reply() would replace the first, so
    // the tests lean on the chat asking one question at a time.
    std::function<void(ModelReply)> pending;
    int asked = 0;

    bool configured() const override { return isConfigured; }
    bool available() const override { return isAvailable; }
    void respond(const QString& i, const QString& q,
                 std::function<void(ModelReply)> done) override {
        instructions = i, question = q, pending = std::move(done), ++asked;
    }
    void reply(std::optional<QString> text, std::optional<double> overTime = std::nullopt) {
        // The member is emptied before the callback runs, so a callback that asks again could
        // store a new one without losing it. With nothing pending this calls an empty
        // std::function, which throws.
        std::exchange(pending, nullptr)(ModelReply{std::move(text), overTime});
    }
};

// Built directly rather than from history entries, so the habit is there without passing the
// measuring thresholds.
HabitReport forwardReport() {
    Habit h;
    h.id = "forward";
    h.title = "거북목 습관";
    HabitReport r;
    r.habits = {h};
    r.samples = 12;
    return r;
}

TEST(DoctorChatSteps, PathBackAndTrail) {
    DoctorChat chat{HabitReport()};
    EXPECT_EQ(chat.step(), Step::area);
    EXPECT_EQ(chat.steps(), (std::vector<Step>{Step::area, Step::side, Step::feeling, Step::when}));
    EXPECT_TRUE(chat.trail().isEmpty());
    EXPECT_EQ(chat.greeting(), "어디가 불편하세요?");
    // Going back from the first step changes nothing.
    chat.back();
    EXPECT_EQ(chat.step(), Step::area);

    // The head has no side to ask about, so the side step drops out of steps() and the path goes
    // straight to the feeling.
    chat.choose(Area::head);
    EXPECT_EQ(chat.step(), Step::feeling);
    EXPECT_EQ(chat.steps(), (std::vector<Step>{Step::area, Step::feeling, Step::when}));
    chat.back();
    EXPECT_EQ(chat.step(), Step::area);
    EXPECT_EQ(chat.area(), Area::head);  // back keeps the choice

    chat.choose(Area::neckSide);
    EXPECT_EQ(chat.step(), Step::side);
    chat.choose(Side::left);
    // A new area drops the side picked for the old one: left belonged to the neck, and the eyes
    // have no side.
    chat.choose(Area::eyes);
    EXPECT_FALSE(chat.side());
    EXPECT_EQ(chat.step(), Step::feeling);

    chat.choose(When::sitting);  // no feeling yet: nothing at all
    EXPECT_FALSE(chat.when());
    EXPECT_EQ(chat.step(), Step::feeling);

    chat.choose(Area::neckSide);
    chat.choose(Side::right);
    chat.back();
    EXPECT_EQ(chat.step(), Step::side);
    chat.choose(Side::right);
    chat.choose(Feeling::stiff);
    chat.choose(When::sitting);
    EXPECT_EQ(chat.step(), Step::result);
    EXPECT_EQ(chat.trail(),
              QStringList({"목 옆·어깨 위", "오른쪽", "뻐근하고 뭉쳐요", "오래 앉아 있을 때"}));
    ASSERT_TRUE(chat.answer());
    // back() has no effect once the result is reached; restart() below is what leaves it.
    chat.back();
    EXPECT_EQ(chat.step(), Step::result);

    chat.restart();
    EXPECT_EQ(chat.step(), Step::area);
    EXPECT_TRUE(chat.trail().isEmpty());
    EXPECT_FALSE(chat.answer());
}

TEST(DoctorChatSteps, GreetingAndUpdate) {
    DoctorChat chat{forwardReport()};
    EXPECT_EQ(chat.greeting(), "기록을 보니 거북목 습관이 있어요.\n오늘은 어디가 불편하세요?");
    chat.choose(Area::neckBack);
    chat.choose(Feeling::stiff);
    chat.choose(When::morning);
    // A copy, so that the comparison after update() is against the old value and not against the
    // chat's own current answer.
    const Answer before = *chat.answer();
    EXPECT_EQ(before.causes.size(), 2);
    // A new report leaves the finished answer alone. It counts from the next choice on: picking
    // the timing again rebuilds the answer, and the causes go from two to one because the forward
    // habit is gone.
    chat.update(HabitReport());
    EXPECT_EQ(*chat.answer(), before);
    chat.choose(When::morning);
    EXPECT_EQ(chat.answer()->causes.size(), 1);
}

TEST(DoctorChatAsk, PromptIsByteExact) {
    // Counted in UTF-8 bytes, where a Hangul syllable takes three, so adding or dropping even one
    // space fails here.
    EXPECT_EQ(DoctorChat::prompt().toUtf8().size(), 485);
    EXPECT_EQ(DoctorChat::prompt().count('\n'), 3);
    // The report summary is appended straight after this ending, so the prompt has to close with
    // the colon and the space.
    EXPECT_TRUE(DoctorChat::prompt().endsWith("사용자 기록: "));
}

TEST(DoctorChatAsk, InstructionsQuestionAndReply) {
    FakeModel model;
    HabitReport r;
    r.samples = 35;
    DoctorChat chat{r, &model};
    // A draft of nothing but white space is not a question: no message is added and the model is
    // not asked.
    chat.setDraft("  ");
    chat.ask();
    EXPECT_TRUE(chat.messages().empty());
    EXPECT_EQ(model.asked, 0);

    chat.setDraft("\n 왜 그래요?\t\n");
    chat.ask();
    // No choice has been made yet, so the trail part is empty and the text stops right after the
    // last colon and space.
    EXPECT_EQ(model.instructions,
              DoctorChat::prompt() +
                  "최근 7일 확인 35회, 뚜렷한 자세 습관은 아직 없음.\n방금 상담한 내용: ");
    // Choices still work while a reply is pending. instructions() is built from the current
    // choices, so it now ends with the trail joined by commas, while the question already sent
    // stays as it was.
    chat.choose(Area::neckSide);
    chat.choose(Side::right);
    chat.choose(Feeling::stiff);
    chat.choose(When::sitting);
    EXPECT_TRUE(chat.instructions().endsWith(
        "최근 7일 확인 35회, 뚜렷한 자세 습관은 아직 없음.\n방금 상담한 내용: 목 옆·어깨 위, "
        "오른쪽, 뻐근하고 뭉쳐요, 오래 앉아 있을 때"));
    EXPECT_EQ(model.question, "왜 그래요?");
    EXPECT_TRUE(chat.draft().isEmpty());
    EXPECT_TRUE(chat.thinking());
    ASSERT_EQ(chat.messages().size(), 1u);
    EXPECT_EQ(chat.messages()[0].role, Role::me);
    EXPECT_EQ(chat.messages()[0].text, "왜 그래요?");

    // One question at a time: a second one waits in the draft.
    chat.setDraft("또?");
    chat.ask();
    EXPECT_EQ(model.asked, 1);
    EXPECT_EQ(chat.draft(), "또?");

    // The question was trimmed, but the reply is kept exactly as it came, spaces and line break
    // included.
    model.reply(QString(" 답이에요 \n"));
    EXPECT_FALSE(chat.thinking());
    ASSERT_EQ(chat.messages().size(), 2u);
    EXPECT_EQ(chat.messages()[1].role, Role::doctor);
    EXPECT_EQ(chat.messages()[1].text, " 답이에요 \n");
    EXPECT_NE(chat.messages()[0].id, chat.messages()[1].id);

    // Sends the draft that had to wait. No text and no time limit in the reply gives the general
    // apology.
    chat.ask();
    model.reply(std::nullopt);
    EXPECT_EQ(chat.messages().back().text, DoctorChat::apology());

    // Past the model's time limit: the line names the limit the model was given.
    const struct {
        double limit;
        const char* line;
    } overTime[]{{300, "5분 안에 답을 만들지 못했어요. 잠시 뒤 다시 물어봐 주세요."},
                 {2, "2초 안에 답을 만들지 못했어요. 잠시 뒤 다시 물어봐 주세요."},
                 {5400, "1시간 30분 안에 답을 만들지 못했어요. 잠시 뒤 다시 물어봐 주세요."}};
    // Seconds are worded in the larger units that fit: 300 becomes 5 minutes, 2 stays 2 seconds,
    // and 5400 = 3600 + 1800 becomes 1 hour 30 minutes.
    for (const auto& c : overTime) {
        chat.setDraft("늦어요?");
        chat.ask();
        model.reply(std::nullopt, c.limit);
        EXPECT_EQ(chat.messages().back().text, QString::fromUtf8(c.line)) << c.limit;
    }
}

// restart() empties the list but does not cancel the question. The chat keeps thinking until the
// reply comes, and the reply then stands in the new list without its question.
TEST(DoctorChatAsk, ReplyAfterRestartLandsInTheEmptiedList) {
    FakeModel model;
    DoctorChat chat{HabitReport(), &model};
    chat.setDraft("질문");
    chat.ask();
    chat.restart();
    EXPECT_TRUE(chat.messages().empty());
    EXPECT_TRUE(chat.thinking());
    model.reply(QString("늦은 답"));
    ASSERT_EQ(chat.messages().size(), 1u);
    EXPECT_EQ(chat.messages()[0].text, "늦은 답");
    EXPECT_FALSE(chat.thinking());
}

TEST(DoctorChatAsk, NoModelOrUnconfiguredGivesTheLineButNoReply) {
    FakeModel model;
    model.isConfigured = false;
    // No model and an unconfigured one behave alike: the question is listed and the draft cleared,
    // but nothing is asked and nothing is waited for.
    for (LanguageModel* m :
         {static_cast<LanguageModel*>(nullptr), static_cast<LanguageModel*>(&model)}) {
        DoctorChat chat{HabitReport(), m};
        EXPECT_FALSE(chat.canTalk());
        chat.setDraft("질문");
        chat.ask();
        EXPECT_EQ(chat.messages().size(), 1u);
        EXPECT_FALSE(chat.thinking());
        EXPECT_TRUE(chat.draft().isEmpty());
    }
    EXPECT_EQ(model.asked, 0);
    model.isConfigured = true;
    model.isAvailable = false;
    // canTalk() looks at the model on each call, so the same chat changes its answer when
    // availability does.
    DoctorChat chat{HabitReport(), &model};
    EXPECT_FALSE(chat.canTalk());
    model.isAvailable = true;
    EXPECT_TRUE(chat.canTalk());
}

TEST(DoctorChatAsk, ReplyToADeadConversationIsDropped) {
    FakeModel model;
    auto chat = std::make_unique<DoctorChat>(HabitReport(), &model);
    chat->setDraft("질문");
    chat->ask();
    // The fake still holds the callback after this, so the callback itself has to find out that
    // its conversation is gone.
    chat.reset();
    model.reply(QString("답"));  // must not touch the gone conversation
    SUCCEED();
}

}  // namespace
}  // namespace sv
