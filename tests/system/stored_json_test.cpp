// The stored-JSON reader: whatever Qt's parser reads, it reads alike; of what Qt refuses whole
// for one bad byte or number, it keeps every value it can read and names what it set aside.
#include "system/RecordArray.h"
#include "system/RecordDates.h"
#include "system/StoredJson.h"
#include "support/SameJson.h"
#include "support/TempStore.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringEncoder>

using namespace sv;

namespace {

QByteArray compact(const QJsonDocument& d) { return d.toJson(QJsonDocument::Compact); }

}  // namespace

TEST(StoredJson, ReadsWhatQtReadsAlike) {
    const QByteArray documents[] = {
        R"({})",
        R"([])",
        "\xEF\xBB\xBF{\"a\": 1}",
        R"({"i": 9007199254740993, "big": 9223372036854775807, "over": 9223372036854775808})",
        R"({"n": -0, "d": 1.0, "e": 2.5e-3, "E": -1E+2, "z": 0.000, "tiny": 5e-324})",
        // Numbers as Qt reads them: with no digit before the point, with none after it, and a
        // whole one written as a fraction or an exponent read as an integer where it fits.
        R"([.5, -.5, 1., 0.5e1, -0.0, 1e16, 9007199254740993.0, -9223372036854775809, 1e19,
            1.00000000000000000001, 123456789012345678901234567890])",
        R"({"s": "tab\tq\"b\\s\/u\u00e9\ud83d\ude00", "empty": "", "ko": "자세", "x": "\q"})",
        R"({"alone": "x\ud800y\udc00", "k\ude00": 1})",
        // Names past U+FFFF against names from U+E000: Qt's parser orders them otherwise than
        // an object built by insertion.
        "{\"\xEE\x80\x80\": 1, \"\xF0\x9F\x98\x80\": 2, \"\xEF\xBF\xBD\": 3, \"a\": 4}",
        QByteArray("[\"c\x01\x1F\", \"\\u0000\", \"\0\"]", 22),
        // A byte order mark inside a text is a character of it (one opening a text with no
        // escape Qt drops).
        "{\"a\": \"\\u0007\xEF\xBB\xBFx\", \"\\t\xEF\xBB\xBFk\": 1}",
        "{\"\xEF\xBB\xBFk\": [\"\xEF\xBB\xBFx\", \"a\xEF\xBB\xBF\", \"\xEF\xBB\xBF\xEF\xBB\xBF\", "
        "\"\xEF\xBB\xBF\\t\"]}",
        R"({"t": true, "f": false, "n": null, "l": [1, [2, {"x": [3]}]], "o": {"$data": "AAE="}})",
        R"({"e": [1e300, -2.5E-300, 1e+100], "s": "1e999 \" : "})",
        " \r\n\t[ 1 , \"x\" , { } ] \n",
        QByteArray(1024, '[') + QByteArray(1024, ']'),
    };
    for (const QByteArray& text : documents) {
        SCOPED_TRACE(text.left(80).toStdString());
        QJsonParseError error{};
        const QJsonDocument qt = QJsonDocument::fromJson(text, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError);
        const json::Stored own = json::read(text);
        EXPECT_TRUE(own.whole()) << json::summary(own.setAside).toStdString();
        EXPECT_TRUE(test::sameJson(own.doc, qt))
            << compact(own.doc).toStdString() << "\n" << compact(qt).toStdString();
    }
}

TEST(StoredJson, KeepsEveryValueItCanReadAndSaysWhatItSetAside) {
    // Lists nested 2,000 deep: the 1,024th level holds the rest as its text.
    const QByteArray deep = QByteArray("{\"kept\": 1, \"deep\": ") + QByteArray(2000, '[') +
                            QByteArray(2000, ']') + "}";
    const QByteArray deepRead = "{\"deep\":" + QByteArray(1023, '[') + '"' + QByteArray(977, '[') +
                                QByteArray(977, ']') + '"' + QByteArray(1023, ']') + ",\"kept\":1}";
    const struct {
        QByteArray text;
        QByteArray read;     // compact
        QString setAside;    // the summary
    } cases[] = {
        {R"({"a": 1, "workEndMinutes": 1e400, "b": true})",
         R"({"a":1,"b":true,"workEndMinutes.unreadable":"1e400"})",
         "workEndMinutes: a number out of range"},
        {R"({"under": -1e-400})", R"({"under.unreadable":"-1e-400"})", "under: a number out of range"},
        {"{\"a\": \"x\xFFy\", \"b\": 2}", "{\"a\":\"x\xEF\xBF\xBDy\",\"b\":2}",
         "1 text with bytes that are not UTF-8 or bad escapes, replaced"},
        {R"({"a": "\uZZ", "b": "x\u12"})", "{\"a\":\"\xEF\xBF\xBDZZ\",\"b\":\"x\xEF\xBF\xBD\"}",
         "2 texts with bytes that are not UTF-8 or bad escapes, replaced"},
        {R"({"k": 1, "k": 2})", R"({"k":2,"k.unreadable":1})", "k: written twice"},
        // Written twice deep in a list, and after a text holding an escaped quote and a colon.
        {R"([{"a": 1}, [{"b": 2, "b": 3}]])", R"([{"a":1},[{"b":3,"b.unreadable":2}]])",
         "b: written twice"},
        {R"({"s": "q\":", "s": 2})", R"({"s":2,"s.unreadable":"q\":"})", "s: written twice"},
        {R"({"k.unreadable": 0, "k": 1, "k": 2, "k": 1e999})",
         R"({"k":2,"k.unreadable":0,"k.unreadable.1":1,"k.unreadable.2":"1e999"})",
         "k: written twice; k: a number out of range"},
        {R"([1, 1e999, 2])", R"([1,"1e999",2])", "a number out of range in a list"},
        // A byte order mark opening a text is a character of it, kept as it is written.
        {"{\"\xEF\xBB\xBFk\": \"\xEF\xBB\xBFx\"}", "{\"\xEF\xBB\xBFk\":\"\xEF\xBB\xBFx\"}", ""},
        // A token that is not JSON goes aside as its text, and reading goes on, at any depth.
        {R"({"a": NaN, "guideDone": true, "l": [1, Infinity, {"x": -Infinity, "y": 2}], "z": 3})",
         R"({"a.unreadable":"NaN","guideDone":true,)"
         R"("l":[1,"Infinity",{"x.unreadable":"-Infinity","y":2}],"z":3})",
         "a: text that is not JSON; text that is not JSON in a list; x: text that is not JSON"},
        {R"({"w": tru, "n": nul, "f": 1.5.5, "h": 0x10, "q": 'q', "k": 1})",
         R"({"f.unreadable":"1.5.5","h.unreadable":"0x10","k":1,"n.unreadable":"nul",)"
         R"("q.unreadable":"'q'","w.unreadable":"tru"})",
         "w: text that is not JSON; n: text that is not JSON; f: text that is not JSON; "
         "h: text that is not JSON; q: text that is not JSON"},
        // Text after a value: a scalar goes aside with it, a list or object stays.
        {R"({"a": 1 "b": [2, "]"], "o": {"x": 1} {"y", 2}, "c": 3})",
         R"({"a.unreadable":"1 \"b\": [2, \"]\"]","c":3,"o":{"x":1},"o.unreadable":"{\"y\", 2}"})",
         "a: text that is not JSON; o: text that is not JSON"},
        {R"({"a": , "b" 1, 2: 3, "c": 4,})",
         R"({".unreadable":"2: 3","b.unreadable":"1","c":4})",
         "a: no value; b: text that is not JSON; a member with no name at byte 15; "
         "a member with no name at byte 28"},
        {R"([1,, 2,])", "[1,2]",
         "an empty element in a list at byte 3; an empty element in a list at byte 7"},
        // A bracket of the other kind closes the list or object it is in.
        {R"([[1, 2} , 3])", R"([[1,2],3])", "a '}' closing a list at byte 6"},
        // Cut short: the lists and objects open at the cut keep what they read.
        {R"({"a": 1, "b": {"c": 2, "d": )", R"({"a":1,"b":{"c":2}})", "cut short from byte 23 on"},
        {R"({"l": [1, {"x": "y"}, 3)", R"({"l":[1,{"x":"y"}]})", "cut short from byte 22 on"},
        {R"({"a": 1, "b": "unfinished)", R"({"a":1})", "cut short from byte 9 on"},
        {R"({"a": 1, "b": tru)", R"({"a":1})", "cut short from byte 9 on"},
        {R"({"a": NaN)", R"({})", "cut short from byte 1 on"},
        {R"({"a": 1} x)", R"({"a":1})", "unreadable from byte 9 on"},
        {deep, deepRead, "nested too deep in a list"},
        {"nothing", "", "no object or array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.left(80).toStdString());
        const json::Stored own = json::read(c.text);
        EXPECT_EQ(c.read.isEmpty() ? QByteArray() : compact(own.doc), c.read);
        EXPECT_EQ(json::summary(own.setAside).toStdString(), c.setAside.toStdString());
    }
    // A long list of what was set aside names the first few.
    QByteArray many = "{";
    for (int i = 0; i < 8; ++i) many += "\"n" + QByteArray::number(i) + "\": 1e999,";
    many += "\"x\": 0}";
    EXPECT_EQ(json::summary(json::read(many).setAside),
              "n0: a number out of range; n1: a number out of range; n2: a number out of range; "
              "n3: a number out of range; n4: a number out of range; 3 more");
}

// A key nested 100,000 deep keeps its first 1,024 levels, the rest as text at the last of them,
// and every key after it.
TEST(StoredJson, AKeyNestedPastTheLimitLosesNoKeyAfterIt) {
    constexpr int kLevels = 100000;
    QByteArray text = R"({"before": 1, "k": )";
    for (int i = 0; i < kLevels; ++i) text += R"({"k": )";
    text += "1" + QByteArray(kLevels, '}') + R"(, "after": 2})";
    const json::Stored own = json::read(text);
    EXPECT_EQ(json::summary(own.setAside), "k: nested too deep");
    QJsonObject o = own.doc.object();
    EXPECT_EQ(o.value("before"), 1);
    EXPECT_EQ(o.value("after"), 2);
    int depth = 1;
    for (; o.value("k").isObject(); ++depth) o = o.value("k").toObject();
    EXPECT_EQ(depth, json::kMaxDepth);
    const QString kept = o.value("k.unreadable").toString();
    const int rest = kLevels - json::kMaxDepth + 1;  // the levels past the limit
    EXPECT_EQ(kept, QString(R"({"k": )").repeated(rest) + "1" + QString(rest, u'}'));
}

// A key written many times keeps each earlier value under its own number.
TEST(StoredJson, AKeyWrittenManyTimesKeepsEveryValue) {
    constexpr int kCopies = 5000;
    QByteArray text = "{";
    for (int i = 0; i < kCopies; ++i) text += R"("k": )" + QByteArray::number(i) + ",";
    text += R"("k.unreadable.7": "mine"})";
    const QJsonObject o = json::read(text).doc.object();
    EXPECT_EQ(o.size(), kCopies + 1);
    EXPECT_EQ(o.value("k"), kCopies - 1);
    EXPECT_EQ(o.value("k.unreadable"), 0);
    EXPECT_EQ(o.value("k.unreadable.7"), "mine");  // the file's own key written last holds
    EXPECT_EQ(o.value("k.unreadable.7.unreadable"), 7);
    EXPECT_EQ(o.value("k.unreadable." + QString::number(kCopies - 2)), kCopies - 2);
}

// A file written as UTF-16 or UTF-32 with a byte order mark reads as its UTF-8 would; units that
// are not of its encoding are replaced and said.
TEST(StoredJson, ReadsUtf16AndUtf32WithAByteOrderMark) {
    const QString text = QString::fromUtf8(R"({"ko": "자세", "emoji": "😀", "n": [1, 2.5]})");
    const QJsonDocument utf8 = json::read(text.toUtf8()).doc;
    ASSERT_TRUE(utf8.isObject());
    for (const auto encoding : {QStringConverter::Utf16LE, QStringConverter::Utf16BE,
                                QStringConverter::Utf32LE, QStringConverter::Utf32BE}) {
        SCOPED_TRACE(QStringConverter::nameForEncoding(encoding));
        QStringEncoder encode(encoding, QStringConverter::Flag::WriteBom);
        const QByteArray bytes = encode(text);
        const json::Stored own = json::read(bytes);
        EXPECT_TRUE(own.whole()) << json::summary(own.setAside).toStdString();
        EXPECT_EQ(own.doc, utf8);
    }
    // A surrogate alone, and a file cut inside a unit.
    const QByteArray alone = QByteArray("\xFF\xFE{\0\"\0a\0\"\0:\0\"\0\x00\xD8\"\0}\0", 20);
    const json::Stored own = json::read(alone + "x");
    EXPECT_EQ(own.doc.object().keys(), QStringList{"a"});
    EXPECT_EQ(json::summary(own.setAside).toStdString(), "bytes that are not UTF-16LE, replaced");
}

// A settings file whose top level is a list holds no settings: it is kept beside the file before
// the file is written, and the settings start afresh.
TEST(StoredJson, ASettingsFileThatIsAListIsKeptAside) {
    test::TempStore s;
    const QByteArray list = R"([{"guideDone": true}])";
    {
        QFile f(s.path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(list);
    }
    s.reopen();
    EXPECT_FALSE(s.defaults().loadedCleanly());
    EXPECT_TRUE(s.defaults().startedAfresh());
    ASSERT_TRUE(s.defaults().set("x", 1));
    QFile kept(s.path() + ".unreadable");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), list);
}

// A record list with one number out of range, one bad byte or one token that is not JSON keeps
// its other records; it counts as damaged, so its stored value is kept before the list is
// written again.
TEST(StoredJson, ARecordListReadInPartKeepsItsOtherRecords) {
    test::TempStore s;
    const auto decode = [](const QJsonValue& v) -> std::optional<qint64> {
        const QJsonValue n = v.toObject().value("v");
        if (!n.isDouble()) return std::nullopt;
        return n.toInteger();
    };
    for (const QByteArray& data : {QByteArray(R"([{"v":1},{"v":1e400},{"v":3}])"),
                                   QByteArray("[{\"v\":1},{\"v\":2,\"w\":\"\xFF\"},{\"v\":3}]"),
                                   QByteArray(R"([{"v":1},{"v":NaN},{"v":3}])")}) {
        SCOPED_TRACE(data.toStdString());
        s.defaults().set("list", data);
        bool damaged = false;
        const std::vector<qint64> read = records::load<qint64>(s.defaults(), "list", damaged, decode);
        EXPECT_TRUE(damaged);
        EXPECT_EQ(read.front(), 1);
        EXPECT_EQ(read.back(), 3);
        records::save(s.defaults(), "list", QJsonArray{1}, damaged);
        EXPECT_EQ(s.defaults().typedData("list.unreadable"), data);
        s.defaults().remove("list.unreadable");
    }
}

// A long list is read a run of its elements at a time: wherever the runs are cut, its elements
// read as the whole list reads, and anything but one list that reads whole is left to read().
TEST(StoredJson, AListReadInRunsReadsAsTheWholeList) {
    const QByteArray lists[] = {
        R"([])",
        " \n[ 1 ,\t\"x\" , { } ]\r\n",
        R"([{"s": "a, b] } [ {", "n": [1, [2, 3]]}, "\"],[\\", "\\", {"k": {"l": [{}]}}, -0.5])",
        // Read by the program's own reader (a long exponent), each run as the whole.
        R"([{"a": 1}, 1e300, {"b": ["x,y", {"c": 1}]}, null, true])",
        "[\"\xEF\xBB\xBF,\", \"\xEC\x9E\x90\xEC\x84\xB8\", [[[]]], {\"\": \"]\"}]",
    };
    for (const QByteArray& text : lists)
        for (const qsizetype piece : {1, 2, 7, 4096}) {
            SCOPED_TRACE(text.toStdString() + " in runs of " + std::to_string(piece));
            QJsonArray runs;
            qsizetype next = 0;
            ASSERT_TRUE(json::readPieces(text, piece, [&](const QJsonArray& run, qsizetype first) {
                EXPECT_EQ(first, next);
                next += run.size();
                for (const QJsonValue& v : run) runs.append(v);
            }));
            const json::Stored whole = json::read(text);
            ASSERT_TRUE(whole.whole());
            EXPECT_TRUE(test::sameJson(runs, whole.doc.array()))
                << compact(QJsonDocument(runs)).toStdString();
        }
    const QByteArray refused[] = {
        "",
        R"({"a": [1, 2]})",
        "[1, 2] x",
        "[1, 2}",
        "[1, 2,]",
        "[1,, 2]",
        "[1, \"a]",
        "[1, 2",
        R"([{"a": 1, "a": 2}, 3])",
        "[1, tru, 3]",
        R"([1, {"v": 1e400}])",
        "\xEF\xBB\xBF[1, 2]",
        "[" + QByteArray(64, ' ') + ", 1]",
    };
    for (const QByteArray& text : refused)
        for (const qsizetype piece : {1, 16}) {
            SCOPED_TRACE(text.toStdString());
            EXPECT_FALSE(json::readPieces(text, piece, [](const QJsonArray&, qsizetype) {}));
        }
}

// A record list long enough to be read in runs gives what reading it whole gives: its records,
// where each lies among the stored elements, the elements that did not read, and its damage.
TEST(StoredJson, ALongRecordListReadsAsAShortOne) {
    const auto decode = [](const QJsonValue& v) -> std::optional<double> {
        if (!v.isObject() || !v.toObject().value("t").isDouble()) return std::nullopt;
        return v.toObject().value("t").toDouble();
    };
    const auto list = [](const QByteArray& middle) {
        QByteArray text = "[";
        for (int i = 0; i < 20000; ++i) {
            if (i == 10000) text += middle + ",";
            text += R"({"t": 1.7e9, "pad": "a run of text, with [brackets] and {braces}"},)";
        }
        text += R"({"t": 1.7e9}])";
        return text;
    };
    const struct {
        QByteArray middle;
        bool whole;
    } rows[] = {
        {R"({"t": 1.7e9})", true},
        {R"("not a record")", true},  // an element that does not decode
        {R"({"t": 9.0e8})", true},    // dated before the program could have written it
        {R"({"t": NaN})", false},     // bytes that do not read
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.middle.toStdString());
        const records::StoredList stored{true, list(row.middle)};
        ASSERT_GT(stored.data->size(), 2 * records::kReadPieceBytes);
        std::vector<qsizetype> at;
        const records::ReadList<double> read = records::readList<double>(stored, decode, &at);
        EXPECT_TRUE(read.array);
        EXPECT_EQ(read.whole, row.whole);
        // The whole list, read as one.
        const json::Stored whole = json::read(*stored.data);
        std::vector<double> records;
        std::vector<qsizetype> wholeAt;
        QJsonArray unread;
        const QJsonArray elements = whole.doc.array();
        for (qsizetype i = 0; i < elements.size(); ++i) {
            if (const auto t = decode(elements.at(i))) {
                records.push_back(*t);
                wholeAt.push_back(i);
            } else {
                unread.append(elements.at(i));
            }
        }
        EXPECT_EQ(read.records, records);
        EXPECT_EQ(at, wholeAt);
        EXPECT_EQ(read.skipped, !unread.isEmpty());
        EXPECT_TRUE(test::sameJson(read.unread, unread));
        // A record dated before 2001 is set aside with its stored text.
        const records::ReadList<double> dated =
            records::readDated<double>(stored, 1.8e9, decode, [](double t) {
                return std::pair{t, t};
            });
        EXPECT_EQ(dated.datedAside, row.middle.contains("9.0e8") ? 1u : 0u);
        if (dated.datedAside > 0) {
            EXPECT_EQ(dated.unread.last().toObject().value("t").toDouble(), 9.0e8);
        }
    }
}

// A file too large to hold is looked through a piece at a time: each member kept reads as the
// whole document reads it, wherever the pieces cut, and what is left out is said with its size.
TEST(MemberScan, KeepsEachWantedMemberAsTheWholeReadReadsIt) {
    const QByteArray documents[] = {
        R"({"a": 1, "skip": [1, {"x": "}]"}], "b": {"c": "\"q\\", "d": [true, null]}})",
        "\xEF\xBB\xBF{\"a\": \"x\\u0062\", \"\\u0062\": [1, 2]}",
        // A name that opens with a byte order mark is another name than the one without it.
        "{\"\xEF\xBB\xBFskip\": 1, \"skip\": 2, \"\xEF\xBB\xBF\": 3}",
        // Damage read as read() reads it: a value that is not JSON, a member with no name or
        // colon, a stray comma, a bracket of the other kind, text after the object.
        R"({"a": tru, nameless, "b" 7, , "c": [1, 2}, "d": 3] {"e": 4})",
        // A key written twice: the later holds where it reads.
        R"({"a": [1], "b": 2, "a": [3]})",
        R"({"a": 1, "a": tru, "b": 2, "b": , "c": 3, "c" 4})",
        // Cut short: in a list, in an object, in a text.
        R"({"a": 1, "b": [1, 2, {"c": 3)",
        R"({"a": 1, "b": {"c": 3, "d": )",
        R"({"a": 1, "b": "cut)",
        R"([{"a": 1}])",
        R"(  )",
    };
    const auto members = [](const QByteArray& text) {
        QJsonObject o = json::read(text).doc.object();
        for (const QString& k : o.keys())
            if (k.contains(QLatin1String(".unreadable"))) o.remove(k);
        return o;
    };
    for (const QByteArray& text : documents) {
        SCOPED_TRACE(text.toStdString());
        for (const qsizetype piece : {qsizetype(1), qsizetype(2), qsizetype(7), text.size()}) {
            json::MemberScan scan([](const QString& k) { return k != u"skip"; }, 1 << 20);
            for (qsizetype at = 0; at < text.size(); at += piece)
                scan.feed(QByteArrayView(text).sliced(at, std::min(piece, text.size() - at)));
            QJsonObject want = members(text);
            want.remove(QStringLiteral("skip"));
            EXPECT_TRUE(test::sameJson(members(scan.object()), want))
                << "pieces of " << piece << ": " << scan.object().toStdString();
        }
    }

    // Past the bound the largest go, however the members are ordered; one huge member alone
    // costs only itself.
    const QByteArray big = "\"" + QByteArray(5000, 'x') + "\"";
    json::MemberScan scan([](const QString&) { return true; }, 2500);
    scan.feed("{\"huge\": " + big + ", \"a\": \"" + QByteArray(1400, 'a') + "\", \"b\": \"" +
              QByteArray(1500, 'b') + "\", \"c\": 3}");
    const QJsonObject kept = json::read(scan.object()).doc.object();
    EXPECT_EQ(kept.keys(), (QStringList{"a", "c"}));
    ASSERT_EQ(scan.leftOut().size(), 2u);
    EXPECT_EQ(scan.leftOut()[0].name, u"huge");
    EXPECT_EQ(scan.leftOut()[0].bytes, 8 + big.size());
    EXPECT_EQ(scan.leftOut()[1].name, u"b");
    EXPECT_FALSE(scan.cut());
}

// Long base64 texts read apart from a settings document: put back in their places, the
// document is the one read whole, and only the ones in the program's own shape are taken apart.
TEST(StoredJson, LongDataReadApartReadsAsTheWholeDocument) {
    const QByteArray a(json::kDataApartBytes, 'A');
    const QByteArray b = QByteArray(json::kDataApartBytes, 'b') + "+/9=";
    const struct {
        QByteArray text;
        QStringList apart;
    } rows[] = {
        {R"({"k": {"$data": ")" + a + R"("}, "n": 1})", {"k"}},
        {" {\n \"k\" :\t{ \"$data\"\r: \"" + b + "\" } , \"$data\": {\"$data\": \"" + a + "\"}}",
         {"k", "$data"}},
        {R"({"k": {"$data": "QUJD"}, "s": "x"})", {}},
        {R"({"k": {"v": {"$data": ")" + a + R"("}}})", {}},
        {R"({"k": {"$data": ")" + a + R"(", "more": 1}})", {}},
        {R"({"k": {"more": 1, "$data": ")" + a + R"("}})", {}},
        {R"({"k": {"$data": ")" + a + R"(\/"}})", {}},
        {R"({"k\"": {"$data": ")" + a + R"("}})", {}},
        {R"({"x\\": {"$data": ")" + a + R"("}})", {}},
        {R"({"k": [{"$data": ")" + a + R"("}]})", {}},
        {R"([{"$data": ")" + a + R"("}])", {}},
        // Read by the program's own reader: a key written twice, a value Qt refuses, a cut.
        {R"({"k": {"$data": ")" + a + R"("}, "k": {"$data": ")" + b + R"("}})", {}},
        {R"({"k": {"$data": ")" + a + R"("}, "t": tru})", {}},
        {R"({"k": {"$data": ")" + a + R"("}, "t": 1e400})", {}},
        {R"({"k": {"$data": ")" + a, {}},
        {R"({"k": {"$data": ")" + a + R"("})", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.left(60).toStdString() + " … " + row.text.right(40).toStdString());
        const json::Stored whole = json::read(row.text);
        const json::Stored apart = json::read(row.text, json::DataTexts::apart);
        EXPECT_EQ(apart.setAside, whole.setAside);
        QStringList names = apart.data.keys();
        names.sort();
        QStringList expected = row.apart;
        expected.sort();
        EXPECT_EQ(names, expected);
        QJsonObject o = apart.doc.object();
        for (auto it = apart.data.begin(); it != apart.data.end(); ++it) {
            EXPECT_EQ(o.value(it.key()), QJsonObject({{"$data", ""}}));
            o.insert(it.key(), QJsonObject{{"$data", QString::fromLatin1(*it)}});
        }
        EXPECT_TRUE(apart.data.isEmpty() || whole.doc.isObject());
        if (whole.doc.isObject())
            EXPECT_TRUE(test::sameJson(o, whole.doc.object()));
        else
            EXPECT_EQ(apart.doc, whole.doc);
    }
}
