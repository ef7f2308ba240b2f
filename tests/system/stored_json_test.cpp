// The stored-JSON reader: whatever Qt's parser reads, it reads alike; of what Qt refuses whole
// for one bad byte or number, it keeps every value it can read and names what it set aside.
#include "system/RecordArray.h"
#include "system/StoredJson.h"
#include "support/TempStore.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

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
        R"({"s": "tab\tq\"b\\s\/u\u00e9\ud83d\ude00", "empty": "", "ko": "자세", "x": "\q"})",
        R"({"alone": "x\ud800y\udc00", "k\ude00": 1})",
        R"({"t": true, "f": false, "n": null, "l": [1, [2, {"x": [3]}]], "o": {"$data": "AAE="}})",
        " \r\n\t[ 1 , \"x\" , { } ] \n",
    };
    for (const QByteArray& text : documents) {
        SCOPED_TRACE(text.toStdString());
        QJsonParseError error{};
        const QJsonDocument qt = QJsonDocument::fromJson(text, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError);
        const json::Stored own = json::read(text);
        EXPECT_TRUE(own.whole()) << json::summary(own.setAside).toStdString();
        EXPECT_EQ(own.doc, qt);
        // Integers stay integers, as the settings' readers tell them from doubles.
        if (qt.isObject())
            for (const QString& key : qt.object().keys())
                EXPECT_EQ(own.doc.object().value(key).toVariant().metaType(),
                          qt.object().value(key).toVariant().metaType())
                    << key.toStdString();
    }
}

TEST(StoredJson, KeepsEveryValueItCanReadAndSaysWhatItSetAside) {
    const QByteArray deep = QByteArray("{\"kept\": 1, \"deep\": ") + QByteArray(2000, '[') +
                            QByteArray(2000, ']') + "}";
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
        {R"({"k.unreadable": 0, "k": 1, "k": 2, "k": 1e999})",
         R"({"k":2,"k.unreadable":0,"k.unreadable.1":1,"k.unreadable.2":"1e999"})",
         "k: written twice; k: a number out of range"},
        {R"([1, 1e999, 2])", R"([1,"1e999",2])", "a number out of range in a list"},
        {R"({"a": 1, "b": {"c": 2, "d": )", R"({"a":1})", "unreadable from byte 28 on"},
        {R"({"a": 1} x)", R"({"a":1})", "unreadable from byte 9 on"},
        {R"({"a": 1, "b": tru})", R"({"a":1})", "unreadable from byte 14 on"},
        {deep, R"({"kept":1})", "unreadable from byte 1043 on"},
        {"nothing", "", "no object or array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.left(80).toStdString());
        const json::Stored own = json::read(c.text);
        EXPECT_EQ(c.read.isEmpty() ? QByteArray() : compact(own.doc), c.read);
        EXPECT_EQ(json::summary(own.setAside), c.setAside);
    }
    // A long list of what was set aside names the first few.
    QByteArray many = "{";
    for (int i = 0; i < 8; ++i) many += "\"n" + QByteArray::number(i) + "\": 1e999,";
    many += "\"x\": 0}";
    EXPECT_EQ(json::summary(json::read(many).setAside),
              "n0: a number out of range; n1: a number out of range; n2: a number out of range; "
              "n3: a number out of range; n4: a number out of range; 3 more");
}

// A record list with one number out of range or one bad byte keeps its other records; it counts
// as damaged, so its stored value is kept before the list is written again.
TEST(StoredJson, ARecordListReadInPartKeepsItsOtherRecords) {
    test::TempStore s;
    const auto decode = [](const QJsonValue& v) -> std::optional<qint64> {
        const QJsonValue n = v.toObject().value("v");
        if (!n.isDouble()) return std::nullopt;
        return n.toInteger();
    };
    for (const QByteArray& data : {QByteArray(R"([{"v":1},{"v":1e400},{"v":3}])"),
                                   QByteArray("[{\"v\":1},{\"v\":2,\"w\":\"\xFF\"},{\"v\":3}]")}) {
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
