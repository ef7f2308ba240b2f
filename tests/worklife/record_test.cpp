/*
 * Checks a day's record in two ways: the figures computed from its spans, and its passage to JSON
 * and back. The first test runs a table of span lists through one set of expectations. The second
 * writes a record, reads it back through JSON text, then alters copies of the written object one
 * at a time to see each refused.
 */
#include "system/Clock.h"
#include "worklife/WorkDay.h"
#include "worklife_rig.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace sv;
using test::seoul;

TEST(WorkDayRecord, DerivedFigures) {
    const double t = seoul(9);
    struct Case {
        const char* name;
        std::vector<WorkDay::Span> spans;
        // Both are in minutes while spans are in seconds: 90 s and 30 s give 2.0 seated and 1.5
        // longest.
        double seated, longest;
        // One less than the number of spans, however short the gaps, and 0 without spans.
        int breaks;
    } cases[] = {
        {"no spans", {}, 0, 0, 0},
        {"90 s and 30 s", {{t, t + 90}, {t + 200, t + 230}}, 2.0, 1.5, 1},
        {"three spans seconds apart",
         {{t, t + 60}, {t + 61, t + 62}, {t + 63, t + 123}},
         121.0 / 60,
         1,
         2},
        {"a span just opened", {{t, t}}, 0, 0, 0},
        {"an empty span still counts as a gap", {{t, t + 60}, {t + 100, t + 100}}, 1, 1, 1},
    };
    for (const Case& c : cases) {
        WorkDay d;
        d.spans = c.spans;
        EXPECT_DOUBLE_EQ(d.seated(), c.seated) << c.name;
        EXPECT_DOUBLE_EQ(d.longest(), c.longest) << c.name;
        EXPECT_EQ(d.breaks(), c.breaks) << c.name;
        EXPECT_EQ(d.first().has_value(), !c.spans.empty()) << c.name;
        EXPECT_EQ(d.last().has_value(), !c.spans.empty()) << c.name;
    }
}

TEST(WorkDayRecord, StoredFormCountsFrom2001AndRoundTrips) {
    WorkDay d;
    d.day = seoul(0);  // midnight in Seoul: 15:00 UTC the day before
    d.spans = {{seoul(9, 0, 0) + 0.25, seoul(9, 42, 7) + 0.5}};
    d.eyeBreaks = 2;
    d.breathes = 3;
    // Too large for 32 bits, so a narrower count would not survive the round trip.
    d.stands = 9000000000LL;
    const QJsonObject o = *d.toJson();
    const double utc1500 =
        QDateTime(QDate(2026, 3, 1), QTime(15, 0), QTimeZone::utc()).toSecsSinceEpoch() -
        978307200.0;
    EXPECT_DOUBLE_EQ(o["day"].toDouble(), utc1500);
    EXPECT_DOUBLE_EQ(o["spans"].toArray()[0].toObject()["start"].toDouble(),
                     toReferenceDate(d.spans[0].start));
    EXPECT_EQ(o.keys(), (QStringList{"breathes", "day", "eyeBreaks", "spans", "stands"}));

    QJsonObject extra = o;
    extra["note"] = "ignored";
    const auto back =
        WorkDay::fromJson(QJsonDocument::fromJson(QJsonDocument(extra).toJson()).object());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->stands, 9000000000LL);
    // Near today's Unix times adjacent doubles lie about 2.4e-7 s apart, so shifting the epoch and
    // back may round.
    EXPECT_NEAR(back->spans[0].start, d.spans[0].start, 1e-6);
    EXPECT_NEAR(back->spans[0].end, d.spans[0].end, 1e-6);
    EXPECT_NEAR(back->day, d.day, 1e-6);

    // Every key is required, with its own type.
    for (const char* key : {"day", "spans", "eyeBreaks", "breathes", "stands"}) {
        QJsonObject missing = o;
        missing.remove(key);
        EXPECT_FALSE(WorkDay::fromJson(missing)) << key;
        QJsonObject wrong = o;
        // No key holds a boolean, so this one value is the wrong type for all five.
        wrong[key] = QJsonValue(true);
        EXPECT_FALSE(WorkDay::fromJson(wrong)) << key;
    }
    QJsonObject badSpan = o;
    badSpan["spans"] = QJsonArray{QJsonObject{{"start", 1.0}}};
    EXPECT_FALSE(WorkDay::fromJson(badSpan));
    QJsonObject tooBig = o;
    // Beyond the signed 64-bit maximum of about 9.22e18.
    tooBig["stands"] = 1.0e19;
    EXPECT_FALSE(WorkDay::fromJson(tooBig));

    // A date that is not finite cannot be written.
    WorkDay broken = d;
    broken.spans[0].end = std::nan("");
    EXPECT_FALSE(broken.toJson());
}
