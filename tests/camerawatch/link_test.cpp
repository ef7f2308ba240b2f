// The link: answers matched to requests in order, pushes kept apart, the end of the child.
#include "camerawatch/LogLink.h"
#include "support/ManualTime.h"
#include "support/Paths.h"
#include "support/StalledMount.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <iostream>
#include <utility>

using namespace Qt::StringLiterals;

namespace sv {
namespace {

// A link whose child is played by the test: it reads the requests and feeds the answers.
struct LinkRig {
    LinkRig() {
        int in[2], out[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in);
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out);
        childIn = in[1];
        close(out[1]);
        link = std::make_unique<LogLink>(in[0], out[0]);
    }
    ~LinkRig() { close(childIn); }
    QByteArray requests() {
        char buf[4096];
        const ssize_t n = recv(childIn, buf, sizeof buf, MSG_DONTWAIT);
        return n > 0 ? QByteArray(buf, int(n)) : QByteArray();
    }
    int childIn = -1;
    std::unique_ptr<LogLink> link;
};

const QByteArray recordA =
    R"({"client":false,"time":1,"key":"a","identifier":"x","path":"/p","pid":1,"preflight":false})";
const QByteArray recordB =
    R"({"client":true,"time":2,"key":"b","identifier":"y","path":"/q","pid":2,"preflight":false})";

TEST(LogLink, AnswersGoToRequestsInOrderWithPushesBetween) {
    test::VirtualTime time(1.8e9);
    LinkRig rig;
    std::vector<QString> log;
    rig.link->onIndicator = [&](const IndicatorUpdate& u) {
        log.push_back("push " + QString::number(u.cams.size()));
    };
    rig.link->query(1, 2, false, [&](QList<CameraRecord> r) {
        log.push_back("Q " + QString::number(r.size()));
    });
    rig.link->indicator(1700000000.5, 1700000001, [&](std::optional<IndicatorUpdate> u) {
        log.push_back(u ? "I " + QString::number(u->cams.size()) : QString("I none"));
    });
    rig.link->stream(true);
    rig.link->query(3, 4, true, [&](QList<CameraRecord> r) {
        log.push_back("C " + QString::number(r.size()));
    });
    EXPECT_EQ(rig.requests(), "Q 1 2\nI 1700000000.5 1700000001\nS 1\nC 3 4\n");

    // Split anywhere, with a bad record, a bad push and a good push inside the first answer.
    const QByteArray stream =
        recordA + "\nnot json\n@{\"cams\":[]}\n@{\"time\":1.8e9,\"cams\":[]}\n" + recordA +
        "\n.\n{\"time\":1700000000.7,\"cams\":[]}\n{\"time\":1700000000.8,\"cams\":[{\"name\":"
        "\"n\",\"id\":\"i\"}]}\n.\n.\n" +
        recordB + "\r\n" + recordA + "\n.\n";
    for (qsizetype i = 0; i < stream.size(); i += 7) rig.link->receive(stream.mid(i, 7));
    // A carriage return is white space to JSON: the record before it still reads.
    EXPECT_EQ(log, (std::vector<QString>{"push 0", "Q 2", "I 1", "C 2"}));
    EXPECT_TRUE(rig.link->available());
}

TEST(LogLink, TheChildsEndCompletesEveryWaitingRequestEmpty) {
    LinkRig rig;
    std::vector<QString> log;
    rig.link->query(1, 2, false, [&](QList<CameraRecord> r) {
        log.push_back("1:" + QString::number(r.size()));
    });
    rig.link->indicator(
        1, 2, [&](std::optional<IndicatorUpdate> u) { log.push_back(u ? "2:some" : "2:none"); });
    rig.link->query(1, 2, true, [&](QList<CameraRecord> r) {
        log.push_back("3:" + QString::number(r.size()));
    });
    rig.link->receive(recordA + "\n");  // half an answer
    rig.link->receive({});
    EXPECT_EQ(log, (std::vector<QString>{"1:0", "2:none", "3:0"}));
    EXPECT_FALSE(rig.link->available());
    rig.requests();

    // Once ended, requests complete at once and nothing is written.
    bool done = false;
    rig.link->query(1, 2, false, [&](QList<CameraRecord> r) { done = r.isEmpty(); });
    EXPECT_TRUE(done);
    rig.link->stream(true);
    EXPECT_EQ(rig.requests(), "");
}

// The ends a link keeps of a helper that is gone: both far ends already closed.
std::pair<int, int> endsOfAGoneChild() {
    int in[2], out[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in);
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out);
    close(in[1]);
    close(out[1]);
    return {in[0], out[0]};
}

TEST(LogLink, AWriteToAGoneChildEndsTheLink) {
    const auto [in, out] = endsOfAGoneChild();
    LogLink link(in, out);
    int calls = 0;
    link.query(1, 2, false, [&](QList<CameraRecord>) { ++calls; });  // no SIGPIPE, just the end
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(link.available());
}

TEST(LogLink, TheEndOfTheOutputIsNoLongerWatchedAfterAWriteFoundTheChildGone) {
    const auto [in, out] = endsOfAGoneChild();
    LogLink link(in, out);
    link.attach();
    link.query(1, 2, false, nullptr);
    ASSERT_FALSE(link.available());
    QCoreApplication::processEvents();
    auto* reader = link.findChild<QSocketNotifier*>();
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->isEnabled());  // else every turn of the loop reads the end again
}

// The helper sends nothing on the bus: it names a portal caller ("?" and its unique name) and
// the link asks the bus for the caller's process and tells the helper ("P name pid"). Every
// question is answered: only names the bus gives are asked about, a few at a time, and any
// other name hears at once that none is known; what cannot be named back is dropped.
TEST(LogLink, AnswersEveryQuestionOfTheHelper) {
    LinkRig rig;
    std::vector<std::pair<QString, std::function<void(long long)>>> asked;
    rig.link->peerPid = [&](const QString& sender, QObject*, std::function<void(long long)> done) {
        asked.emplace_back(sender, std::move(done));
    };
    rig.link->receive("?:1.42\n?org.example.Name\n?:1.42 P :1.1 5\n?\n?:1.\n?:1.\xc3\xa9\n");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, ":1.42");
    EXPECT_EQ(rig.requests(), "P org.example.Name 0\nP :1. 0\n");
    asked[0].second(4242);
    EXPECT_EQ(rig.requests(), "P :1.42 4242\n");
    // Not a record of the answer being read: the next answer holds its own records only.
    std::optional<int> records;
    rig.link->query(1, 2, false, [&](QList<CameraRecord> r) { records = int(r.size()); });
    rig.requests();
    rig.link->receive(".\n.\n.\n" + recordA + "\n.\n");
    EXPECT_EQ(records, 1);

    asked.clear();
    QByteArray many;
    for (int i = 0; i < 20; ++i) many += "?:1." + QByteArray::number(100 + i) + '\n';
    rig.link->receive(many);
    EXPECT_EQ(asked.size(), 16u);
    EXPECT_EQ(rig.requests(), "P :1.116 0\nP :1.117 0\nP :1.118 0\nP :1.119 0\n");
    asked[0].second(0);  // the caller had gone
    EXPECT_EQ(rig.requests(), "P :1.100 0\n");
    rig.link->receive("?:1.200\n");
    EXPECT_EQ(asked.size(), 17u);
}

// What the link keeps of the helper's output is bounded, and nothing it writes to the helper
// waits: past a bound the helper is cut off, every waiting request completes with nothing and
// nothing more is taken or written.
TEST(LogLink, AHelperPastABoundIsCutOff) {
    struct Case {
        const char* name;
        std::function<void(LinkRig&)> flood;
    };
    const Case cases[] = {
        {"a line that does not end",
         [](LinkRig& r) {
             const QByteArray chunk(16384, 'x');
             for (int i = 0; i < 100 && r.link->available(); ++i) r.link->receive(chunk);
         }},
        {"an answer that does not end",
         [](LinkRig& r) {
             QByteArray chunk;
             while (chunk.size() < 16384) chunk += "{}\n";
             for (int i = 0; i < 100 && r.link->available(); ++i) r.link->receive(chunk);
         }},
        {"a long answer",
         [](LinkRig& r) {
             const QByteArray line = '{' + QByteArray(60000, ' ') + "}\n";
             for (int i = 0; i < 200 && r.link->available(); ++i) r.link->receive(line);
         }},
        {"questions, and requests not read",
         [](LinkRig& r) {
             for (int i = 0; i < 5000 && r.link->available(); ++i)
                 r.link->receive("?:1." + QByteArray::number(i) + "\n");
         }},
        {"answers it was never sent",
         [](LinkRig& r) {
             // It reads nothing and ends each answer itself: once the socket is full the
             // answers wait in the queue, and an answer ended before it was sent is a fault.
             const QByteArray ask = '?' + QByteArray(240, 'n') + "\n.\n";
             for (int i = 0; i < 20000 && r.link->available(); ++i) {
                 r.link->receive(ask);
                 ASSERT_LE(r.link->queued(), LogLink::kQueuedBytes);
             }
         }},
        {"an answer to no request",
         [](LinkRig& r) {
             r.requests();
             r.link->receive(".\n.\n");
         }},
        {"more lines in a minute than a helper writes",
         [](LinkRig& r) {
             QByteArray pushes;
             for (int i = 0; i < 1000; ++i) pushes += "@{}\n";
             for (int i = 0; i <= LogLink::kMinuteLines / 1000 && r.link->available(); ++i)
                 r.link->receive(pushes);
         }},
        {"more of its log in a minute than a helper writes",
         [](LinkRig& r) {
             QByteArray lines;
             for (int i = 0; i < 100; ++i) lines += "said\n";
             for (int i = 0; i < 20 && r.link->available(); ++i) r.link->receiveLog(lines);
         }},
        {"requests read but not answered",
         [](LinkRig& r) {
             for (int i = 0; i < 5000 && r.link->available(); ++i) {
                 r.link->stream(i % 2);
                 r.requests();
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkRig rig;
        rig.link->peerPid = [](const QString&, QObject*, std::function<void(long long)>) {};
        int completed = 0;
        rig.link->query(1, 2, false, [&](QList<CameraRecord> r) { completed += r.isEmpty(); });
        c.flood(rig);
        EXPECT_FALSE(rig.link->available());
        EXPECT_EQ(completed, 1);
        EXPECT_EQ(rig.link->queued(), 0);
        while (!rig.requests().isEmpty()) {
        }
        rig.link->stream(true);
        rig.link->receive("?:1.1\n");
        EXPECT_EQ(rig.requests(), "");
    }
}

// Pushes are taken only while the stream is on, and of a burst only the last is handed on:
// before the answer that follows it, or once what was read is through.
TEST(LogLink, PushesCountWhileTheStreamIsOnTheLastOfABurst) {
    LinkRig rig;
    QStringList pushed;
    rig.link->onIndicator = [&](const IndicatorUpdate& u) {
        pushed << (u.cams.isEmpty() ? QString("none") : u.cams[0].name);
    };
    const auto push = [](const char* name) {
        return R"(@{"time":)" + QByteArray::number(clock().now(), 'f', 3) +
               R"(,"cams":[{"name":")" + QByteArray(name) +
               R"(","id":"/x"}]})"
               "\n";
    };
    rig.link->receive(push("unasked"));
    EXPECT_TRUE(pushed.isEmpty());
    rig.link->stream(true);
    rig.link->receive(".\n" + push("a") + push("b") + push("c"));
    EXPECT_EQ(pushed, QStringList{"c"});
    std::optional<int> records;
    rig.link->query(1, 2, false, [&](QList<CameraRecord> r) {
        pushed << "answer";
        records = int(r.size());
    });
    rig.requests();
    rig.link->receive(push("d") + recordA + "\n" + push("e") + ".\n" + push("f"));
    EXPECT_EQ(pushed, (QStringList{"c", "e", "answer", "f"}));
    EXPECT_EQ(records, 1);
    rig.link->stream(false);
    rig.link->receive(".\n" + push("g"));
    EXPECT_EQ(pushed.size(), 4);
    EXPECT_TRUE(rig.link->available());
}

// The helper's log reaches ours a few lines a minute, as plain text, each line cut to its
// length; the lines left out are counted once the minute is over.
TEST(LogLink, TheHelpersLogIsForwardedAFewLinesAMinute) {
    test::VirtualTime time;
    static QStringList said;
    said.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& m) { said << m; });
    LinkRig rig;
    // Controls of both sets, a direction override and a line separator are replaced; a
    // line that reads as one of the link's own is marked as the helper's.
    rig.link->receiveLog(
        "camera-log helper: call 41 refused\nqt_safe_poll: \x1b[2Jgone\n"
        "\xc2\x9b" "31m \xe2\x80\xae" "txt.exe\tok\xe2\x80\xa8\xed\xa0\x80 \xea\xb0\x80\n"
        "cut off, it wrote nothing\n");
    rig.link->receiveLog(QByteArray(100000, 'y'));
    rig.link->receiveLog("\nthe ");
    rig.link->receiveLog("end\n");
    QByteArray flood;
    for (int i = 0; i < 100; ++i) flood += "qt_safe_poll: Operation not permitted\n";
    rig.link->receiveLog(flood);
    qInstallMessageHandler(previous);
    ASSERT_EQ(said.size(), LogLink::kLogLines);
    EXPECT_EQ(said[0], "camera-log helper says: call 41 refused");
    EXPECT_EQ(said[1], "camera-log helper says: qt_safe_poll: ?[2Jgone");
    EXPECT_EQ(said[2], u"camera-log helper says: ?31m ?txt.exe?ok?\ufffd\ufffd\ufffd \uac00"_s);
    EXPECT_EQ(said[3], "camera-log helper says: cut off, it wrote nothing");
    EXPECT_EQ(said[4], "camera-log helper says: " + QString(300, 'y') + "...");
    EXPECT_EQ(said[5], "camera-log helper says: the end");
    said.clear();
    qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& m) { said << m; });
    time.advance(LogLink::kMinute);
    rig.link->receiveLog("later\n");
    qInstallMessageHandler(previous);
    EXPECT_EQ(said, (QStringList{"camera-log helper: 56 more lines of its log not shown",
                                 "camera-log helper says: later"}));
}

// Facts out of range are set aside as they enter; the count is said at once, then at most once
// a minute.
TEST(LogLink, FactsOutOfRangeAreSetAsideAndSaidOnceAMinute) {
    test::VirtualTime time(1.8e9);
    static QStringList said;
    said.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& m) { said << m; });
    LinkRig rig;
    const double now = time.clock.now();
    const auto line = [](double t, qint64 pid, const QString& path) {
        CameraRecord r{false, t, "k", "id", path, pid, std::nullopt, false, std::nullopt};
        return jsonLine(*r.toJson()) + '\n';
    };
    const QByteArray answer = line(now - 10, 7, "/usr/bin/ok") + line(7226582400.0, 7, "/x") +
                              line(now - 10, -1, "/x") + line(now - 10, 7, QString(60000, 'p')) +
                              ".\n";
    std::vector<qsizetype> got;
    for (int i = 0; i < 3; ++i) {
        rig.link->query(now - 60, now, false,
                        [&](QList<CameraRecord> r) { got.push_back(r.size()); });
        rig.link->receive(answer);
    }
    EXPECT_EQ(got, (std::vector<qsizetype>{1, 1, 1}));
    EXPECT_EQ(rig.link->setAside(), 9);
    EXPECT_EQ(said, QStringList{"camera-log helper: 3 facts set aside: a field out of range (a "
                                "length, a time, a process id)"});
    time.advance(LogLink::kMinute);
    qInstallMessageHandler(previous);
    ASSERT_EQ(said.size(), 2);
    EXPECT_TRUE(said[1].startsWith("camera-log helper: 6 facts set aside")) << qPrintable(said[1]);
    EXPECT_TRUE(rig.link->available());
}

// A helper that writes a byte at a time wakes the link once a rest, not once a byte, on either
// channel, and its wakes count in the minute's budget.
TEST(LogLink, ADripWakesTheLinkOnceARest) {
    for (const bool onLog : {false, true}) {
        SCOPED_TRACE(onLog ? "its log" : "its output");
        test::VirtualTime time(1.8e9);
        int in[2], out[2], log[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in);
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out);
        ASSERT_EQ(pipe2(log, O_CLOEXEC), 0);
        LogLink link(in[0], out[0], nullptr, log[0]);
        link.attach();
        const int drip = onLog ? log[1] : out[1];
        QSocketNotifier* reader = nullptr;
        for (auto* n : link.findChildren<QSocketNotifier*>())
            if (n->socket() == (onLog ? log[0] : out[0])) reader = n;
        ASSERT_TRUE(reader);
        int wakes = 0;
        QObject::connect(reader, &QSocketNotifier::activated, [&] { ++wakes; });
        std::optional<int> records;
        if (!onLog)
            link.query(1.8e9 - 60, 1.8e9, false,
                       [&](QList<CameraRecord> r) { records = int(r.size()); });
        const QByteArray text = onLog ? QByteArray("said\n") : recordA + "\n.\n";
        for (const char c : text) {
            ASSERT_EQ(write(drip, &c, 1), 1);
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(wakes, 1);
        time.advance(LogLink::kRest);
        QCoreApplication::processEvents();
        EXPECT_EQ(wakes, 2);
        if (!onLog) {
            EXPECT_EQ(records, 0);  // recordA is dated 1970: set aside
        }

        // Kept up, a byte each rest runs past the minute's wakes and is cut off.
        int bytes = 0;
        for (; link.available() && bytes < 2 * LogLink::kMinuteWakes; ++bytes) {
            ASSERT_EQ(write(drip, onLog ? "s" : "@", 1), 1);
            QCoreApplication::processEvents();
            time.advance(LogLink::kRest);
        }
        EXPECT_TRUE(link.stopped());  // cut off, not merely stuck
        EXPECT_LE(bytes, LogLink::kMinuteWakes);
        for (const int fd : {in[1], out[1], log[1]}) close(fd);
    }
}

bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

// The helper is given its standard descriptors and nothing else the application holds. A
// stand-in child answers a query with one record whose key lists its open descriptors.
TEST(LogLink, TheChildKeepsNoneOfOurDescriptors) {
    int made[2];
    ASSERT_EQ(pipe(made), 0);  // without close-on-exec, as a launcher may leave one
    // Moved above the few the stand-in shell opens itself (its command substitution's pipe),
    // which may take the same numbers once ours are closed.
    int held[2];
    for (int i = 0; i < 2; ++i) {
        held[i] = fcntl(made[i], F_DUPFD, 100 + i);
        ASSERT_GE(held[i], 100);
        close(made[i]);
    }
    auto link = LogLink::spawn(
        "/bin/sh", {"-c",
                    "read x; printf '{\"client\":false,\"time\":1,\"key\":\" %s\",\"identifier\":"
                    "\"x\",\"path\":\"/p\",\"pid\":1,\"preflight\":false}\\n.\\n' "
                    "\"$(ls /proc/$$/fd | tr '\\n' ' ')\""});
    ASSERT_TRUE(link);
    std::optional<QString> open;
    link->query(1, 2, false,
                [&](QList<CameraRecord> r) { open = r.isEmpty() ? QString() : r[0].key; });
    ASSERT_TRUE(waitFor([&] { return open.has_value(); }));
    for (const int fd : held) {
        EXPECT_FALSE(open->contains(' ' + QString::number(fd) + ' ')) << qPrintable(*open);
        close(fd);
    }
    EXPECT_TRUE(open->contains(" 0 1 ")) << qPrintable(*open);
}

TEST(LogLink, WithTheRealHelper) {
    QTemporaryDir dir;
    qputenv("SORVELIMAK_VIDEO_DIR", dir.path().toUtf8());
    auto link = LogLink::spawn(test::appProgram());
    qunsetenv("SORVELIMAK_VIDEO_DIR");
    ASSERT_TRUE(link);
    std::vector<QString> log;
    link->onIndicator = [&](const IndicatorUpdate& u) {
        log.push_back("push " + QString::number(u.cams.size()));
    };
    link->query(1, 2, true,
                [&](QList<CameraRecord> r) { log.push_back("C " + QString::number(r.size())); });
    link->stream(true);
    link->indicator(
        0, 4e9, [&](std::optional<IndicatorUpdate> u) { log.push_back(u ? "I some" : "I none"); });
    ASSERT_TRUE(waitFor([&] { return log.size() >= 3; }));
    EXPECT_EQ(log, (std::vector<QString>{"C 0", "push 0", "I some"}));

    // Killed with three requests waiting: three empty answers in order, and the child reaped.
    const pid_t child = pid_t(link->helperPid());
    ASSERT_GT(child, 0);
    kill(child, SIGSTOP);  // so none of them is answered
    log.clear();
    link->query(1, 2, false,
                [&](QList<CameraRecord> r) { log.push_back("1:" + QString::number(r.size())); });
    link->indicator(
        1, 2, [&](std::optional<IndicatorUpdate> u) { log.push_back(u ? "2:some" : "2:none"); });
    link->query(1, 2, true,
                [&](QList<CameraRecord> r) { log.push_back("3:" + QString::number(r.size())); });
    kill(child, SIGKILL);
    ASSERT_TRUE(waitFor([&] { return !link->available(); }));
    EXPECT_EQ(log, (std::vector<QString>{"1:0", "2:none", "3:0"}));
    EXPECT_TRUE(waitFor([&] { return link->reaped(); }));
}

// The real helper stopped (SIGSTOP) while a request waits: within a few seconds the request
// completes with nothing and the link is not available; once it runs again (SIGCONT) the
// answer comes, and after a rest the link is available again.
TEST(LogLink, AStoppedHelperIsStuckAndComesBack) {
    test::VirtualTime time(1.8e9);
    QTemporaryDir dir;
    qputenv("SORVELIMAK_VIDEO_DIR", dir.path().toUtf8());
    auto link = LogLink::spawn(test::appProgram());
    qunsetenv("SORVELIMAK_VIDEO_DIR");
    ASSERT_TRUE(link);
    int changed = 0;
    link->onStuckChanged = [&] { ++changed; };
    // The link rests a moment after each read before it reads again: as the loop turns, the
    // test moves virtual time on to the end of such a rest, and never further. Only the test's
    // own steps below move it past the stuck check, however long the helper takes to start.
    const auto spinUntil = [&](const std::function<bool()>& done) {
        return waitFor([&] {
            const double due = time.scheduler.nextDue();
            if (due >= 0 && due <= LogLink::kRest) time.advance(due);
            return done();
        });
    };
    std::optional<int> first;
    link->query(1, 2, true, [&](QList<CameraRecord> r) { first = int(r.size()); });
    ASSERT_TRUE(spinUntil([&] { return first.has_value() && !link->stuck(); }));

    const pid_t pid = pid_t(link->helperPid());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    const int before = changed;
    std::optional<int> second;
    link->query(1, 2, true, [&](QList<CameraRecord> r) { second = int(r.size()); });
    time.advance(LogLink::kStuckAfter);
    EXPECT_EQ(second, 0);
    EXPECT_TRUE(link->stuck());
    EXPECT_FALSE(link->available());
    EXPECT_EQ(changed, before + 1);
    // Asked while it is stuck: nothing, at once.
    std::optional<int> meanwhile;
    link->query(1, 2, true, [&](QList<CameraRecord> r) { meanwhile = int(r.size()); });
    EXPECT_EQ(meanwhile, 0);

    ASSERT_EQ(kill(pid, SIGCONT), 0);
    // Every request answered, the one asked meanwhile too: one still waiting as the rest
    // ends would be taken as stuck again.
    EXPECT_TRUE(spinUntil([&] { return !link->stuck() && link->unanswered() == 0; }));
    // Answering late, it is left alone a while before it is asked again.
    EXPECT_TRUE(link->resting());
    EXPECT_FALSE(link->available());
    EXPECT_EQ(changed, before + 2);
    time.advance(LogLink::kFirstRest);
    EXPECT_TRUE(link->available());
    EXPECT_EQ(changed, before + 3);
    std::optional<int> third;
    link->query(1, 2, true, [&](QList<CameraRecord> r) { third = int(r.size()); });
    EXPECT_TRUE(spinUntil([&] { return third.has_value() && !link->stuck(); }));
    EXPECT_TRUE(link->available());
}

// Closing the link ends the helper whatever it is doing: one stopped is killed after the grace
// and waited for, not left behind.
TEST(LogLink, ClosingEndsAStoppedHelper) {
    QTemporaryDir dir;
    qputenv("SORVELIMAK_VIDEO_DIR", dir.path().toUtf8());
    auto link = LogLink::spawn(test::appProgram());
    qunsetenv("SORVELIMAK_VIDEO_DIR");
    ASSERT_TRUE(link);
    const pid_t pid = pid_t(link->helperPid());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    link->close();
    EXPECT_TRUE(link->reaped());
    EXPECT_NE(kill(pid, 0), 0) << "the helper is still there";
    EXPECT_FALSE(link->available());
}

// A helper held in the kernel (a stat of a file on a mount whose server has gone), which not
// even SIGKILL ends before the call returns: closing the link kills it and goes, within its
// grace and a moment, and the helper ends as soon as the call returns, killed.
TEST(LogLink, ClosingNeverWaitsForAHelperHeldInTheKernel) {
    test::StalledMount mount;
    if (!mount.mounted()) GTEST_SKIP() << "no right to mount a FUSE file system here";
    mount.stall();
    auto link = LogLink::spawn("/usr/bin/stat", {mount.file()});
    ASSERT_TRUE(link);
    const pid_t pid = pid_t(link->helperPid());
    ASSERT_TRUE(waitFor([&] { return mount.waiting() > 0; }));
    QElapsedTimer closing;
    closing.start();
    link.reset();
    const qint64 took = closing.elapsed();
    std::cout << "closed in " << took << " ms with the helper held in the kernel\n";
    EXPECT_LT(took, LogLink::kQuitGraceMs + LogLink::kKilledWaitMs + 200);
    EXPECT_EQ(kill(pid, 0), 0) << "the helper ended while held: it was never held";
    mount.release();
    // It ends as its call returns: a zombie, or already waited for.
    EXPECT_TRUE(waitFor([&] {
        QFile stat(QString("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) return true;
        const QByteArray fields = stat.readAll();
        return fields.mid(fields.lastIndexOf(')') + 2, 1) == "Z";
    }));
    waitpid(pid, nullptr, WNOHANG);
}

}  // namespace
}  // namespace sv
