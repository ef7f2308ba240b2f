// The account layer's values: error texts, the account's JSON, typed document values, the
// study-room records and keys, and the member character.
#include "cloud/Records.h"
#include "cloud/Cloud.h"
#include "cloud/Firestore.h"
#include "cloud/Mate.h"
#include "cloud/Social.h"
#include "support/ManualTime.h"
#include "support/TempStore.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QTemporaryDir>

#include <functional>
#include <set>

#include <sys/stat.h>

using namespace sv;
using namespace sv::cloud;
using namespace Qt::StringLiterals;

namespace {

// Malformed JSON parses to a null document, whose object is empty, so a typo in an expected
// literal shows up as a comparison with {} and not as a parse error.
QJsonObject obj(const char* json) { return QJsonDocument::fromJson(json).object(); }

// Seconds since the epoch for a wall time in Seoul, with the zone named so the result does not
// depend on the machine's own. Seoul is nine hours ahead of UTC, so seoul(2026, 3, 5, 12, 0) is
// 03:00 UTC of the same day, which the stamp and Date tests below rely on.
double seoul(int y, int mo, int d, int h, int mi, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone("Asia/Seoul"))
               .toMSecsSinceEpoch() /
           1000.0;
}

}  // namespace

// The rows fix an order of precedence. Status 403, or the exact upper-case PERMISSION_DENIED in
// the body of another status, means no permission, and this is decided before the status: 404 with
// that word reads as refused, while 404 with "gone" reads as not found. The remaining statuses,
// even 200 and 401, share the connection text.
TEST(CloudErrorText, Matrix) {
    struct Case {
        CloudError e;
        const char* text;
    } cases[] = {
        {CloudError::signedOut(), "로그인이 필요해요"},
        {CloudError::bad(), "서버 답을 읽지 못했어요"},
        {CloudError::http(403, ""), "권한이 없어요"},
        {CloudError::http(500, "x PERMISSION_DENIED y"), "권한이 없어요"},
        {CloudError::http(404, "PERMISSION_DENIED"), "권한이 없어요"},
        {CloudError::http(404, "gone"), "찾지 못했어요"},
        {CloudError::http(0, ""), "서버와 연결하지 못했어요"},
        {CloudError::http(200, ""), "서버와 연결하지 못했어요"},
        {CloudError::http(401, ""), "서버와 연결하지 못했어요"},
        {CloudError::http(500, "permission_denied"), "서버와 연결하지 못했어요"},
        {CloudError::http(403, QByteArray("\xff\xfe", 2)), "권한이 없어요"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.e.text(), QString::fromUtf8(c.text)) << c.e.status;
    // The byte 0xFF cannot occur in UTF-8, so the body is dropped to empty instead of being kept
    // half decoded. The explicit length makes the array hold exactly that one byte.
    EXPECT_TRUE(CloudError::http(500, QByteArray("\xff", 1)).body.isEmpty());
    EXPECT_EQ(Failure::transport("down").text(), QStringLiteral("서버와 연결하지 못했어요"));
}

// The e-mail has three states that must survive storage: absent, present but empty, and filled. An
// absent key and a JSON null both read as absent, while "" stays a present empty text. A missing
// name makes the whole record unreadable.
TEST(CloudUserJson, EmailOptionalAndRequiredFields) {
    CloudUser u{"u1", "민지", "google", std::nullopt};
    // No e-mail is written as no key at all, not as null or "", so the round trip on the next line
    // gets the absent state back.
    EXPECT_FALSE(QJsonDocument::fromJson(u.json()).object().contains("email"));
    EXPECT_EQ(CloudUser::fromJson(u.json()), u);
    EXPECT_EQ(CloudUser::fromJson(R"({"uid":"a","name":"b","provider":"apple"})")->email,
              std::nullopt);
    EXPECT_EQ(
        CloudUser::fromJson(R"({"uid":"a","name":"b","provider":"apple","email":null})")->email,
        std::nullopt);
    EXPECT_EQ(
        *CloudUser::fromJson(R"({"uid":"a","name":"b","provider":"apple","email":""})")->email, "");
    EXPECT_FALSE(CloudUser::fromJson(R"({"uid":"a","provider":"apple"})"));
    EXPECT_FALSE(CloudUser::fromJson("not json"));
    CloudUser empty = u;
    // Assigning a null QString engages the optional, so this user has an e-mail that happens to be
    // empty. Equality has to tell that apart from std::nullopt, or a change from one to the other
    // would go unnoticed.
    empty.email = QString();
    EXPECT_NE(empty, u);
}

TEST(CloudConfigFile, OnlySafeAddresses) {
    // Splices one login page into a configuration whose other entries stay the same, so a refusal
    // can be put down to that address alone.
    auto with = [](const char* login) {
        return QByteArray(R"({"apiKey":"AIzaabc123","project":"sorvelimak","loginPage":")") +
               login +
               R"(","tokenService":"https://t.example","documentService":"https://d.example","invitePage":"https://i.example"})";
    };
    EXPECT_TRUE(CloudConfig::parse(with("https://p.example/login.html")));
    // Plain http is accepted for the loopback address, port included, whereas the same scheme with
    // an ordinary host is refused on the next line.
    EXPECT_TRUE(CloudConfig::parse(with("http://127.0.0.1:8931/login.html")));
    EXPECT_FALSE(CloudConfig::parse(with("http://p.example/login.html")));
    EXPECT_FALSE(CloudConfig::parse(with("file:///etc/passwd")));
    EXPECT_FALSE(CloudConfig::parse(R"({"apiKey":"a&b"})"));
    const auto c = CloudConfig::parse(with("https://p.example/login.html"));
    // The project name ends up inside the path of the documents address and the key inside the
    // query of the token address, so both values become part of a URL as they were read from the
    // file.
    EXPECT_EQ(c->documents(),
              "https://d.example/v1/projects/sorvelimak/databases/(default)/documents");
    EXPECT_EQ(c->tokenUrl(), "https://t.example/v1/token?key=AIzaabc123");
    // One bad byte or number elsewhere in the file loses none of the addresses.
    QByteArray damaged = with("https://p.example/login.html");
    // Removes the closing brace so that each tail can append one more member and close the object
    // again.
    damaged.chop(1);
    // The first tail holds a lone 0xE9 byte, which is not valid UTF-8, and the second a number
    // beyond the range of a double. A parser that gives up at its first error would lose the
    // addresses that precede them.
    for (const QByteArray& tail : {QByteArray(",\"note\":\"caf\xE9\"}"), QByteArray(R"(,"retries":1e999})")}) {
        const auto read = CloudConfig::parse(damaged + tail);
        // An assertion and not an expectation, since the next line dereferences the result.
        ASSERT_TRUE(read) << tail.toStdString();
        EXPECT_EQ(read->tokenUrl(), c->tokenUrl());
    }
}

// The file is read from the config folder only when it is a regular file of a few kB: a FIFO or
// a device in its place blocks nothing and is left as it is.
TEST(CloudConfigFile, ReadOnlyWhenARegularFile) {
    const QByteArray good =
        R"({"apiKey":"AIzaabc123","project":"sorvelimak","loginPage":"https://p.example/l",)"
        R"("tokenService":"https://t.example","documentService":"https://d.example",)"
        R"("invitePage":"https://i.example"})";
    // Each row puts a different kind of file at the configuration's path and says whether a
    // configuration may come out of it. Opening a FIFO that has no writer blocks, and /dev/zero
    // never ends, so if the reader opened or read them like plain files this test would hang
    // rather than report a failure.
    const struct {
        const char* name;
        std::function<void(const QString&)> make;
        bool usable;
    } rows[] = {
        {"regular",
         [&](const QString& p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
             f.write(good);
         },
         true},
        {"fifo", [](const QString& p) { ::mkfifo(QFile::encodeName(p).constData(), 0600); }, false},
        {"link to /dev/zero", [](const QString& p) { QFile::link("/dev/zero", p); }, false},
        {"larger than 64 kB",
         [&](const QString& p) {
             // The oversized file is still complete JSON: the last brace is cut off, a 70000 byte
             // member is added and the object is closed again. The addresses in it are the good
             // ones, so its size, past 65536 bytes, is what gets it refused.
             QFile f(p);
             f.open(QIODevice::WriteOnly);
             f.write(good.chopped(1) + ",\"pad\":\"" + QByteArray(70000, 'x') + "\"}");
         },
         false},
    };
    // The folder variable belongs to the whole process, so its value is kept here and put back
    // after the loop for the tests that run later.
    const QByteArray before = qgetenv("SORVELIMAK_CONFIG_DIR");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        // The variable has to be set before path() is asked, so that the row's file lands in the
        // fresh temporary folder and not in the real configuration folder.
        qputenv("SORVELIMAK_CONFIG_DIR", dir.path().toUtf8());
        row.make(CloudConfig::path());
        // Installing nothing drops the configuration left by the previous row, so that current()
        // looks at this row's file. Without it the good configuration of the first row could still
        // be answered for the FIFO.
        CloudConfig::install(std::nullopt);
        EXPECT_EQ(CloudConfig::current().has_value(), row.usable);
    }
    qputenv("SORVELIMAK_CONFIG_DIR", before);
    CloudConfig::install(std::nullopt);
}

// Every encoded value is an object with one key that names its kind. Integers travel as decimal
// text, which keeps 64 bits that a JSON number read as a double would lose. NaN has no JSON form
// and becomes a null value.
TEST(FirestoreValues, EncodeKinds) {
    EXPECT_EQ(Firestore::encode(true), obj(R"({"booleanValue":true})"));
    EXPECT_EQ(Firestore::encode(QVariant::fromValue<qint64>(42)), obj(R"({"integerValue":"42"})"));
    EXPECT_EQ(Firestore::encode(QVariant::fromValue<qint64>(-7)), obj(R"({"integerValue":"-7"})"));
    EXPECT_EQ(Firestore::encode(2.5), obj(R"({"doubleValue":2.5})"));
    EXPECT_EQ(Firestore::encode(std::nan("")), obj(R"({"nullValue":null})"));
    EXPECT_EQ(Firestore::encode(QStringLiteral("x")), obj(R"({"stringValue":"x"})"));
    EXPECT_EQ(Firestore::encode(dateValue(1772699400)),
              obj(R"({"timestampValue":"2026-03-05T08:30:00Z"})"));
    EXPECT_EQ(Firestore::encode(QVariantList{}), obj(R"({"arrayValue":{"values":[]}})"));
    EXPECT_EQ(Firestore::encode(QVariantMap{{"a", true}}),
              obj(R"({"mapValue":{"fields":{"a":{"booleanValue":true}}}})"));
}

// Decoding separates "no value" from a value of zero. A null or an unreadable timestamp gives
// none, while an integer text with trailing junk such as "12x" still gives a 0.
TEST(FirestoreValues, DecodeEdges) {
    auto dec = [](const char* json) {
        return Firestore::decode(QJsonDocument::fromJson(json).object());
    };
    EXPECT_EQ(dec(R"({"integerValue":"12x"})")->toLongLong(), 0);
    EXPECT_EQ(dec(R"({"integerValue":"+5"})")->toLongLong(), 5);
    // The kind comes from the key and not from the look of the number: a whole 3 under doubleValue
    // stays a double.
    EXPECT_EQ(dec(R"({"doubleValue":3})")->typeId(), QMetaType::Double);
    EXPECT_FALSE(dec(R"({"nullValue":null})"));
    EXPECT_FALSE(dec(R"({"timestampValue":"2026-03-05"})"));
    // Fractions are cut to milliseconds, so .123456 comes back as .123.
    EXPECT_EQ(dateOf(*dec(R"({"timestampValue":"2026-03-05T08:30:00.123456Z"})")).value(),
              1772699400.123);
    EXPECT_EQ(dateOf(*dec(R"({"timestampValue":"2026-03-05T08:30:00Z"})")).value(), 1772699400);
    EXPECT_EQ(dec(R"({"arrayValue":{}})")->toList().size(), 0);
    EXPECT_EQ(dec(R"({"mapValue":{}})")->toMap().size(), 0);
    // A wrong kind under one entry falls through to the next.
    EXPECT_EQ(dec(R"({"stringValue":1,"booleanValue":true})")->toBool(), true);
    // An element that decodes to no value is left out of the list, so positions can shift: here
    // "a" moves from index 1 to index 0.
    EXPECT_EQ(
        dec(R"({"arrayValue":{"values":[{"nullValue":null},{"stringValue":"a"}]}})")->toList(),
        QVariantList{"a"});

    // A document's path is what follows "/documents/" in its full name, and its id is the last
    // segment of that path. Fields that decode to nothing disappear, so of the three only "n" is
    // left: a reader cannot tell a null field or a malformed date from a missing one.
    const auto d = Firestore::doc(
        obj(R"({"name":"projects/p/databases/(default)/documents/groups/abc/members/u1",
        "fields":{"gone":{"nullValue":null},"d":{"timestampValue":"2026-03-05"},"n":{"integerValue":"3"}}})"));
    EXPECT_EQ(d->path, "groups/abc/members/u1");
    EXPECT_EQ(d->id(), "u1");
    EXPECT_EQ(d->fields.keys(), QStringList{"n"});
    EXPECT_FALSE(Firestore::doc(obj(R"({"fields":{}})")));
    EXPECT_EQ((Doc{"codes/12345678", {}, {}}.id()), "12345678");
    EXPECT_EQ((Doc{"", {}, {}}.id()), "");

    // Doubles are truncated toward zero, so 59.9 gives 59 and -2.5 gives -2. Infinity has no
    // integer and gives none, and a number written as text is not parsed by either helper.
    EXPECT_EQ(cloudInt(59.9), 59);
    EXPECT_EQ(cloudInt(-2.5), -2);
    EXPECT_EQ(cloudInt(std::numeric_limits<double>::infinity()), std::nullopt);
    EXPECT_EQ(cloudDouble(QVariant::fromValue<qint64>(3)), 3.0);
    EXPECT_EQ(cloudInt(QStringLiteral("3")), std::nullopt);
    EXPECT_EQ(cloudDouble(QStringLiteral("3")), std::nullopt);
}

TEST(FirestoreValues, CommitBodyAndPaths) {
    // Slashes stay as separators while the segments are escaped by UTF-8 bytes, so "ü" becomes two
    // escapes. An unescaped "?" would end the path and start the query.
    EXPECT_EQ(Firestore::escapedPath("groups/a b/members/ü?"), "groups/a%20b/members/%C3%BC%3F");
    // One write of each kind goes into a single commit, and the checks below index the result by
    // position, so the body has to keep the order in which the writes were given.
    const QJsonObject body = Firestore::commitBody(
        {Write::create("codes/1", {{"gid", "g"}}),
         Write::update("groups/g", {{"name", "n"}}, {"name"}),
         Write::arrayUnion("groups/g", "members", {"u"}), Write::remove("groups/g")},
        "projects/p/databases/(default)/documents");
    const QJsonArray w = body.value("writes").toArray();
    ASSERT_EQ(w.size(), 4);
    // The preconditions are what make the two kinds differ: a create succeeds only where no
    // document exists, an update only where one does. Without the first, making a code that is
    // already taken would overwrite its document.
    EXPECT_EQ(w[0]["currentDocument"].toObject(), obj(R"({"exists":false})"));
    EXPECT_EQ(w[1]["currentDocument"].toObject(), obj(R"({"exists":true})"));
    // The mask names the fields the update touches. Fields outside it keep their stored values, so
    // changing a name does not wipe the members.
    EXPECT_EQ(w[1]["updateMask"].toObject(), obj(R"({"fieldPaths":["name"]})"));
    // A union is sent as a transform that the service applies to the array it holds. Two people
    // who join at once are then both kept, which writing back a whole list would not ensure.
    EXPECT_EQ(w[2]["transform"]["fieldTransforms"][0]["appendMissingElements"].toObject(),
              obj(R"({"values":[{"stringValue":"u"}]})"));
    EXPECT_EQ(w[3]["delete"].toString(), "projects/p/databases/(default)/documents/groups/g");
    EXPECT_EQ(Firestore::commitBody({}, "p").value("writes").toArray().size(), 0);
}

// A look is read in two ways with different rules. The stored form of one's own look fills gaps
// from the defaults and keeps numbers as they are. The document form, which comes from other
// people, forces numbers into range.
TEST(MateLookRecord, StoredAndDocumentForms) {
    test::TempStore store;
    EXPECT_EQ(MateLook::mine(), MateLook());
    EXPECT_EQ(MateLook().skin, 1);
    // A stored look with a single entry keeps the defaults for the rest: hair becomes 3 and skin
    // stays at its default of 1.
    store.defaults().set("mateLook", QByteArray(R"({"hair":3})"));
    EXPECT_EQ(MateLook::mine().skin, 1);
    EXPECT_EQ(MateLook::mine().hair, 3);
    store.defaults().set("mateLook", QByteArray(R"({"shirt":40})"));
    EXPECT_EQ(MateLook::mine().shirt, 40);
    // Text where a number belongs makes the whole stored look unreadable, so the default look is
    // returned. Once a new look has been set, an entry under "mateLook.unreadable" exists beside
    // it.
    store.defaults().set("mateLook", QByteArray(R"({"skin":"2"})"));
    EXPECT_EQ(MateLook::mine(), MateLook());
    MateLook l;
    l.eyes = 4;
    MateLook::setMine(l);
    EXPECT_EQ(MateLook::mine(), l);
    EXPECT_TRUE(store.defaults().contains("mateLook.unreadable"));

    // From a document the shirt is held between 0 and 11, so 40 becomes 11 and -3 becomes 0, while
    // the same 40 in the stored form above was kept. Fractions are truncated.
    EXPECT_EQ(MateLook::fromFields(Fields{{"shirt", QVariant::fromValue<qint64>(40)}}).shirt, 11);
    EXPECT_EQ(MateLook::fromFields(Fields{{"shirt", QVariant::fromValue<qint64>(-3)}}).shirt, 0);
    EXPECT_EQ(MateLook::fromFields(Fields{{"hair", 2.7}}).hair, 2);
    // A document without a look gives skin 0 and not the default 1, so this result is not equal to
    // MateLook().
    EXPECT_EQ(MateLook::fromFields(std::nullopt).skin, 0);
    // Samples repeat in a cycle of three, also below zero: 4 leads to 1 and -1 to 2. A bare
    // remainder would not do, because -1 % 3 is -1 in C++.
    EXPECT_EQ(MateLook::sample(4), MateLook::sample(1));
    EXPECT_EQ(MateLook::sample(-1), MateLook::sample(2));
    EXPECT_EQ(MateLook::fromFields(MateLook::sample(2).dictionary()), MateLook::sample(2));
    EXPECT_EQ(Mate::state("Focus"), std::nullopt);
    EXPECT_EQ(Mate::state("drowsy"), MateState::drowsy);
}

TEST(StudyRecords, MemberReading) {
    test::VirtualTime time(seoul(2026, 3, 5, 12, 0));
    const double now = time.clock.now();
    // A document without fields still gives a usable member, with a fallback name and offline as
    // both its stored and its live state.
    Member m = Member::read("u", {});
    EXPECT_EQ(m.name, "친구");
    EXPECT_EQ(m.live(), MateState::offline);
    EXPECT_EQ(m.state, MateState::offline);

    // The values sit on the edges of the rules: 360 s is the oldest age that still counts as live,
    // -1 stands for no ratio while 0.0 is a real one, mode 7 is unknown and falls back to laptop,
    // and the day is yesterday's. The focus figure itself stays 30, but todayFocus() gives 0
    // because its day has passed.
    Fields f{{"state", "focus"},
             {"at", dateValue(now - 360)},
             {"good", -1.0},
             {"weekGood", 0.0},
             {"mode", QVariant::fromValue<qint64>(7)},
             {"day", social::dayKey(now - 86400)},
             {"focus", QVariant::fromValue<qint64>(30)},
             {"week", social::weekKey(now)}};
    m = Member::read("u", f);
    EXPECT_EQ(m.live(), MateState::focus);
    EXPECT_EQ(m.good, std::nullopt);
    EXPECT_EQ(m.weekGood, 0.0);
    EXPECT_EQ(m.mode, UseMode::laptop);
    EXPECT_EQ(m.todayFocus(), 0);
    EXPECT_EQ(m.focus, 30);
    EXPECT_TRUE(m.thisWeek());
    // One second more than the limit turns the member offline although its stored state still says
    // focus.
    f["at"] = dateValue(now - 361);
    EXPECT_EQ(Member::read("u", f).live(), MateState::offline);
    // A little ahead (a member's clock a few minutes fast) it holds; dated further ahead it would
    // never age, and is offline.
    f["at"] = dateValue(now + 300);
    EXPECT_EQ(Member::read("u", f).live(), MateState::focus);
    f["at"] = dateValue(now + 600);
    EXPECT_EQ(Member::read("u", f).live(), MateState::offline);
}

namespace {

// The reader knows the service's time now to be `t` (an answer told it at once).
void knowServerTime(double t) {
    // A Date carries whole seconds, so one that reads S with no travel time allows any moment from
    // S to S + 1, and the middle of that span is what gets believed. Passing t - 0.5 therefore
    // makes the believed time exactly t.
    social::noteServiceTime(t - 0.5, sv::clock().elapsed(), sv::clock().elapsed());
}

// A stamp as the service writes it, to the nanosecond.
QString stampText(double t) {
    return QDateTime::fromMSecsSinceEpoch(qint64(t * 1000), QTimeZone::utc())
        .toString(u"yyyy-MM-ddTHH:mm:ss.zzz'123Z'"_s);
}

// A member's document as a friend in `zone` writes it at `at` by its clock.
Fields written(double at, const QTimeZone& zone, Qt::DayOfWeek first, qint64 focus = 30) {
    // The date is taken in the friend's zone, so the day and week keys are those of its own
    // calendar, which can differ from the reader's at the same instant.
    const QDate d = QDateTime::fromMSecsSinceEpoch(qint64(at * 1000), zone).date();
    return {{"state", "focus"},
            {"at", dateValue(at)},
            {"day", social::dayKeyOf(d)},
            {"week", social::weekKeyOf(d, first)},
            {"zone", QVariant::fromValue<qint64>(zone.offsetFromUtc(
                         QDateTime::fromMSecsSinceEpoch(qint64(at * 1000), QTimeZone::utc())))},
            {"weekStart", QVariant::fromValue<qint64>(int(first))},
            {"focus", QVariant::fromValue<qint64>(focus)},
            {"weekFocus", QVariant::fromValue<qint64>(focus * 4)}};
}

}  // namespace

// Readers and friends whose clocks are off, with the service's time known to the reader (its
// own write came back stamped) and not. Where it is known a friend is aged by the service's
// stamps and every reader agrees; where not, the clocks decide, and a friend dated ahead of the
// time it is judged by reads as off for its clock, saying how far apart.
TEST(StudyRecords, AMembersStateIsJudgedByTheServersTime) {
    // Three clocks are in play: the service's, whose present is `server`, the reader's, which is
    // the test clock, and the member's, which shows only in the date it writes. The rows set the
    // last two off against the first.
    test::VirtualTime time(seoul(2026, 3, 5, 12, 0));
    const double server = time.clock.now();
    const QTimeZone zone("Asia/Seoul");
    constexpr double kMin = 60, kMonth = 30 * 86400;
    const struct {
        const char* name;
        double readerAhead, memberAhead;  // their clocks against the service's
        double wrote;                     // seconds before the present it last wrote
        bool known;                       // the reader knows the service's time
        MateState live;
        int apart;  // minutes apart shown for its clock, 0 for none
        qint64 todayFocus;
        bool stamped = true;  // the service's stamp read with it
    } cases[] = {
        {"reader 10 min behind", -10 * kMin, 0, 60, true, MateState::focus, 0, 30},
        {"reader an hour behind", -60 * kMin, 0, 60, true, MateState::focus, 0, 30},
        {"reader an hour behind, member gone", -60 * kMin, 0, 480, true, MateState::offline, 0, 30},
        {"member 10 min ahead", 0, 10 * kMin, 60, true, MateState::focus, 0, 30},
        {"member 10 min ahead, reader 10 behind", -10 * kMin, 10 * kMin, 60, true,
         MateState::focus, 0, 30},
        {"a few minutes apart", -3 * kMin, 4 * kMin, 60, true, MateState::focus, 0, 30},
        {"a few minutes apart, member gone", 3 * kMin, -4 * kMin, 420, true, MateState::offline,
         0, 30},
        {"member a month ahead", 0, kMonth, 60, true, MateState::focus, 0, 30},
        {"reader a month ahead", kMonth, 0, 60, true, MateState::focus, 0, 30},
        {"reader 10 min behind, service's time unknown", -10 * kMin, 0, 60, false,
         MateState::offline, 9, 30},
        {"reader an hour behind, service's time unknown", -60 * kMin, 0, 60, false,
         MateState::offline, 59, 30},
        {"member 10 min ahead, service's time unknown", 0, 10 * kMin, 60, false,
         MateState::offline, 9, 30},
        {"a few minutes apart, service's time unknown", -3 * kMin, 4 * kMin, 120, false,
         MateState::focus, 0, 30},
        {"a few minutes apart, gone, service's time unknown", 3 * kMin, -4 * kMin, 60, false,
         MateState::offline, 0, 30},
        {"reader a month ahead, service's time unknown", kMonth, 0, 60, false,
         MateState::offline, 0, 0},
        {"member a month ahead, no stamp", 0, kMonth, 0, true, MateState::offline, 30 * 1440, 30,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The clock is put on the service's time first and then stepped by the row's error, so
        // errors do not add up from row to row.
        time.clock.set(server);
        time.clock.step(c.readerAhead);
        // Noting no own write clears what was learnt about the service's time. It has to come
        // before knowServerTime(), or the rows marked as unknown would inherit the time from the
        // row before.
        social::noteOwnWrite(std::nullopt);
        if (c.known) knowServerTime(server);
        // The member's date is the true moment plus its clock's error, while the stamp below holds
        // the true moment. In the row with the reader 10 minutes behind and no known time, the
        // date is server - 60 and the reader's clock shows server - 600, so the member seems 540 s
        // ahead: offline, and 9 minutes apart.
        const double at = server - c.wrote + c.memberAhead;
        const Member m = Member::read("u", written(at, zone, Qt::Monday),
                                      c.stamped ? stampText(server - c.wrote) : QString());
        EXPECT_EQ(m.live(), c.live);
        EXPECT_EQ(m.clockApart().has_value(), c.apart != 0);
        // The difference is compared in rounded minutes, and only in rows that expect one, since
        // dereferencing an absent value would be undefined.
        if (c.apart) EXPECT_EQ(std::llround(*m.clockApart() / 60), c.apart);
        EXPECT_EQ(m.todayFocus(), c.todayFocus);
        // In these rows the week passes together with the day: the one row with no focus today has
        // a reader a month ahead who does not know the service's time.
        EXPECT_TRUE(m.thisWeek() == (c.todayFocus != 0));
        time.clock.step(-c.readerAhead);
    }

    // Every reader that knows the service's time shows a friend alike, whatever their clocks.
    for (const double member : {10 * kMin, -4 * kMin, 0.0})
        for (const double wrote : {60.0, 480.0}) {
            // Collects the distinct results over four reader clocks. One entry at the end means
            // that the readers agreed, whichever state they agreed on.
            std::set<std::pair<int, qint64>> shown;
            for (const double reader : {-60 * kMin, -10 * kMin, 0.0, 3 * kMin}) {
                time.clock.set(server);
                time.clock.step(reader);
                knowServerTime(server);
                const Member m = Member::read("u", written(server - wrote + member, zone, Qt::Monday),
                                              stampText(server - wrote));
                // A missing figure is stored as -1 so that it stays distinct from a real 0.
                shown.insert({int(m.live()), m.todayFocus().value_or(-1)});
                time.clock.step(-reader);
            }
            EXPECT_EQ(shown.size(), 1u) << member << " " << wrote;
        }

    // The service's time runs on the elapsed clock from the write that told it: a step of the
    // reader's wall clock after it changes nothing.
    social::noteOwnWrite(std::nullopt);
    time.clock.set(server - 30);
    // The sending is noted under the reader's own date, and the write read back below carries the
    // same date with the service's stamp, which ties the stamp to a point on the elapsed clock.
    // The stamp is server - 29.5 and 30 s have run since the sending, so the service's time is now
    // server + 0.5.
    social::noteSending(server - 30);
    time.clock.set(server);
    social::noteOwnWrite(server - 30, server - 29.5);
    time.clock.step(-3600);
    ASSERT_TRUE(social::serverNow());
    EXPECT_NEAR(*social::serverNow(), server + 0.5, 1e-3);
    time.advance(100);
    EXPECT_NEAR(*social::serverNow(), server + 100.5, 1e-3);
    // By the service's time this was written 400.5 s ago, past the 360 s limit. The reader's wall
    // clock was stepped back an hour and would instead see a date far in its future.
    const Member gone = Member::read("u", written(server - 300, zone, Qt::Monday),
                                     stampText(server - 300));
    EXPECT_EQ(gone.live(), MateState::offline) << "written 400 s ago by the service's time";
    time.clock.step(3600);
    social::noteOwnWrite(std::nullopt);
    // The service's stamps as it writes them; anything else is none.
    EXPECT_EQ(social::stampOf(u"2026-03-05T03:00:00Z"_s), seoul(2026, 3, 5, 12, 0));
    // A double near 1.77e9 resolves about 2.4e-7 s, so the final nanosecond cannot be represented.
    // The comparison therefore allows for a few units in the last place.
    EXPECT_DOUBLE_EQ(*social::stampOf(u"2026-03-05T03:00:00.250000001Z"_s),
                     seoul(2026, 3, 5, 12, 0) + 0.250000001);
    // Refused in turn: an empty text, a space in place of the T, an offset in place of the Z, and
    // a date before 1970.
    for (const QString& bad : {u""_s, u"2026-03-05 03:00:00Z"_s, u"2026-03-05T03:00:00+09:00"_s,
                               u"1960-01-01T00:00:00Z"_s})
        EXPECT_FALSE(social::stampOf(bad)) << qPrintable(bad);

    // Every answer's Date tells the service's time to the second: learnt where nothing was
    // known (the middle of what it allows), kept where it agrees, a jump taken only once a
    // second answer agrees with it.
    EXPECT_EQ(Firestore::httpDate("Thu, 05 Mar 2026 03:00:00 GMT"), seoul(2026, 3, 5, 12, 0));
    // The form has to match exactly: a one-digit day, a date that does not exist, a numeric zone
    // in place of GMT and a year before 1970 are each refused, as is the empty text.
    for (const char* bad : {"", "Thu, 5 Mar 2026 03:00:00 GMT", "Mon, 30 Feb 2026 03:00:00 GMT",
                            "Thu, 05 Mar 2026 03:00:00 +0000", "Thu, 05 Mar 1960 03:00:00 GMT"})
        EXPECT_FALSE(Firestore::httpDate(bad)) << bad;
    const double e = time.clock.elapsed();
    // The answer was dated somewhere within the 2 s trip and its Date hides up to one second more,
    // so the present lies between server and server + 3. The middle of that gives server + 1.5.
    social::noteServiceTime(server, e - 2, e);  // a round trip of 2 s
    EXPECT_NEAR(*social::serverNow(), server + 1.5, 1e-6);
    // This answer allows server + 0.5 to server + 1.5, and the believed time still lies on that
    // span, so it is not replaced by the new middle at server + 1.
    social::noteServiceTime(server + 0.5, e, e);  // agrees: kept
    EXPECT_NEAR(*social::serverNow(), server + 1.5, 1e-6);
    social::noteServiceTime(server + 3600, e, e);  // a jump alone is not taken
    EXPECT_NEAR(*social::serverNow(), server + 1.5, 1e-6);
    social::noteServiceTime(server + 3600, e, e);  // the service's time moved: it follows
    EXPECT_NEAR(*social::serverNow(), server + 3600.5, 1e-6);
    social::noteOwnWrite(std::nullopt);
    EXPECT_FALSE(social::serverNow());
}

// What the reader takes for the service's time through a run: its own write read back (its
// date as precise as the document holds it: whole seconds) over any Date; Dates while nothing
// contradicts them, a jump only when the next answer agrees, none once the service's own
// stamps show them behind. Offsets are from the service's true time.
TEST(StudyRecords, TheServicesTimeIsBelievedOnlyWhereItCanBeChecked) {
    // Starting a quarter second past the whole second makes the rounding down of Dates and of the
    // document's own date matter in the steps below.
    const double start = seoul(2026, 3, 5, 12, 0) + 0.25;
    constexpr double kH = 3600;
    // The steps of a run: an answer with a Date, time passing, sending an own write, reading that
    // write back, and seeing stamps of the service on other documents.
    enum Kind { date, pass, write, back, stamps };
    struct Step {
        Kind kind;
        double off = 0;  // a Date's or a stamp's distance from the true time
    };
    const struct {
        const char* name;
        double readerAhead;
        std::vector<Step> steps;
        std::optional<double> believed;  // offset from the true time, none: not known
    } cases[] = {
        {"a Date is taken", 0, {{date}}, 0},
        {"a Date an hour ahead is taken when nothing else is known", 0, {{date, kH}}, kH},
        {"a lone jump is not taken", 0, {{date}, {pass}, {date, 3 * kH}, {pass}, {date}}, 0},
        {"Dates that jump to and fro are not followed", 0,
         {{date}, {date, 3 * kH}, {date}, {date, 3 * kH}, {date}}, 0},
        {"a wrong first Date gives way to two that agree", 0, {{date, 3 * kH}, {date}, {date}}, 0},
        {"the own write read back over Dates three hours ahead", 0,
         {{date, 3 * kH}, {write}, {pass}, {back}, {date, 3 * kH}, {date, 3 * kH}}, 0},
        {"the same with the reader's clock three hours behind", -3 * kH,
         {{date, 3 * kH}, {write}, {pass}, {back}, {date, 3 * kH}, {date, 3 * kH}}, 0},
        {"the own write with Dates right, the reader's clock ahead", 5 * kH,
         {{date}, {write}, {back}, {pass}, {date}}, 0},
        {"a write not of this run tells nothing", 0, {{date, 3 * kH}, {back}}, 3 * kH},
        {"Dates three hours behind the service's stamps", 0,
         {{date, -3 * kH}, {stamps, -30}, {date, -3 * kH}, {date, -3 * kH}}, std::nullopt},
        {"stamps older than the Dates leave them", 0, {{date}, {stamps, -400}}, 0},
        {"the own write read back after the Dates were doubted", 0,
         {{date, -3 * kH}, {stamps, -30}, {write}, {back}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::VirtualTime time(start);
        const double e0 = time.clock.elapsed();
        // The true time is derived from the elapsed clock, so stepping the reader's wall clock on
        // the next line leaves it alone.
        auto truth = [&] { return start + (time.clock.elapsed() - e0); };
        time.clock.step(c.readerAhead);
        social::noteOwnWrite(std::nullopt);
        double wrote = 0, stamped = 0;
        for (const Step& s : c.steps) switch (s.kind) {
                case date: {  // an answer with a round trip of half a second
                    const double e = time.clock.elapsed();
                    time.advance(0.5);
                    // The service dates its answer halfway through the trip and drops the
                    // fraction. From a start at .25 the trip ends at .75, the Date reads .50 cut
                    // to .00, and the middle of the 1.5 s it allows is .75 again, exactly the true
                    // time.
                    social::noteServiceTime(std::floor(truth() - 0.25 + s.off), e,
                                            time.clock.elapsed());
                    break;
                }
                case pass:
                    time.advance(10);
                    break;
                case write:  // dated by the reader's clock, stamped as the service takes it
                    wrote = time.clock.now();
                    // Noted before time moves on, because the moment of sending on the elapsed
                    // clock is what the stamp is later tied to. The service's stamp follows 0.2 s
                    // after it.
                    social::noteSending(wrote);
                    time.advance(0.2);
                    stamped = truth();
                    break;
                case back:  // the document as listed: its date to the second
                    // The date comes back cut to whole seconds and still has to be recognised as
                    // the write that was sent. With no write in this run, a date and stamp a
                    // minute old are passed instead; they match no noted sending, so the belief
                    // from the Dates must stay.
                    social::noteOwnWrite(wrote ? std::floor(wrote) : time.clock.now() - 60,
                                         wrote ? stamped : truth() - 60);
                    break;
                case stamps:
                    // A stamp later than the believed time proves that time to be behind: with
                    // Dates three hours slow, a stamp 30 s old is still almost three hours ahead
                    // of them. A stamp 400 s old lies before a correct time and proves nothing.
                    social::noteStamps(truth() + s.off);
                    break;
            }
        const auto now = social::serverNow();
        ASSERT_EQ(now.has_value(), c.believed.has_value());
        if (now) {
            // The tolerance covers the uncertainty of Dates given in whole seconds, while the
            // errors tested are hours, so a wrong belief cannot pass for a right one.
            EXPECT_NEAR(*now - truth(), *c.believed, 1.5);
        }
        // This knowledge outlives the row's clock, so it is cleared before the next run starts on
        // a new one.
        social::noteOwnWrite(std::nullopt);
    }
}

// A friend's today and week are its own: the day and week it wrote them on, shown while it is
// still on them by its clock where it is, whatever the reader's date, and none once they passed.
TEST(StudyRecords, AFriendsTodayAndWeekAreTheDayAndWeekItWroteThemOn) {
    const QTimeZone seoulZone("Asia/Seoul"), la("America/Los_Angeles"),
        london("Europe/London");
    // Wall times are written in the zone of whoever the row is about, so the midnight and week
    // edges can be read straight from the table.
    auto local = [](const QTimeZone& z, int mo, int d, int h, int mi) {
        return QDateTime(QDate(2026, mo, d), QTime(h, mi), z).toMSecsSinceEpoch() / 1000.0;
    };
    // `wrote` and `now` are true moments, and only the friend's clock can be off. `today` and
    // `week` say whether the figures still count when they are read.
    const struct {
        const char* name;
        QTimeZone reader, friendZone;
        Qt::DayOfWeek friendFirst;
        double wrote;        // the true time it wrote
        double friendAhead;  // its clock
        double now;          // the true time it is read
        bool today, week;
        bool old = false;  // written by an older version: no zone, no first weekday
    } cases[] = {
        // 2026-03-05 is a Thursday; Seoul's noon is 19:00 of the day before in Los Angeles.
        {"on the day before the reader's, current", seoulZone, la, Qt::Sunday,
         local(la, 3, 4, 18, 50), 0, local(seoulZone, 3, 5, 12, 0), true, true},
        {"on the day before, two days old", seoulZone, la, Qt::Sunday, local(la, 3, 2, 19, 0), 0,
         local(seoulZone, 3, 5, 12, 0), false, true},
        {"on the day before, last week's", seoulZone, la, Qt::Sunday, local(la, 2, 28, 19, 0), 0,
         local(seoulZone, 3, 5, 12, 0), false, false},
        {"on the day after the reader's, current", la, seoulZone, Qt::Sunday,
         local(seoulZone, 3, 5, 11, 50), 0, local(la, 3, 4, 19, 0), true, true},
        {"its day passed though the reader is on it", la, seoulZone, Qt::Sunday,
         local(seoulZone, 3, 4, 23, 50), 0, local(la, 3, 4, 19, 0), false, true},
        {"on the day after, days old", la, seoulZone, Qt::Sunday, local(seoulZone, 2, 27, 9, 0),
         0, local(la, 3, 4, 19, 0), false, false},
        {"just before its midnight", seoulZone, la, Qt::Sunday, local(la, 3, 4, 23, 55), 0,
         local(la, 3, 4, 23, 59), true, true},
        {"just after its midnight", seoulZone, la, Qt::Sunday, local(la, 3, 4, 23, 55), 0,
         local(la, 3, 5, 0, 1), false, true},
        {"its clock 10 min ahead: its day ends 10 min early", seoulZone, la, Qt::Sunday,
         local(la, 3, 4, 23, 40), 600, local(la, 3, 4, 23, 52), false, true},
        {"its Monday-first week ended on Sunday", la, london, Qt::Monday,
         local(london, 3, 8, 23, 0), 0, local(london, 3, 9, 0, 30), false, false},
        {"its Sunday-first week ended on Saturday", london, la, Qt::Sunday,
         local(la, 3, 7, 22, 0), 0, local(la, 3, 8, 1, 0), false, false},
        {"an older version's, in the reader's zone", la, la, Qt::Sunday, local(la, 3, 4, 18, 50),
         0, local(la, 3, 4, 19, 0), true, true, true},
        {"an older version's, its day passed", la, la, Qt::Sunday, local(la, 3, 3, 23, 50), 0,
         local(la, 3, 4, 19, 0), false, true, true},
        {"an older version's, a day ahead of the reader", la, seoulZone, Qt::Sunday,
         local(seoulZone, 3, 5, 10, 0), 0, local(la, 3, 4, 17, 10), true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::VirtualTime time(c.now);
        time.clock.setZone(c.reader);
        // A default-constructed QLocale copies the current default, which is what gets restored at
        // the end of the row.
        const QLocale old;
        // The reader's weeks start on Sunday, so the row with the Monday-first friend shows that
        // the friend's own weekday decides. By the reader's rule Sunday 8 March and Monday 9 March
        // would share a week, but the friend's week ended between them.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));  // Sunday-first
        social::noteOwnWrite(std::nullopt);
        knowServerTime(c.now);
        // The fields carry the friend's date and the stamp below the true moment, and their
        // difference gives the error of its clock. With a clock 10 minutes ahead, a write at 23:40
        // is dated 23:50, and a read at 23:52 is 00:02 by that clock, so its day is over.
        Fields f = written(c.wrote + c.friendAhead, c.friendZone, c.friendFirst);
        if (c.old) {
            f.remove("zone");
            f.remove("weekStart");
        }
        const Member m = Member::read("u", f, stampText(c.wrote));
        EXPECT_EQ(m.today(), c.today);
        // Figures of a day that has passed read as 0 and not as absent.
        EXPECT_EQ(m.todayFocus(), c.today ? 30 : 0);
        EXPECT_EQ(m.thisWeek(), c.week);
        QLocale::setDefault(old);
        social::noteOwnWrite(std::nullopt);
    }
}

namespace {

// A document as the service sends it, decoded as every read decodes it.
Doc served(const QString& path, const QJsonObject& fields) {
    return *Firestore::doc(
        {{"name", "projects/p/databases/(default)/documents/" + path}, {"fields", fields}});
}
QJsonObject text(const QString& s) { return {{"stringValue", s}}; }
QJsonObject array(const QJsonArray& values) {
    return {{"arrayValue", QJsonObject{{"values", values}}}};
}

}  // namespace

// Every text of another person's document comes back bounded, without controls and without
// direction controls, whichever record carries it; ids and keys are kept whole or not at all;
// a code is eight digits or none; member and session lists stop at their caps.
TEST(StudyRecords, OutsideTextIsBoundedOnRead) {
    // The overriding and closing direction marks used here could make text display in an order
    // other than the one it is stored in, for instance hiding how a file name ends.
    const QString rlo = QString(QChar(0x202E)), pdf = QString(QChar(0x202C));
    const QString marks = QString(QChar(0x0301)).repeated(200);  // one character, 201 units
    const QString esc = QString(QChar(0x1B)), nul = QString(QChar(0)), del = QString(QChar(0x7F));
    const QString nel = QString(QChar(0x85)), nbsp = QString(QChar(0xA0));
    // `characters` counts what a person sees as one character, not UTF-16 units, and controls are
    // removed before counting. A second bound of eight units a character stops one base letter
    // with hundreds of accents from filling the text.
    struct Case {
        QString raw;
        int characters;
        QString kept;
    } cases[] = {
        {rlo + "evil.exe" + pdf + " gnp", 12, "evil.exe gnp"},
        {QString(QChar(0x2066)) + "4/0" + QChar(0x2069) + QChar(0x202B), 12, "4/0"},
        {QString(5000, 'W'), 12, QString(12, 'W')},
        {"가나다라마바사아자차카타파하", 12, "가나다라마바사아자차카타"},
        {"👩‍👩‍👧‍👦 family", 2, "👩‍👩‍👧‍👦 "},  // one character of eleven units
        {"a" + marks + "b", 3, ""},  // a cluster far past eight units a character
        {"ab" + marks, 3, "a"},
        {QString::fromUtf8("שלום"), 12, QString::fromUtf8("שלום")},  // right-to-left text stays
        {"a\nb\tc\r" + esc + "[2J" + nul + del + nel + "d", 12, "abc[2Jd"},
        {QString(QChar(0x200F)) + "ab" + QChar(0x200E) + QChar(0x061C), 12, "ab"},
        {QString("a") + QChar(0x2028) + "b" + QChar(0x2029), 12, "ab"},
        {"x" + QString(5000, '\n') + "y", 12, "xy"},  // controls do not count as characters
        {"a" + nbsp + "b ~", 12, "a" + nbsp + "b ~"},  // the neighbours of the ranges stay
    };
    // With 3 characters the bound is 24 units. "a" with 200 accents is a single cluster of 201
    // units, so nothing fits, and the "b" after it is not reached either. The family emoji with 2
    // characters passes: eleven units and a space make 12, within 16.
    for (const Case& c : cases)
        EXPECT_EQ(outsideText(c.raw, c.characters), c.kept) << c.raw.size();
    const Case keys[] = {
        {"abcXYZ0123456789abcd", kIdLength, "abcXYZ0123456789abcd"},
        {QString(kIdLength, 'u'), kIdLength, QString(kIdLength, 'u')},
        {QString(kIdLength + 1, 'u'), kIdLength, ""},
        {"u\n", kIdLength, ""},
        {rlo + "u", kIdLength, ""},
        {"2026-03-05", Member::kDayLength, "2026-03-05"},
        {"2026-03-050", Member::kDayLength, ""},  // never cut into today's key
    };
    // Keys are compared for equality, so one that is too long or holds a control is emptied
    // instead of being cleaned or cut. A shortened key could match a different one.
    for (const Case& c : keys) EXPECT_EQ(outsideKey(c.raw, c.characters), c.kept) << c.raw.size();

    // A member document.
    const QString longName = QString(5000, QChar(0xAC00));
    // The direction mark in front is removed without using up a place, so twelve full characters
    // of the name remain; a place may have twenty.
    Member m = Member::read(
        "u", {{"name", rlo + longName}, {"place", longName}});
    EXPECT_EQ(m.name, longName.left(12));
    EXPECT_EQ(m.place, longName.left(20));
    // This time the texts pass through the wire form and its decoding. Only the control characters
    // of the escape sequence go, and its printable part "]0;x" stays as harmless text, while the
    // oversized day and week keys are dropped whole.
    Doc member = served(
        "groups/g/members/u1",
        {{"name", text("민" + esc + "]0;x" + QChar(7) + "\n지")},
         {"place", text("\t도서관" + nel)},
         {"day", text("2026-03-05" + QString(5000, 'x'))},
         {"week", text(QString(5000, '9'))}});
    m = Member::read(member.id(), member.fields);
    EXPECT_EQ(m.id, "u1");
    EXPECT_EQ(m.name, "민]0;x지");
    EXPECT_EQ(m.place, "도서관");
    EXPECT_EQ(m.day, "");
    EXPECT_EQ(m.week, "");
    member = served("groups/g/members/" + QString(5000, 'u'), {});
    EXPECT_EQ(Member::read(member.id(), member.fields).id, "");

    // A group document.
    QJsonArray ids{text("bad" + esc), text(QString(5000, 'u'))}, sessions;
    // Twenty thousand ids follow two unusable ones. The unusable ones are skipped without counting
    // toward the cap, so the kept list runs from u0 to u99.
    for (int i = 0; i < 20000; ++i) ids.append(text(QStringLiteral("u%1").arg(i)));
    // The first session has a valid start but an id that is too long. It is dropped as a whole,
    // which is why the first session kept below is s0.
    sessions.append(QJsonObject{
        {"mapValue",
         QJsonObject{{"fields", QJsonObject{{"id", text(QString(5000, 's'))},
                                            {"start", QJsonObject{{"timestampValue",
                                                                   "2026-03-05T08:30:00Z"}}}}}}}});
    for (int i = 0; i < 20000; ++i)
        sessions.append(QJsonObject{
            {"mapValue",
             QJsonObject{{"fields",
                          QJsonObject{{"id", text(QStringLiteral("s%1").arg(i))},
                                      {"title", text(longName + rlo)},
                                      {"start", QJsonObject{{"timestampValue",
                                                             "2026-03-05T08:30:00Z"}}}}}}}});
    StudyGroup g = StudyGroup::fromDoc(
        served("groups/g", {{"name", text(rlo + "a\nb" + esc + longName)},
                            {"owner", text(QString(5000, 'u'))},
                            {"code", text(rlo + QString(5000, '1'))},
                            {"members", array(ids)},
                            {"sessions", array(sessions)}}));
    // The limit of 20 characters applies after the controls are gone: "ab" takes two and the long
    // name fills the other 18.
    EXPECT_EQ(g.name, "ab" + longName.left(18));
    EXPECT_EQ(g.owner, "");
    EXPECT_EQ(g.code, "");
    ASSERT_EQ(g.members.size(), StudyGroup::kMaxMembers);
    EXPECT_EQ(g.members.front(), "u0");
    EXPECT_EQ(g.members.back(), "u99");
    ASSERT_EQ(g.sessions.size(), size_t(StudyGroup::kMaxSessions));
    EXPECT_EQ(g.sessions[0].id, "s0");
    EXPECT_EQ(g.sessions[0].title, longName.left(20));
    g = StudyGroup::fromDoc(served("groups/g", {{"owner", text("ua" + nul)}}));
    EXPECT_EQ(g.owner, "");  // never taken for another account's uid
    EXPECT_EQ(StudyGroup::fromDoc(served("groups/g", {{"owner", text("ua")}})).owner, "ua");

    // Only a code as the program makes them.
    const struct {
        QString raw;
        QString kept;
    } codes[] = {
        {"12345678", "12345678"},
        {"00000001", "00000001"},
        {"1234&evil=1#x", ""},
        {"1234567", ""},
        {"123456789", ""},
        {"1234 5678", ""},
        {"1234567" + nul, ""},
        {QString::fromUtf8("１２３４５６７８"), ""},  // full-width digits
        {QString::fromUtf8("٠١٢٣٤٥٦٧"), ""},
    };
    // A code that does not fit gives an empty one and is not repaired. Full-width digits are
    // refused here, although social::asciiDigits() converts them when a person types them.
    for (const auto& c : codes)
        EXPECT_EQ(StudyGroup::fromDoc(served("groups/g", {{"code", text(c.raw)}})).code, c.kept)
            << c.raw.toStdString();

    // The account goes through the same bounds when it is read back from its JSON: twelve
    // characters of the name, and the e-mail cut at 254, which here loses the part from the @ on.
    const auto user = CloudUser::fromJson(
        CloudUser{"u", rlo + "\n" + longName, "google", rlo + QString(300, 'a') + "@b"}.json());
    ASSERT_TRUE(user);
    EXPECT_EQ(user->name, longName.left(12));
    EXPECT_EQ(user->email, QString(254, 'a'));
}

TEST(StudyRecords, GroupAndSessionReading) {
    // The second session has no start and the third entry is not a map, so one session is left.
    // What that one lacks is filled in: a title, 60 minutes and no repeat.
    Doc d{"groups/g1",
          {{"members", QVariantList{"a", "b"}},
           {"sessions", QVariantList{QVariantMap{{"id", "s"}, {"start", dateValue(1e9)}},
                                     QVariantMap{{"id", "no start"}}, "junk"}}},
          {}};
    StudyGroup g = StudyGroup::fromDoc(d);
    EXPECT_EQ(g.name, "모임");
    EXPECT_EQ(g.members, (QStringList{"a", "b"}));
    ASSERT_EQ(g.sessions.size(), 1u);
    EXPECT_EQ(g.sessions[0].title, "모임");
    EXPECT_EQ(g.sessions[0].minutes, 60);
    EXPECT_EQ(g.sessions[0].repeats, GroupSession::Repeat::none);
    // A code is shown in two groups of four when it has eight digits; at another length, such as
    // seven, it is shown unchanged.
    g.code = "12345678";
    EXPECT_EQ(g.codeText(), "1234 5678");
    g.code = "1234567";
    EXPECT_EQ(g.codeText(), "1234567");
    EXPECT_EQ(GroupSession::fromFields(g.sessions[0].dictionary()), g.sessions[0]);
}

TEST(StudyRecords, Occurrences) {
    test::VirtualTime time(seoul(2026, 3, 5, 12, 0));
    using R = GroupSession::Repeat;
    // The first start has 15 seconds. Repeats are built from hour and minute, so the later day
    // gives 09:30:00, whereas the single session below keeps its exact start with the seconds.
    const GroupSession daily = GroupSession::make("d", seoul(2026, 3, 5, 9, 30, 15), 60, R::daily);
    // A repeating session has no occurrence on days before its first one.
    EXPECT_FALSE(daily.startOn(seoul(2026, 3, 4, 12, 0)));
    EXPECT_EQ(daily.startOn(seoul(2026, 3, 10, 1, 0)), seoul(2026, 3, 10, 9, 30));
    const GroupSession once = GroupSession::make("o", seoul(2026, 3, 5, 9, 30, 15), 60, R::none);
    EXPECT_EQ(once.startOn(seoul(2026, 3, 5, 23, 0)), seoul(2026, 3, 5, 9, 30, 15));
    EXPECT_FALSE(once.startOn(seoul(2026, 3, 6, 9, 0)));
    const GroupSession weekdays = GroupSession::make("w", seoul(2026, 3, 5, 9, 0), 60, R::weekdays);
    EXPECT_FALSE(weekdays.startOn(seoul(2026, 3, 7, 9, 0)));  // Saturday
    EXPECT_FALSE(weekdays.startOn(seoul(2026, 3, 8, 9, 0)));  // Sunday
    EXPECT_TRUE(weekdays.startOn(seoul(2026, 3, 9, 9, 0)));
    const GroupSession weekly =
        GroupSession::make("k", seoul(2026, 3, 4, 9, 0), 60, R::weekly);  // Wednesday
    EXPECT_TRUE(weekly.startOn(seoul(2026, 3, 11, 0, 0)));
    EXPECT_FALSE(weekly.startOn(seoul(2026, 3, 12, 0, 0)));
    // Starting at 23:50 for 60 minutes, a session runs until 00:50 of the next day. At 00:20 on
    // the 6th the running one is therefore that of the 5th, so looking at the current day alone
    // would miss it; at 00:51 it is over.
    const GroupSession late = GroupSession::make("l", seoul(2026, 3, 4, 23, 50), 60, R::daily);
    EXPECT_EQ(late.running(seoul(2026, 3, 6, 0, 20)), seoul(2026, 3, 5, 23, 50));
    EXPECT_FALSE(late.running(seoul(2026, 3, 6, 0, 51)));

    // A wall time that a daylight-saving gap skips moves to the first time that exists.
    time.clock.setZone(QTimeZone("Europe/Berlin"));
    const double berlin = QDateTime(QDate(2026, 3, 20), QTime(2, 30), QTimeZone("Europe/Berlin"))
                              .toMSecsSinceEpoch() /
                          1000.0;
    const GroupSession gap = GroupSession::make("g", berlin, 30, R::daily);
    // On 29 March 2026 clocks in Berlin go from 02:00 straight to 03:00, so 02:30 does not exist
    // that day. The session starts at 03:00, the first moment after the gap, and not at 03:30,
    // which shifting by the gap's length would give.
    const double expected =
        QDateTime(QDate(2026, 3, 29), QTime(3, 0), QTimeZone("Europe/Berlin")).toMSecsSinceEpoch() /
        1000.0;
    EXPECT_EQ(gap.startOn(expected), expected);
}

TEST(StudyRecords, KeysAndCodes) {
    test::VirtualTime time(seoul(2026, 3, 5, 12, 0));
    EXPECT_EQ(social::dayKey(seoul(2026, 3, 5, 0, 0)), "2026-03-05");
    // Kept because week keys follow the default locale, which this test changes twice and then
    // restores.
    const QLocale old;
    // Sunday-first: 1 January 2027 (a Friday) starts week 1, so 31 December 2026 is in it.
    QLocale::setDefault(QLocale(QLocale::Korean, QLocale::SouthKorea));
    // The year in the key is the year the week belongs to, not that of the date, so both sides of
    // the New Year get one key and a week's figures are not split in two.
    EXPECT_EQ(social::weekKey(seoul(2027, 1, 1, 12, 0)), "2027-1");
    EXPECT_EQ(social::weekKey(seoul(2026, 12, 31, 12, 0)), "2027-1");
    EXPECT_EQ(social::weekKey(seoul(2027, 1, 3, 12, 0)), "2027-2");
    // Monday-first: four days make week 1, so 1 January 2027 is still in 2026's last week.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(social::weekKey(seoul(2027, 1, 1, 12, 0)), "2026-53");
    EXPECT_EQ(social::weekKey(seoul(2027, 1, 4, 12, 0)), "2027-1");
    QLocale::setDefault(old);
    EXPECT_EQ(social::randomID().size(), 20);

    // Decimal digits of other scripts are turned into ASCII and everything else is dropped.
    // Circled numbers and fractions have a numeric value but are not decimal digits, so "①②3"
    // leaves just "3".
    struct Case {
        const char* typed;
        const char* digits;
    } cases[] = {{"1234 5678", "12345678"},
                 {"1234-5678", "12345678"},
                 {"１２３４５６７８", "12345678"},
                 {"①②3", "3"},
                 {"½12", "12"},
                 {"١٢٣", "123"},
                 {"abc", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(social::asciiDigits(QString::fromUtf8(c.typed)), c.digits) << c.typed;

    // A name left empty by trimming gets the default. Trimming takes spaces and tabs but not line
    // breaks, so "\na" further down stays as it is, and longer names are cut at 20 characters.
    EXPECT_EQ(Social::trimmedName(" \t "), "우리 모임");
    EXPECT_EQ(Social::trimmedName("  가나다  "), "가나다");
    EXPECT_EQ(Social::trimmedName(QString(25, u'가')), QString(20, u'가'));
    EXPECT_EQ(Social::trimmedName("\na"), "\na");
    // The thumb and its skin tone are two code points in four UTF-16 units but one visible
    // character, so cutting must not separate them.
    EXPECT_EQ(firstCharacters(QStringLiteral("👍🏽a"), 1), QStringLiteral("👍🏽"));
}

// A ratio that is not a number is written as -1.0, which Member::read() takes as no ratio, as the
// member test above shows. An ordinary ratio such as 0.5 passes through unchanged.
TEST(StudyRecords, StatusFieldsNeverCarryNonFiniteRatios) {
    test::VirtualTime time(seoul(2026, 3, 5, 12, 0));
    MyStatus s;
    s.good = std::nan("");
    s.weekGood = 0.5;
    const Fields f = social::statusFields(s, "n", MateLook(), time.clock.now());
    EXPECT_EQ(f.value("good").toDouble(), -1.0);
    EXPECT_EQ(f.value("weekGood").toDouble(), 0.5);
    // Pins the number of fields in the document, so adding or removing one in statusFields() has
    // to be matched here.
    EXPECT_EQ(f.keys().size(), 17);
    // Where the figures were made: Seoul's offset, and the first weekday of this locale.
    EXPECT_EQ(f.value("zone").toLongLong(), 9 * 3600);
    EXPECT_EQ(f.value("weekStart").toLongLong(), int(QLocale().firstDayOfWeek()));
    // A reader anywhere reads them back.
    const Member m = Member::read("u", f);
    EXPECT_EQ(m.zone, 9 * 3600);
    EXPECT_EQ(m.weekStart, int(QLocale().firstDayOfWeek()));
    // Values that no place on earth can have are read as absent: an offset of 20 hours, and a
    // weekday 8 where Qt counts from 1 for Monday to 7 for Sunday.
    EXPECT_FALSE(Member::read("u", {{"zone", 20 * 3600}, {"weekStart", 8}}).zone);
    EXPECT_FALSE(Member::read("u", {{"zone", 20 * 3600}, {"weekStart", 8}}).weekStart);
}

TEST(StudyRecords, SessionMergeKeepsOthersEdits) {
    // The id comes first here but last in make(), so that a session can keep its id while its
    // title changes. The merge matches sessions by id.
    auto s = [](const char* id, const char* title) {
        return GroupSession::make(title, 1e9, 60, GroupSession::Repeat::none, id);
    };
    // A merge from three sides: `base` is what the edit started from, `mine` the edited list and
    // `theirs` what is stored by now. Comparing `mine` with `base` tells a deletion from a session
    // that someone else has added since.
    const std::vector<GroupSession> base{s("a", "A"), s("b", "B")};
    const std::vector<GroupSession> mine{s("b", "B2"),
                                         s("c", "C")};  // deleted a, edited b, added c
    const std::vector<GroupSession> theirs{s("a", "A"), s("b", "B"), s("d", "D")};  // added d
    const auto merged = Social::mergeSessions(base, mine, theirs);
    QStringList titles;
    for (const auto& m : merged) titles << m.title;
    // Their order leads: A is gone because it was deleted here, B takes this side's title, D is
    // kept although `mine` does not have it, and C, new on this side, goes to the end.
    EXPECT_EQ(titles, (QStringList{"B2", "D", "C"}));
}
