// The rules that turn log entries into camera facts.
#include "camerawatch/LogHelper.h"

#include <gtest/gtest.h>

namespace sv {
namespace {

using LogHelper::Entry;

// The process name is derived from the path, so a case states only the path and the two cannot
// disagree. Permission lines leave pid and path at their defaults because their parties are named
// inside the message text.
Entry entry(double t, const QString& message, long long pid = 0, const QString& path = {}) {
    Entry e;
    e.time = t;
    e.pid = pid;
    e.path = path;
    e.process = platform::lastComponent(path);
    e.message = message;
    return e;
}

// The service defaults to the camera's, so a case names one only to show that a request for
// another service is left out.
Entry ctx(double t, const char* id, bool preflight = false,
          const char* service = "kTCCServiceCamera") {
    return entry(t, QStringLiteral("AUTHREQ_CTX: msgID=%1, service=%2, preflight=%3")
                        .arg(id, service, preflight ? "yes" : "no"));
}

// The parties go in as given: one party, or several joined by a space when an accessing program
// acts for a responsible one.
Entry attribution(double t, const char* id, const QString& parties) {
    return entry(t, QStringLiteral("AUTHREQ_ATTRIBUTION: msgID=%1, %2").arg(id, parties));
}

// Each later arg() fills the lowest marker still left, so pid lands in %3 and path in %4. A role
// or identifier that itself held a marker such as %3 would upset this.
QString partyText(const char* role, const char* ident, int pid, const char* path) {
    return QStringLiteral("%1={TCCDProcess: identifier=%2, pid=%3, binary_path=%4}")
        .arg(role, ident)
        .arg(pid)
        .arg(path);
}

// A process counts as the application's own when either value matches: request E is dropped for
// pid 1000 alone, and pid 7 in the client test for its path alone.
const LogHelper::Own own{1000, "/opt/sorvelimak/bin/sorvelimak"};

// Lines are tied together by msgID, and each id yields at most one record. Of A to G only A, C and
// G remain: B asks for another service, D names the application's own identifier, E's accessing
// party has the own pid, and F has no party.
TEST(LogReading, PermissionRecords) {
    const QString resp = partyText("responsible", "org.example.Cam", 77, "/opt/cam/cam");
    const auto records = LogHelper::permissionAnswer(
        {
            ctx(10.2, "A"),
            ctx(11.7, "A", true),  // the later context wins
            attribution(11.8, "A", resp),
            entry(12, "AUTHREQ_RESULT: msgID=A, authValue=2"),
            ctx(13, "B", false, "kTCCServiceMicrophone"),
            attribution(13, "B", resp),  // other service
            ctx(14, "C"),
            attribution(14, "C", partyText("requesting", "org.x.Req", 42, "/srv/req")),
            entry(14.5, "AUTHREQ_RESULT: msgID=C, authValue=1"),  // undecided: no change
            ctx(15, "D"),
            attribution(15, "D", partyText("responsible", "kr.vostrel.sorvelimak", 9, "/x")),
            ctx(16, "E"),
            attribution(16, "E", partyText("accessing", "a", 1000, "/a") + " " + resp),
            ctx(17, "F"),  // no attribution: no record
            ctx(18, "G"),
            attribution(18, "G",
                        partyText("accessing", "helper", 55, "/usr/libexec/helper") + " " + resp),
            entry(18.5, "AUTHREQ_RESULT: msgID=G, authValue=0"),
            attribution(18.6, "G", partyText("responsible", "late", 1, "/late")),  // first one wins
            entry(19, "AUTHREQ_CTX service=kTCCServiceCamera, no id"),
        },
        own);
    ASSERT_EQ(records.size(), 3);
    // The key is the id and the whole seconds of the winning context's time: 11.7 is cut to 11,
    // not rounded to 12.
    EXPECT_EQ(records[0].key, "A@11");
    EXPECT_DOUBLE_EQ(records[0].time, 11.7);
    EXPECT_TRUE(records[0].preflight);
    EXPECT_EQ(records[0].allowed, true);
    EXPECT_EQ(records[0].identifier, "org.example.Cam");
    EXPECT_EQ(records[0].pid, 77);
    // A names only a responsible party, so there is no separate actor to report.
    EXPECT_FALSE(records[0].actor);

    EXPECT_EQ(records[1].key, "C@14");  // app and actor are the one requesting party
    EXPECT_EQ(records[1].pid, 42);
    EXPECT_EQ(records[1].path, "/srv/req");
    EXPECT_FALSE(records[1].actor);
    // Tests that the optional is empty, meaning undecided, which is not the same as refused.
    EXPECT_FALSE(records[1].allowed);

    EXPECT_EQ(records[2].key, "G@18");
    // The accessing party becomes the actor while the record's path stays that of the responsible
    // application.
    EXPECT_EQ(records[2].actor, "/usr/libexec/helper");
    EXPECT_EQ(records[2].path, "/opt/cam/cam");
    // Compared with false on purpose: an empty optional would fail here, so this proves a refusal
    // was read from authValue=0.
    EXPECT_EQ(records[2].allowed, false);
}

TEST(LogReading, PartiesAndUsers) {
    // The role is found in mid-message, and the path runs to the closing brace, so its space is
    // kept. A pid too large for 64 bits costs only the pid, not the party.
    const auto p = LogHelper::party("responsible",
                                    "x responsible={TCCDProcess: identifier=a.b, "
                                    "pid=99999999999999999999, binary_path=/p/q r}");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->identifier, "a.b");
    EXPECT_EQ(p->pid, 0);  // does not fit
    EXPECT_EQ(p->path, "/p/q r");
    // Without the closing brace there is no party, whereas empty braces still give one with
    // nothing filled in.
    EXPECT_FALSE(LogHelper::party("responsible", "responsible={TCCDProcess: identifier=a"));
    EXPECT_TRUE(LogHelper::party("responsible", "responsible={TCCDProcess: }"));

    const auto users = LogHelper::cams(
        "Sorted active attributions: [cam] Video Call (org.x.Call), [cam] 치즈 (/usr/bin/cheese)");
    ASSERT_EQ(users.size(), 2);
    EXPECT_EQ(users[0], (CameraUser{"Video Call", "org.x.Call"}));
    EXPECT_EQ(users[1], (CameraUser{QString::fromUtf8("치즈"), "/usr/bin/cheese"}));
    EXPECT_TRUE(LogHelper::cams("Sorted active attributions: ").isEmpty());

    // No entries means nothing is known, which must stay distinct from a last entry that lists no
    // users: that one is an answer with an empty list.
    const auto none = LogHelper::indicatorAnswer({});
    EXPECT_FALSE(none);
    const auto last = LogHelper::indicatorAnswer({entry(1, "[cam] A (a)"), entry(2, "nothing")});
    ASSERT_TRUE(last);
    EXPECT_EQ(last->time, 2);
    EXPECT_TRUE(last->cams.isEmpty());
}

// Process 512 opens the camera twice and gives one record, dated by the first entry: 100.9, hence
// the key c512@100. Pid 8 is dropped for want of a path and pid 9 as a daemon.
TEST(LogReading, ClientRecordsOnePerProcessWithoutOwnOrDaemons) {
    const auto records = LogHelper::clientAnswer(
        {
            entry(100.9, "open", 512, "/opt/app/bin/app"),
            entry(101.5, "open", 512, "/opt/app/bin/app"),
            entry(102, "open", 1000, "/opt/app/bin/other"),           // the application itself
            entry(103, "open", 7, "/opt/sorvelimak/bin/sorvelimak"),  // its executable
            entry(104, "open", 8, ""),
            entry(105, "open", 9, "/usr/bin/pipewire"),
            entry(106, "open", 10, "/usr/bin/cheese"),
        },
        own);
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].key, "c512@100");
    EXPECT_TRUE(records[0].client);
    EXPECT_EQ(records[0].identifier, "app");
    EXPECT_DOUBLE_EQ(records[0].time, 100.9);
    EXPECT_EQ(records[1].path, "/usr/bin/cheese");
}

TEST(LogReading, EntriesFromTheLogsJsonForm) {
    const auto e = LogHelper::readEntry(
        R"({"timestamp":"2026-03-05 14:07:09.250000+0900","eventMessage":"m","processID":12,"processImagePath":"/a/b/"})");
    ASSERT_TRUE(e);
    // 14:07:09.25 at +0900 is 05:07:09.25 UTC, so both the offset and the fraction must be
    // applied.
    EXPECT_DOUBLE_EQ(e->time, 1772687229.25);
    EXPECT_EQ(e->pid, 12);
    // The slash at the end of the path does not leave the process name empty.
    EXPECT_EQ(e->process, "b");
    // In turn: a time without a fraction, an entry without a message, JSON that is not an object,
    // and text that is not JSON.
    for (const char* bad : {R"({"timestamp":"2026-03-05 14:07:09+0900","eventMessage":"m"})",
                            R"({"timestamp":"2026-03-05 14:07:09.250000+0900"})", "[]", "nan"})
        EXPECT_FALSE(LogHelper::readEntry(bad)) << bad;
    // Only time and message are required. A pid of the wrong type reads as 0 and a missing path as
    // empty, and the entry is kept.
    const auto bare = LogHelper::readEntry(
        R"({"timestamp":"2026-03-05 14:07:09.000000-0100","eventMessage":"m","processID":"x"})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->pid, 0);
    EXPECT_TRUE(bare->path.isEmpty());
}

}  // namespace
}  // namespace sv
