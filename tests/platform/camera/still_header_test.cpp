// A still's format and declared size, read from its first bytes before any reader sees it:
// the same size OpenCV's reader would make the picture, whatever the file's name.
#include "platform/camera/FakeDriver.h"
#include "platform/camera/StillHeader.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

using sv::platform::isRecording;
using sv::platform::readStillHeader;
using sv::platform::StillFormat;
using sv::platform::StillHeader;

namespace {

using Bytes = std::vector<uchar>;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes be(uint64_t v, int n) {
    Bytes b;
    for (int i = n - 1; i >= 0; --i) b.push_back(uchar(v >> (8 * i)));
    return b;
}
Bytes le(uint64_t v, int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.push_back(uchar(v >> (8 * i)));
    return b;
}

Bytes png(uint32_t w, uint32_t h) {
    return text("\x89PNG\r\n\x1a\n") + be(13, 4) + text("IHDR") + be(w, 4) + be(h, 4) +
           Bytes{8, 2, 0, 0, 0} + be(0, 4);
}
Bytes bmp(int32_t w, int32_t h) {
    return text("BM") + le(54, 4) + le(0, 4) + le(54, 4) + le(40, 4) + le(uint32_t(w), 4) +
           le(uint32_t(h), 4) + le(1, 2) + le(24, 2) + Bytes(24, 0);
}
// A classic TIFF directory with the given (tag, type, value) entries.
Bytes tiff(bool big, std::vector<std::array<uint32_t, 3>> entries) {
    auto word = [big](uint64_t v, int n) { return big ? be(v, n) : le(v, n); };
    Bytes b = text(big ? "MM" : "II") + word(42, 2) + word(8, 4) + word(entries.size(), 2);
    for (const auto& [tag, type, value] : entries)
        b = b + word(tag, 2) + word(type, 2) + word(1, 4) +
            (type == 3 || type == 8 ? word(value, 2) + Bytes(2, 0) : word(value, 4));
    return b + word(0, 4);
}
Bytes bigTiff(uint64_t w, uint64_t h) {
    return text("II") + le(43, 2) + le(8, 2) + le(0, 2) + le(16, 8) + le(2, 8) + le(256, 2) +
           le(16, 2) + le(1, 8) + le(w, 8) + le(257, 2) + le(16, 2) + le(1, 8) + le(h, 8) +
           le(0, 8);
}
Bytes webp(const std::string& chunk, const Bytes& data) {
    return text("RIFF") + le(4 + 8 + data.size(), 4) + text("WEBP") + text(chunk) +
           le(data.size(), 4) + data;
}
Bytes box(const std::string& type, const Bytes& body) {
    return be(8 + body.size(), 4) + text(type) + body;
}
Bytes codestream(uint32_t w, uint32_t h, uint32_t x0 = 0, uint32_t y0 = 0) {
    return be(0xff4fff51, 4) + be(41, 2) + be(0, 2) + be(w, 4) + be(h, 4) + be(x0, 4) +
           be(y0, 4) + Bytes(16, 0);
}
Bytes jp2(uint32_t headerW, uint32_t headerH, const Bytes& stream) {
    return be(12, 4) + text("jP  \r\n\x87\n") + box("ftyp", text("jp2 ") + be(0, 4)) +
           box("jp2h", box("ihdr", be(headerH, 4) + be(headerW, 4) + Bytes(6, 0))) +
           box("jp2c", stream);
}
Bytes exrAttribute(const std::string& name, const std::string& type, const Bytes& value) {
    return text(name) + Bytes{0} + text(type) + Bytes{0} + le(value.size(), 4) + value;
}
Bytes exr(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return be(0x762f3101, 4) + le(2, 4) +
           exrAttribute("compression", "compression", {0}) +
           exrAttribute("dataWindow", "box2i",
                        le(uint32_t(x0), 4) + le(uint32_t(y0), 4) + le(uint32_t(x1), 4) +
                            le(uint32_t(y1), 4)) +
           Bytes{0};
}

std::vector<uchar> encode(const std::string& ext, const cv::Mat& m, std::vector<int> params = {}) {
    std::vector<uchar> out;
    EXPECT_TRUE(cv::imencode(ext, m, out, params)) << ext;
    return out;
}

}  // namespace

// What OpenCV writes in each format it reads, at a size whose sides differ: read as OpenCV
// reads it.
TEST(StillHeader, readsTheSizeOfEachFormatOpenCvReads) {
    cv::Mat colour(45, 67, CV_8UC3);
    cv::randu(colour, 0, 255);
    cv::Mat grey, floats, bits;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    colour.convertTo(floats, CV_32FC3, 1 / 255.0);
    cv::threshold(grey, bits, 128, 255, cv::THRESH_BINARY);
    const struct {
        const char* name;
        std::vector<uchar> bytes;
        StillFormat format;
    } cases[] = {
        {"jpeg", encode(".jpg", colour), StillFormat::jpeg},
        {"png", encode(".png", colour), StillFormat::png},
        {"bmp", encode(".bmp", colour), StillFormat::bmp},
        {"tiff", encode(".tiff", colour), StillFormat::tiff},
        {"webp lossy", encode(".webp", colour, {cv::IMWRITE_WEBP_QUALITY, 80}), StillFormat::webp},
        {"webp lossless", encode(".webp", colour, {cv::IMWRITE_WEBP_QUALITY, 101}),
         StillFormat::webp},
        {"ppm", encode(".ppm", colour), StillFormat::pnm},
        {"pgm", encode(".pgm", grey), StillFormat::pnm},
        {"pbm", encode(".pbm", bits), StillFormat::pnm},
        {"ascii ppm", encode(".ppm", colour, {cv::IMWRITE_PXM_BINARY, 0}), StillFormat::pnm},
        {"pam", encode(".pam", colour), StillFormat::pam},
        {"pfm", encode(".pfm", floats), StillFormat::pfm},
        {"sun raster", encode(".sr", colour), StillFormat::sunRaster},
        {"radiance", encode(".hdr", floats), StillFormat::hdr},
        {"jpeg 2000", encode(".jp2", colour), StillFormat::jpeg2000},
        {"openexr", encode(".exr", floats), StillFormat::exr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(cv::imdecode(c.bytes, cv::IMREAD_COLOR).size(), cv::Size(67, 45));
        const StillHeader h = readStillHeader(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(h.format, c.format);
        EXPECT_EQ(h.width, 67);
        EXPECT_EQ(h.height, 45);
        EXPECT_FALSE(h.tooLarge());
    }
}

// Headers as a crafted file has them: the size declared (the larger where a file gives two),
// and whether it passes the cap of 64 megapixels.
TEST(StillHeader, readsWhatAHeaderDeclaresBeforeAnythingIsDecoded) {
    const Bytes small = encode(".jpg", cv::Mat(16, 16, CV_8UC3, cv::Scalar(1, 2, 3)));
    const struct {
        const char* name;
        Bytes bytes;
        StillFormat format;
        int64_t width, height;
        bool tooLarge;
    } cases[] = {
        {"png 65535x65535", png(65535, 65535), StillFormat::png, 65535, 65535, true},
        {"png at the cap", png(8000, 8000), StillFormat::png, 8000, 8000, false},
        {"png past the cap", png(8000, 8001), StillFormat::png, 8000, 8001, true},
        {"png 2^31-1 wide", png(0x7fffffff, 1), StillFormat::png, 0x7fffffff, 1, true},
        {"bmp 100000x100000", bmp(100000, 100000), StillFormat::bmp, 100000, 100000, true},
        {"bmp top down", bmp(9000, -9000), StillFormat::bmp, 9000, 9000, true},
        {"bmp most negative height", bmp(2, INT32_MIN), StillFormat::bmp, 2, int64_t(1) << 31,
         true},
        {"bmp core header",
         text("BM") + le(26, 4) + le(0, 4) + le(26, 4) + le(12, 4) + le(65535, 2) + le(65535, 2),
         StillFormat::bmp, 65535, 65535, true},
        {"gif", text("GIF89a") + le(65535, 2) + le(65535, 2) + Bytes(3, 0), StillFormat::gif,
         65535, 65535, true},
        {"tiff little endian, short", tiff(false, {{256, 3, 60000}, {257, 3, 60000}}),
         StillFormat::tiff, 60000, 60000, true},
        {"tiff big endian, long", tiff(true, {{256, 4, 100000}, {257, 4, 700}}),
         StillFormat::tiff, 100000, 700, true},
        {"tiff width given twice", tiff(false, {{256, 4, 10}, {257, 4, 100000}, {256, 4, 100000}}),
         StillFormat::tiff, 100000, 100000, true},
        {"bigtiff", bigTiff(1ull << 40, 3), StillFormat::tiff, int64_t(1) << 31, 3, true},
        // libtiff takes the size in signed fields too.
        {"tiff signed short", tiff(true, {{256, 8, 20000}, {257, 8, 20000}}), StillFormat::tiff,
         20000, 20000, true},
        {"tiff signed long", tiff(false, {{256, 9, 20000}, {257, 9, 20000}}), StillFormat::tiff,
         20000, 20000, true},
        {"webp extended", webp("VP8X", Bytes(4, 0) + le(16383, 3) + le(16383, 3)),
         StillFormat::webp, 16384, 16384, true},
        {"webp lossless", webp("VP8L", Bytes{0x2f} + le(16383 | (16383u << 14), 4)),
         StillFormat::webp, 16384, 16384, true},
        {"webp lossy", webp("VP8 ", Bytes{0, 0, 0, 0x9d, 0x01, 0x2a} + le(16383, 2) + le(16383, 2)),
         StillFormat::webp, 16383, 16383, true},
        {"pnm with a comment", text("P6\n# made by hand\n100000 100000\n255\n"), StillFormat::pnm,
         100000, 100000, true},
        // OpenCV's reader ends a number at any byte but a digit, and takes that byte with it.
        {"pbm with a letter after a number", text("P4\n20000z 20000\n"), StillFormat::pnm, 20000,
         20000, true},
        {"pam", text("P7\nWIDTH 30000\nHEIGHT 30000\nDEPTH 3\nMAXVAL 255\nENDHDR\n"),
         StillFormat::pam, 30000, 30000, true},
        // Read by strtol in any base: 0x4e20 and octal 047040 are 20000.
        {"pam in other bases", text("P7\nWIDTH 0x4e20\nHEIGHT 047040\nENDHDR\n"),
         StillFormat::pam, 20000, 20000, true},
        {"pfm with a plus", text("PF\n+30000 30000\n-1.0\n"), StillFormat::pfm, 30000, 30000, true},
        // atoi keeps the low 32 bits: -4294867296 is read as 100000.
        {"pfm wrapping round", text("PF\n-4294867296 100000\n-1.0\n"), StillFormat::pfm, 100000,
         100000, true},
        // A number is read from at most 2048 bytes; the next one starts right after them.
        {"pfm number past 2048 bytes", text("PF\n" + std::string(2044, '0') + "90009000\n-1.0\n"),
         StillFormat::pfm, 9000, 9000, true},
        {"radiance", text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 30000 +X 30000\n"),
         StillFormat::hdr, 30000, 30000, true},
        {"sun raster", be(0x59a66a95, 4) + be(70000, 4) + be(70000, 4) + Bytes(20, 0),
         StillFormat::sunRaster, 70000, 70000, true},
        {"jpeg 2000 codestream", codestream(100000, 100000), StillFormat::jpeg2000, 100000,
         100000, true},
        {"jpeg 2000 codestream less its offset", codestream(100000, 100000, 99000, 99000),
         StillFormat::jpeg2000, 1000, 1000, false},
        {"jp2 whose header understates", jp2(16, 16, codestream(60000, 60000)),
         StillFormat::jpeg2000, 60000, 60000, true},
        {"openexr", exr(-5, 0, 59994, 59999), StillFormat::exr, 60000, 60000, true},
        {"jpeg", sv::test::declaring(small, 65500, 65500), StillFormat::jpeg, 65500, 65500, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StillHeader h = readStillHeader(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(h.format, c.format);
        EXPECT_EQ(h.width, c.width);
        EXPECT_EQ(h.height, c.height);
        EXPECT_EQ(h.tooLarge(), c.tooLarge);
    }
}

// A header cut short never declares more than the whole one, and nothing is read past the
// end; bytes of no known format declare nothing.
TEST(StillHeader, aCutOrUnknownHeaderDeclaresNoMore) {
    const std::vector<Bytes> whole = {
        png(65535, 65535), bmp(100000, 100000), tiff(false, {{256, 4, 100000}, {257, 4, 100000}}),
        bigTiff(100000, 100000), webp("VP8X", Bytes(4, 0) + le(16383, 3) + le(16383, 3)),
        text("P6\n100000 100000\n255\n"), text("PF\n30000 30000\n"),
        text("#?RGBE\n\n-Y 30000 +X 30000\n"), jp2(16, 16, codestream(60000, 60000)),
        exr(0, 0, 99999, 99999),
    };
    for (const Bytes& b : whole) {
        const StillHeader all = readStillHeader(b.data(), b.size());
        ASSERT_TRUE(all.tooLarge());
        for (size_t cut = 0; cut < b.size(); ++cut) {
            // A buffer of exactly that length, so that a read past it is caught.
            const auto part = std::make_unique<uchar[]>(std::max<size_t>(cut, 1));
            std::copy(b.begin(), b.begin() + long(cut), part.get());
            const StillHeader h = readStillHeader(part.get(), cut);
            EXPECT_LE(h.width, all.width) << cut;
            EXPECT_LE(h.height, all.height) << cut;
        }
    }
    const Bytes unknown[] = {{}, text("hello"), Bytes(64, 0), text("RIFF\0\0\0\0AVI "),
                             text("P9\n1 1\n")};
    for (const Bytes& b : unknown) {
        const StillHeader h = readStillHeader(b.data(), b.size());
        EXPECT_EQ(h.format, StillFormat::unknown);
        EXPECT_EQ(h.width, 0);
        EXPECT_FALSE(h.tooLarge());
    }
    EXPECT_EQ(readStillHeader(nullptr, 100).format, StillFormat::unknown);
}

// A recording is told by its container; a still, even in a container of the same family, is
// none, and neither are bytes of no known kind.
TEST(StillHeader, tellsARecordingByItsContainer) {
    Bytes ts(400, 0);
    ts[0] = ts[188] = ts[376] = 0x47;
    const struct {
        const char* name;
        Bytes bytes;
        bool recording;
    } cases[] = {
        {"avi", text("RIFF") + le(1000, 4) + text("AVI LIST"), true},
        {"mp4", be(32, 4) + text("ftypisom") + be(0x200, 4) + text("isomiso2mp41"), true},
        {"quicktime", be(8, 4) + text("wide") + be(1000, 4) + text("mdat"), true},
        {"matroska", be(0x1a45dfa3, 4) + Bytes(28, 0), true},
        {"mpeg program stream", be(0x000001ba, 4) + Bytes(10, 0), true},
        {"h.264 stream", be(1, 4) + Bytes{0x67, 0x42}, true},
        {"transport stream", ts, true},
        {"ogg", text("OggS") + Bytes(24, 0), true},
        {"avif", be(32, 4) + text("ftypavif") + be(0, 4) + text("avifmif1miaf"), false},
        {"heic", be(24, 4) + text("ftypheic") + be(0, 4) + text("mif1heic"), false},
        {"qoi", text("qoif") + be(16, 4) + be(16, 4) + Bytes{3, 0}, false},
        {"icon", Bytes{0, 0, 1, 0, 1, 0, 16, 16}, false},
        {"png", png(16, 16), false},
        {"gif starting like a transport stream", text("GIF89a") + Bytes(400, 0x47), false},
        {"nothing", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isRecording(c.bytes.data(), c.bytes.size()), c.recording);
    }
}
