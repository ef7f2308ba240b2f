#include "consult/DoctorChat.h"
#include "consult/ServerModel.h"
#include "platform/llm/ChatClient.h"

#include "entries.h"
#include "standin_server.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

namespace sv {
namespace {

using platform::ChatClient;
using test::StandInServer;
using Mode = StandInServer::Mode;

TEST(ChatClientAddress, OnlyLoopbackIsUsed) {
    struct Case {
        const char* text;
        const char* url;  // empty: refused
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://127.0.0.1:8080/v1/", "http://127.0.0.1:8080"},
        {"http://127.3.2.1:11434/", "http://127.3.2.1:11434"},
        {"http://[::1]:8080", "http://[::1]:8080"},
        {"http://localhost:11434", "http://127.0.0.1:11434"},
        {"https://LOCALHOST:8443/api?x=1#y", "https://127.0.0.1:8443/api"},
        {"http://user:pw@127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://192.168.1.5:8080", ""},
        {"http://10.0.0.1", ""},
        {"http://example.com", ""},
        {"http://localhost.example.com", ""},
        {"http://0.0.0.0:8080", ""},
        {"ftp://127.0.0.1", ""},
        {"127.0.0.1:8080", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = ChatClient::loopbackAddress(c.text);
        // A null and an empty QString compare equal, so a refused address matches the empty text
        // in the table.
        EXPECT_EQ(url ? url->toString() : QString(), QString(c.url));
    }
}

TEST(ChatClientAddress, EnvironmentAddressRefusedWithOneLine) {
    // The variable belongs to the whole process, so it is removed again before the test ends; a
    // variable that is not set gives no address either.
    qputenv(ChatClient::kAddressVariable, "http://192.168.0.2:8080");
    EXPECT_FALSE(ChatClient::addressFromEnvironment());
    qputenv(ChatClient::kAddressVariable, "http://127.0.0.1:9");
    EXPECT_EQ(ChatClient::addressFromEnvironment()->port(), 9);
    qunsetenv(ChatClient::kAddressVariable);
    EXPECT_FALSE(ChatClient::addressFromEnvironment());
}

class ServerTest : public ::testing::Test {
protected:
    // Declared before the model, whose initialiser needs the server's address, and for the same
    // reason destroyed after it.
    StandInServer server;
    // Limits in seconds, kept short so that the cases with a silent server end quickly.
    ChatClient::Options options{0.5, 1.0};
    ServerModel model{
        std::make_unique<ChatClient>(ChatClient::loopbackAddress(server.url()), options)};

    void becomeAvailable() {
        // The spy is in place before refresh() so that the signal cannot be missed. It waits for a
        // change, so the model has to be unavailable when this helper is called.
        QSignalSpy spy(&model, &LanguageModel::availabilityChanged);
        model.refresh();
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(spy.wait(60000));
        ASSERT_TRUE(model.available());
    }
    // Asks and waits until the answer has landed.
    void askAndWait(DoctorChat& chat, const QString& q) {
        chat.setDraft(q);
        chat.ask();
        // The minute is just an upper bound; the wait ends as soon as the chat stops thinking.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !chat.thinking(); }, 60000));
    }
};

TEST_F(ServerTest, ModelListDecidesAvailability) {
    // An address is enough to be configured, but being available takes a model list that has been
    // fetched.
    EXPECT_TRUE(model.configured());
    EXPECT_FALSE(model.available());
    becomeAvailable();
    EXPECT_EQ(server.requests.at(0).method, "GET");

    struct Case {
        const char* what;
        StandInServer::Answer answer;
    };
    // The first row carries a good list under status 500, which shows that the status alone is
    // enough to reject it.
    const Case broken[] = {
        {"error status", {Mode::reply, 500, R"({"data":[{"id":"tiny"}]})"}},
        {"no model", {Mode::reply, 200, R"({"data":[]})"}},
        {"garbage", {Mode::reply, 200, "<html>"}},
        {"closed", {Mode::close, 0, {}, 0}},
        {"too slow", {Mode::never, 0, {}, 0}},
    };
    for (const Case& c : broken) {
        SCOPED_TRACE(c.what);
        server.answers["/v1/models"] = c.answer;
        QSignalSpy spy(&model, &LanguageModel::availabilityChanged);
        model.refresh();
        ASSERT_TRUE(spy.wait(60000));
        EXPECT_FALSE(model.available());
        // Repairs the list and makes the model available again, so that the next broken answer has
        // a change to signal.
        server.answers["/v1/models"] = {Mode::reply, 200, R"({"data":[{"id":"tiny"}]})"};
        becomeAvailable();
    }
}

TEST_F(ServerTest, OneRequestPerQuestionWithInstructionsAndTheQuestionOnly) {
    becomeAvailable();
    server.answers["/v1/chat/completions"] = {Mode::reply, 200,
                                              StandInServer::chatReply(" 첫 답\n")};
    DoctorChat chat{HabitReport(), &model};
    EXPECT_TRUE(chat.canTalk());
    askAndWait(chat, "목이 아파요");
    askAndWait(chat, "또 물어요");
    ASSERT_EQ(chat.messages().size(), 4u);
    EXPECT_EQ(chat.messages()[1].text, " 첫 답\n");

    // The second question's request holds the instructions and that question alone; the first
    // question and its answer are not sent along.
    const auto& req = server.requests.back();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, "/v1/chat/completions");
    const QJsonObject body = req.json();
    // The test names no model, so this one was taken from the server's list.
    EXPECT_EQ(body.value("model").toString(), "tiny");
    EXPECT_FALSE(body.contains("temperature"));
    EXPECT_FALSE(body.contains("max_tokens"));
    const QJsonArray messages = body.value("messages").toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].toObject().value("role").toString(), "system");
    EXPECT_EQ(messages[0].toObject().value("content").toString(), chat.instructions());
    EXPECT_EQ(messages[1].toObject().value("role").toString(), "user");
    EXPECT_EQ(messages[1].toObject().value("content").toString(), "또 물어요");
}

TEST_F(ServerTest, FailuresEndInTheApologyLine) {
    becomeAvailable();
    // The first row has a usable reply under an error status, the fourth has a number where text
    // belongs, and a redirect counts as a failure too. A server that stays silent gives this
    // general apology, not the line that names a time limit.
    const StandInServer::Answer failures[] = {
        {Mode::reply, 500, StandInServer::chatReply("no")},
        {Mode::reply, 200, "not json"},
        {Mode::reply, 200, R"({"choices":[]})"},
        {Mode::reply, 200, R"({"choices":[{"message":{"content":7}}]})"},
        {Mode::reply, 302, "{}"},
        {Mode::close, 0, {}, 0},
        {Mode::never, 0, {}, 0},  // the reply time-out
    };
    DoctorChat chat{HabitReport(), &model};
    for (const auto& f : failures) {
        server.answers["/v1/chat/completions"] = f;
        askAndWait(chat, "질문");
        EXPECT_EQ(chat.messages().back().text, DoctorChat::apology());
    }
    // Every failure leaves the chat ready for the next question: seven rounds of one question and
    // one apology make fourteen messages.
    EXPECT_EQ(chat.messages().size(), 2 * std::size(failures));
}

TEST_F(ServerTest, SlowReplyAfterRestartIsStillAdded) {
    becomeAvailable();
    // The delay keeps the reply on its way while restart() empties the list.
    server.answers["/v1/chat/completions"] = {Mode::reply, 200, StandInServer::chatReply("늦은 답"),
                                              300};
    DoctorChat chat{HabitReport(), &model};
    chat.setDraft("질문");
    chat.ask();
    chat.restart();
    EXPECT_TRUE(chat.messages().empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chat.thinking(); }, 60000));
    ASSERT_EQ(chat.messages().size(), 1u);
    EXPECT_EQ(chat.messages()[0].text, "늦은 답");
}

TEST_F(ServerTest, AskingBeforeTheListFirstListsTheModels) {
    // No list has been fetched here, so the model is not yet available. The question still goes
    // through: the client asks for the list first and sends the question after it.
    server.answers["/v1/chat/completions"] = {Mode::reply, 200, StandInServer::chatReply("답")};
    DoctorChat chat{HabitReport(), &model};
    askAndWait(chat, "질문");
    EXPECT_EQ(chat.messages().back().text, "답");
    EXPECT_EQ(server.requests.at(0).path, "/v1/models");
}

// A server that drips its answer, a byte now and then, is never silent for the silence limit:
// the answer's whole time is bounded too, whether the list or the reply drips. The chat then
// says so and takes the next question.
TEST(ChatClientDrip, ADrippingAnswerEndsAtTheAnswerLimit) {
    // The text stops inside a header line, so the answer never gets as far as a body.
    const StandInServer::Answer drip{Mode::drip, 0, "HTTP/1.1 200 OK\r\nX-Slow: ", 20};
    const StandInServer::Answer list{Mode::reply, 200, R"({"data":[{"id":"tiny"}]})"};
    struct Case {
        const char* what;
        const char* path;
    } cases[] = {{"the reply drips", "/v1/chat/completions"}, {"the list drips", "/v1/models"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandInServer server;
        ChatClient::Options options;
        // Both silence limits are far above the answer limit, so only the two seconds can end the
        // wait.
        options.listTimeout = 10;   // silence never lasts that long here
        options.replyTimeout = 10;
        options.answerLimit = 2;
        ServerModel model{
            std::make_unique<ChatClient>(ChatClient::loopbackAddress(server.url()), options)};
        DoctorChat chat{HabitReport(), &model};
        // Just one path drips; the other keeps the server's usual answer. Either way the chat has
        // to name the same two seconds.
        server.answers[c.path] = drip;
        chat.setDraft("질문");
        chat.ask();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !chat.thinking(); }, 30000));
        EXPECT_EQ(chat.messages().back().text,
                  QStringLiteral("2초 안에 답을 만들지 못했어요. 잠시 뒤 다시 물어봐 주세요."));

        // Both paths are set because either may have been the dripping one. After a dripping list
        // the model name is still unknown, so the next question has to fetch the list again.
        server.answers["/v1/models"] = list;
        server.answers["/v1/chat/completions"] = {Mode::reply, 200,
                                                  StandInServer::chatReply("답")};
        chat.setDraft("다시 질문");
        chat.ask();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !chat.thinking(); }, 30000));
        EXPECT_EQ(chat.messages().back().text, "답");
    }
}

TEST(ChatClientLife, ClientGoneWhileWaitingCallsNothing) {
    StandInServer server;
    server.answers["/v1/models"] = {Mode::never, 0, {}, 0};
    auto client = std::make_unique<ChatClient>(ChatClient::loopbackAddress(server.url()));
    bool called = false;
    client->ask("i", "q", [&](ChatClient::Reply) { called = true; });
    // Gives the request time to leave, so that the client is destroyed with it still open. The
    // second wait gives a late callback the chance to show itself.
    QTest::qWait(50);
    client.reset();
    QTest::qWait(50);
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace sv
