// The line format's records: exact bytes out, strict reading in.
#include "camerawatch/CameraFacts.h"

#include <gtest/gtest.h>
#include <cmath>

namespace sv {
namespace {

TEST(CameraFacts, RecordsWriteExactBytesAndReadBack) {
    CameraRecord r{
        false,        1700000000.25, "7F@1700000000", "org.example.Cam", "/opt/cam/bin/cam", 42,
        std::nullopt, true,          std::nullopt};
    EXPECT_EQ(
        jsonLine(*r.toJson()),
        R"({"client":false,"identifier":"org.example.Cam","key":"7F@1700000000","path":"/opt/cam/bin/cam","pid":42,"preflight":true,"time":1700000000.25})");
    EXPECT_EQ(CameraRecord::fromJson(*r.toJson()), r);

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
    EXPECT_FALSE(r.toJson());
}

TEST(CameraFacts, BadRecordLinesAreRefused) {
    const char* base =
        R"("time":1,"key":"k","identifier":"i","path":"/p","pid":5,"preflight":false)";
    struct Case {
        QByteArray line;
        bool reads;
    };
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
        const auto o = parseObject(c.line);
        const auto r = o ? CameraRecord::fromJson(*o) : std::nullopt;
        EXPECT_EQ(r.has_value(), c.reads) << c.line.constData();
    }
    // Escaped slashes read like plain ones.
    const auto o = parseObject(cases[2].line);
    EXPECT_EQ(CameraRecord::fromJson(*o)->path, "/usr/bin/x");
    EXPECT_FALSE(IndicatorUpdate::fromJson(*parseObject(R"({"time":1,"cams":[{"name":"a"}]})")));
    EXPECT_TRUE(IndicatorUpdate::fromJson(*parseObject(R"({"time":1,"cams":[]})")));
}

TEST(CameraFacts, TimesRoundTripAsShortestText) {
    for (double t : {1700000000.0, 1700000000.123456, 0.1, -5.5}) {
        const QByteArray text = timeText(t);
        EXPECT_EQ(parseTime(text), t) << text.constData();
    }
    EXPECT_EQ(timeText(1700000000.0), "1700000000");
    EXPECT_EQ(timeText(0.1), "0.1");
    for (const char* bad : {"", "1e400", "12x", " 1", "abc", "1,5"})
        EXPECT_FALSE(parseTime(bad)) << bad;
    EXPECT_TRUE(std::isnan(*parseTime("nan")));
}

}  // namespace
}  // namespace sv
