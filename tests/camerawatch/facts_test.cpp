// The line format's records: exact bytes out, strict reading in.
#include "camerawatch/CameraFacts.h"
#include "platform/camerawatch/VideoNodes.h"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>

using namespace Qt::StringLiterals;

namespace sv {
namespace {

TEST(CameraFacts, RecordsWriteExactBytesAndReadBack) {
    CameraRecord r{
        false,        1700000000.25, "7F@1700000000", "org.example.Cam", "/opt/cam/bin/cam", 42,
        std::nullopt, true,          std::nullopt};
    // The keys come out sorted, and the two optional fields, actor and allowed, are left out while
    // they have no value. The time ends in .25, which a double holds exactly.
    EXPECT_EQ(
        jsonLine(*r.toJson()),
        R"({"client":false,"identifier":"org.example.Cam","key":"7F@1700000000","path":"/opt/cam/bin/cam","pid":42,"preflight":true,"time":1700000000.25})");
    EXPECT_EQ(CameraRecord::fromJson(*r.toJson()), r);

    // The second trip sets both optional fields and goes through the text itself, where the first
    // one went through the object only.
    r.actor = "/usr/bin/helper";
    r.allowed = false;
    const auto back = CameraRecord::fromJson(*parseObject(jsonLine(*r.toJson())));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, r);

    IndicatorUpdate u{12.5, {{"Cheese", "org.gnome.Cheese"}, {"Zoom", "/opt/zoom"}}};
    EXPECT_EQ(
        jsonLine(*u.toJson()),
        R"({"cams":[{"id":"org.gnome.Cheese","name":"Cheese"},{"id":"/opt/zoom","name":"Zoom"}],"time":12.5})");
    const auto ub = IndicatorUpdate::fromJson(*u.toJson());
    ASSERT_TRUE(ub);
    EXPECT_EQ(ub->cams, u.cams);

    // Numbers that are not finite are never written.
    r.time = std::nan("");
    // JSON cannot hold NaN, so toJson gives no object at all, and a caller has to check before
    // using the result.
    EXPECT_FALSE(r.toJson());
}

TEST(CameraFacts, BadRecordLinesAreRefused) {
    // These are the fields of a good record except client, without braces, so that a row can put
    // its own client value in front and extra fields behind.
    const char* base =
        R"("time":1,"key":"k","identifier":"i","path":"/p","pid":5,"preflight":false)";
    struct Case {
        QByteArray line;
        bool reads;
    };
    // A pid must be a whole number that fits its type, which rules out 5.5 and 1e300, and 1e400 is
    // past what a double holds. An optional field may be missing, but null or a wrong type in it
    // refuses the record.
    const Case cases[] = {
        {QByteArray("{\"client\":true,") + base + "}", true},
        {QByteArray("{\"client\":true,") + base + ",\"path2\":1}", true},  // unknown keys ignored
        {R"({"client":true,"time":1,"key":"k","identifier":"i","path":"\/usr\/bin\/x","pid":5,"preflight":false})",
         true},
        {QByteArray("{\"client\":1,") + base + "}", false},  // wrong type
        {R"({"client":true,"time":1,"key":"k","identifier":"i","path":"/p","pid":5})",
         false},  // missing
        {R"({"client":true,"time":1,"key":"k","identifier":"i","path":"/p","pid":1e300,"preflight":false})",
         false},
        {R"({"client":true,"time":1,"key":"k","identifier":"i","path":"/p","pid":5.5,"preflight":false})",
         false},
        {R"({"client":true,"time":1e400,"key":"k","identifier":"i","path":"/p","pid":5,"preflight":false})",
         false},
        {R"({"client":true,"time":nan,"key":"k","identifier":"i","path":"/p","pid":5,"preflight":false})",
         false},
        {QByteArray("{\"client\":true,") + base + ",\"allowed\":\"yes\"}", false},
        {QByteArray("{\"client\":true,") + base + ",\"actor\":null}", false},
        {"[1,2]", false},
        {"\"text\"", false},
        {QByteArray("{\"client\":true,") + QByteArray(base).replace("\"/p\"", "\"/\xff\xfe\"") +
             "}",
         false},
        {"{", false},
    };
    for (const Case& c : cases) {
        // A line can fail at two points: parseObject refuses text that is not a JSON object, and
        // fromJson refuses an object whose fields are wrong. Either one counts as not read.
        const auto o = parseObject(c.line);
        const auto r = o ? CameraRecord::fromJson(*o) : std::nullopt;
        EXPECT_EQ(r.has_value(), c.reads) << c.line.constData();
    }
    // Escaped slashes read like plain ones.
    const auto o = parseObject(cases[2].line);
    // The row is picked by its index, so the row with escaped slashes has to stay third in the
    // table.
    EXPECT_EQ(CameraRecord::fromJson(*o)->path, "/usr/bin/x");
    // One user without an id refuses the whole update, while an empty list is valid and means
    // nobody is using the camera.
    EXPECT_FALSE(IndicatorUpdate::fromJson(*parseObject(R"({"time":1,"cams":[{"name":"a"}]})")));
    EXPECT_TRUE(IndicatorUpdate::fromJson(*parseObject(R"({"time":1,"cams":[]})")));
}

// A record that reads is still checked as it enters: its lengths, its time against the window
// asked for and the present, its process id against the kernel's range. Characters that do not
// print are shown as "?" and the record is kept.
TEST(CameraFacts, RecordsOutOfRangeAreSetAsideAndTheirTextsMadePlain) {
    // The window covers the two hours up to now, and the good record lies 60 seconds before its
    // end, so each row below changes just one thing that matters.
    const double now = 1.8e9, from = now - 7200, to = now;
    const CameraRecord good{false, now - 60,     "k@1", "org.example.Cam", "/usr/bin/cam",
                            42,    std::nullopt, false, std::nullopt};
    struct Case {
        const char* name;
        std::function<void(CameraRecord&)> change;
        bool kept;
    };
    // Lengths are counted in UTF-8 bytes, not characters: 86 characters of three bytes make 258,
    // past the 256 allowed for an identifier. A path may have 4096, the slash and 4095 more. A pid
    // of 0 stands for not known and is kept, and a time 10 seconds outside the window is already
    // too far.
    const Case cases[] = {
        {"as it is", [](CameraRecord&) {}, true},
        {"a key at its bound", [](CameraRecord& r) { r.key = QString(256, 'k'); }, true},
        {"a key past it", [](CameraRecord& r) { r.key = QString(257, 'k'); }, false},
        {"an identifier of 86 three-byte characters",
         [](CameraRecord& r) { r.identifier = QString(86, QChar(0xac00)); }, false},
        {"a path at PATH_MAX", [](CameraRecord& r) { r.path = '/' + QString(4095, 'p'); }, true},
        {"a path of 60 KB", [](CameraRecord& r) { r.path = '/' + QString(60000, 'p'); }, false},
        {"a long actor", [](CameraRecord& r) { r.actor = QString(5000, 'a'); }, false},
        {"a time at the window's start", [=](CameraRecord& r) { r.time = from; }, true},
        {"a time before the window", [=](CameraRecord& r) { r.time = from - 10; }, false},
        {"a time past the window", [=](CameraRecord& r) { r.time = to + 10; }, false},
        {"a time in 2199", [](CameraRecord& r) { r.time = 7226582400; }, false},
        {"a time of 1e18", [](CameraRecord& r) { r.time = 1e18; }, false},
        {"a time of -1e300", [](CameraRecord& r) { r.time = -1e300; }, false},
        {"a pid not known", [](CameraRecord& r) { r.pid = 0; }, true},
        {"a pid of -1", [](CameraRecord& r) { r.pid = -1; }, false},
        {"a pid of 9.1e18", [](CameraRecord& r) { r.pid = 9100000000000000000; }, false},
        {"a pid past pid_max", [](CameraRecord& r) { r.pid = platform::highestPid() + 1; }, false},
    };
    for (const Case& c : cases) {
        // checkRecord rewrites the texts of the record it is given, so each row starts from a
        // fresh copy.
        CameraRecord r = good;
        c.change(r);
        EXPECT_EQ(checkRecord(r, from, to, now), c.kept) << c.name;
    }
    // A window reaching past now still ends at now (and a few seconds of skew).
    CameraRecord ahead = good;
    // This time is inside the window asked for, which runs an hour past now, so only the check
    // against the present can refuse it.
    ahead.time = now + 60;
    EXPECT_FALSE(checkRecord(ahead, from, now + 3600, now));

    // ESC and an OSC title, BEL, a direction override, NUL, a C1 control, a line separator.
    CameraRecord shown = good;
    // The literal is split after \x07 because a hex escape takes every hex digit that follows, and
    // the b would become part of it.
    shown.identifier =
        u"a\x1b]0;title\x07"
        u"b\u202Ec"_s;
    // The length is passed because the text holds a NUL, where a search for the end would stop. It
    // counts 12 UTF-16 units, with the NUL as the seventh.
    shown.path = QString::fromUtf16(u"/tmp/x\0y\x9bz\u2028\uac00", 12);
    shown.actor = u"\x1b[2J/usr/bin/x"_s;
    ASSERT_TRUE(checkRecord(shown, from, to, now));
    // One question mark replaces one character. The printable rest of an escape sequence stays as
    // ordinary text, which no longer acts on a terminal without its ESC.
    EXPECT_EQ(shown.identifier, u"a?]0;title?b?c"_s);
    EXPECT_EQ(shown.path, u"/tmp/x?y?z?\uac00"_s);
    EXPECT_EQ(shown.actor, u"?[2J/usr/bin/x"_s);

    // A surrogate without its other half is no character, where it stands; a whole pair is one.
    const char16_t high = 0xd800, low = 0xdc00;
    // The order matters as well: a low half before a high one is two lone halves and gives two
    // question marks, while the emoji, a proper pair, passes unchanged.
    const struct {
        QString in, out;
    } halves[] = {
        {QString(QChar(high)), u"?"_s},         {u"a"_s + QChar(high) + u"b"_s, u"a?b"_s},
        {u"a"_s + QChar(low), u"a?"_s},         {QString(QChar(low)) + QChar(high), u"??"_s},
        {u"x\U0001F600y"_s, u"x\U0001F600y"_s},
    };
    for (const auto& h : halves) EXPECT_EQ(plainText(h.in), h.out);
    // As the helper writes it: an escaped half in a record's JSON.
    const auto o = parseObject(
        R"({"client":false,"time":1799999940,"key":"k\ud800","identifier":"i","path":"/p\udfff","pid":1,"preflight":false})");
    ASSERT_TRUE(o);
    auto escaped = CameraRecord::fromJson(*o);
    ASSERT_TRUE(escaped);
    // Reading lets the lone half through, and it is this check that replaces it. The record's time
    // is 60 seconds before now, so the window does not refuse it first.
    ASSERT_TRUE(checkRecord(*escaped, from, to, now));
    EXPECT_EQ(escaped->key, u"k?"_s);
    EXPECT_EQ(escaped->path, u"/p?"_s);
}

TEST(CameraFacts, UpdatesOutOfRangeAreSetAside) {
    const double now = 1.8e9;
    IndicatorUpdate u{now, {{u"Call\u202E"_s, "/opt/call"}}};
    // The update is changed in place: the direction override in the name becomes a question mark,
    // and the update is still accepted.
    ASSERT_TRUE(checkUpdate(u, now - 60, now, now));
    EXPECT_EQ(u.cams[0].name, "Call?");
    struct Case {
        const char* name;
        IndicatorUpdate update;
    };
    // Each row breaks one limit: a time ten minutes off on either side, a text that is too long,
    // or one user more than kUsers.
    const Case cases[] = {
        {"stale", {now - 600, {}}},
        {"ahead", {now + 600, {}}},
        {"a long name", {now, {{QString(300, 'n'), "/x"}}}},
        {"a long id", {now, {{"n", QString(5000, 'i')}}}},
        {"too many users", {now, QList<CameraUser>(facts::kUsers + 1, CameraUser{"n", "i"})}},
    };
    // The row is copied because checkUpdate takes an update it may change, and the table is const.
    for (Case c : cases) EXPECT_FALSE(checkUpdate(c.update, now - 60, now, now)) << c.name;
}

TEST(CameraFacts, TimesRoundTripAsShortestText) {
    // The text must carry enough digits to give back the very same double, yet no more than that:
    // 0.1 is written as "0.1", not with the long tail of its binary value.
    for (double t : {1700000000.0, 1700000000.123456, 0.1, -5.5}) {
        const QByteArray text = timeText(t);
        EXPECT_EQ(parseTime(text), t) << text.constData();
    }
    EXPECT_EQ(timeText(1700000000.0), "1700000000");
    EXPECT_EQ(timeText(0.1), "0.1");
    // The whole text has to be a number, so leading spaces, trailing letters and a decimal comma
    // are refused, and so is a value too large for a double.
    for (const char* bad : {"", "1e400", "12x", " 1", "abc", "1,5"})
        EXPECT_FALSE(parseTime(bad)) << bad;
    // The word nan does parse, and gives a NaN. A caller that needs a finite time has to check for
    // that itself.
    EXPECT_TRUE(std::isnan(*parseTime("nan")));
}

}  // namespace
}  // namespace sv
