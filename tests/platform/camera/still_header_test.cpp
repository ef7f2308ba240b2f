// A still's format and declared size, read from its first bytes before any reader sees it:
// the same size OpenCV's reader would make the picture, whatever the file's name.
#include "platform/camera/FakeDriver.h"
#include "platform/camera/StillHeader.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/mman.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using sv::platform::flvTagAfter;
using sv::platform::mp4ReadOn;
using sv::platform::Mp4ReadOn;
using sv::platform::isRecording;
using sv::platform::readStillHeader;
using sv::platform::recordingFrame;
using sv::platform::StillFormat;
using sv::platform::StillHeader;
using sv::platform::tiffDirectoryPast;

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

// A little-endian TIFF directory of (tag, type, count, value) entries; an entry whose values
// do not fit its field gets `values` (each a SHORT) put after the directory.
Bytes tiffOf(std::vector<std::array<uint32_t, 4>> entries, const Bytes& values = {}) {
    const uint32_t after = uint32_t(8 + 2 + 12 * entries.size() + 4);
    Bytes b = text("II") + le(42, 2) + le(8, 4) + le(entries.size(), 2);
    for (const auto& [tag, type, count, value] : entries) {
        const bool apart = type == 3 && count > 2;
        b = b + le(tag, 2) + le(type, 2) + le(count, 4) +
            (apart ? le(after, 4) : type == 3 ? le(value, 2) + Bytes(2, 0) : le(value, 4));
    }
    return b + le(0, 4) + values;
}
Bytes shorts(std::vector<uint16_t> v) {
    Bytes b;
    for (uint16_t x : v) b = b + le(x, 2);
    return b;
}
// A codestream with its tiles and components (bits, horizontal and vertical step).
Bytes codestreamOf(uint32_t w, uint32_t h, uint32_t tileW, uint32_t tileH,
                   std::vector<std::array<uint8_t, 3>> components) {
    Bytes b = be(0xff4fff51, 4) + be(38 + 3 * components.size(), 2) + be(0, 2) + be(w, 4) +
              be(h, 4) + be(0, 8) + be(tileW, 4) + be(tileH, 4) + be(0, 8) +
              be(components.size(), 2);
    for (const auto& [bits, dx, dy] : components) b = b + Bytes{uchar(bits - 1), dx, dy};
    return b;
}
// An OpenEXR header of the given channels (name, type: 1 half, 2 float) and compression,
// tiled when the tile's sides are given.
Bytes exrOf(int32_t w, int32_t h, std::vector<std::pair<std::string, int>> channels,
            uchar compression, uint32_t tileW = 0, uint32_t tileH = 0) {
    Bytes list;
    for (const auto& [name, type] : channels)
        list = list + text(name) + Bytes{0} + le(uint32_t(type), 4) + Bytes(4, 0) + le(1, 4) + le(1, 4);
    list = list + Bytes{0};
    Bytes b = be(0x762f3101, 4) + le(tileW ? 0x202 : 2, 4) + exrAttribute("channels", "chlist", list) +
              exrAttribute("compression", "compression", {compression}) +
              exrAttribute("dataWindow", "box2i",
                           le(0, 4) + le(0, 4) + le(uint32_t(w - 1), 4) + le(uint32_t(h - 1), 4));
    if (tileW) b = b + exrAttribute("tiles", "tiledesc", le(tileW, 4) + le(tileH, 4) + Bytes{0});
    return b + Bytes{0};
}
// A DICOM file's elements in explicit VR little endian: the samples, frames, size and bits
// allocated, then pixel data of the given length (0xffffffff: compressed, in fragments).
Bytes dicomOf(uint16_t rows, uint16_t columns, uint16_t samples, uint16_t bits, const std::string& frames,
              uint32_t pixels) {
    auto us = [](uint16_t element, uint16_t v) { return le(0x28, 2) + le(element, 2) + text("US") + le(2, 2) + le(v, 2); };
    return Bytes(128, 0) + text("DICM") + us(2, samples) +
           le(0x28, 2) + le(8, 2) + text("IS") + le(frames.size(), 2) + text(frames) +
           us(0x10, rows) + us(0x11, columns) + us(0x100, bits) + le(0x7fe0, 2) + le(0x10, 2) +
           text("OW") + le(0, 2) + le(pixels, 4);
}
// The same in implicit VR: each element's length in four bytes.
Bytes dicomImplicit(uint16_t rows, uint16_t columns, uint16_t bits) {
    auto us = [](uint16_t element, uint16_t v) { return le(0x28, 2) + le(element, 2) + le(2, 4) + le(v, 2); };
    return Bytes(128, 0) + text("DICM") + us(0x10, rows) + us(0x11, columns) + us(0x100, bits);
}
// A JPEG's headers up to its first scan (of every component), its data ending at once.
Bytes jpegHeaders(uint16_t w, uint16_t h, int components, bool progressive) {
    auto segment = [](uint16_t marker, const Bytes& body) { return be(marker, 2) + be(body.size() + 2, 2) + body; };
    Bytes frame = Bytes{8} + be(h, 2) + be(w, 2) + Bytes{uchar(components)};
    Bytes scan = Bytes{uchar(components)};
    for (int i = 0; i < components; ++i) {
        frame = frame + Bytes{uchar(i + 1), 0x11, 0};
        scan = scan + Bytes{uchar(i + 1), 0};
    }
    scan = scan + (progressive ? Bytes{0, 0, 0} : Bytes{0, 63, 0});
    return be(0xffd8, 2) + segment(0xffdb, Bytes{0} + Bytes(64, 1)) +
           segment(progressive ? 0xffc2 : 0xffc0, frame) +
           segment(0xffc4, Bytes{0, 1} + Bytes(15, 0) + Bytes{0}) + segment(0xffda, scan) +
           Bytes(16, 0) + be(0xffd9, 2);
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

// What each decoder holds besides the 8-bit picture it makes, told from the header: samples
// wider than the picture's (floats, 16 bits, 32-bit planes, coefficients) kept whole, a TIFF's
// strip or tile and the file it maps, a chunk of OpenEXR lines. The cap counts it with the
// picture: 448 MB to decode at most, however few the pixels.
TEST(StillHeader, tellsWhatTheDecoderHoldsForWideSamples) {
    constexpr int64_t M = 1000 * 1000;
    cv::Mat colour(48, 64, CV_8UC3, cv::Scalar(10, 20, 30)), grey(48, 64, CV_8UC1, cv::Scalar(40));
    // RGBA, 16 bits a sample, uncompressed unless said.
    const auto rgba16 = [](uint32_t w, uint32_t h, uint32_t compression, uint32_t rows) {
        return tiffOf({{256, 4, 1, w}, {257, 4, 1, h}, {258, 3, 4, 0}, {259, 3, 1, compression},
                       {262, 3, 1, 2}, {277, 3, 1, 4}, {278, 4, 1, rows}},
                      shorts({16, 16, 16, 16}));
    };
    const struct {
        const char* name;
        Bytes bytes;
        uint64_t fileSize;  // 0: the bytes are the file
        int channels, sampleBits;
        int64_t held;
        bool tooLarge;
    } cases[] = {
        // Floats, colour ones turned to BGR into a second copy.
        {"pfm colour", text("PF\n4000 4000\n-1.0\n"), 0, 3, 32, 384 * M, false},
        {"pfm colour past the bytes", text("PF\n4100 4100\n-1.0\n"), 0, 3, 32, 16810000LL * 24, true},
        {"pfm grey at the cap", text("Pf\n8000 8000\n-1.0\n"), 0, 1, 32, 256 * M, false},
        {"radiance", text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8000 +X 8000\n"), 0, 3, 32,
         768 * M, true},
        {"radiance within", text("#?RADIANCE\n\n-Y 5000 +X 5000\n"), 0, 3, 32, 300 * M, false},
        // The file mapped up to its samples; a compressed strip decoded whole into 4 more bytes.
        {"tiff 16-bit rgba in one strip", rgba16(8000, 8000, 1, 8000), 512 * M + 200, 4, 16, 512 * M,
         true},
        {"tiff 16-bit rgba, strips of 16 rows", rgba16(8000, 8000, 8, 16), 100 * M, 4, 16,
         100 * M + 8000 * 16 * 12, false},
        {"tiff 16-bit rgba, compressed in one strip", rgba16(8000, 8000, 8, 8000), M, 4, 16,
         M + 64 * M * 12, true},
        {"tiff tiled", tiffOf({{256, 4, 1, 8000}, {257, 4, 1, 8000}, {258, 3, 1, 8}, {259, 3, 1, 5},
                               {277, 3, 1, 3}, {322, 3, 1, 512}, {323, 3, 1, 512}}),
         50 * M, 3, 8, 50 * M + 512 * 512 * 7, false},
        {"tiff sample width out of reach",
         tiffOf({{256, 4, 1, 8000}, {257, 4, 1, 8000}, {258, 3, 4, 0}, {277, 3, 1, 4}}), 600 * M, 4,
         16, 512 * M, true},
        // Read whole; lossless pixels in four bytes first, alpha through BGRA.
        {"webp lossless with alpha", webp("VP8L", Bytes{0x2f} + le(7999 | (7999u << 14) | (1u << 28), 4)),
         30 * M, 4, 8, 30 * M + 64 * M * 8, true},
        {"webp lossless", webp("VP8L", Bytes{0x2f} + le(3999 | (3999u << 14), 4)), 0, 3, 8,
         25 + 16 * M * 4, false},
        {"webp lossy with alpha",
         webp("VP8X", Bytes{0x10, 0, 0, 0} + le(3999, 3) + le(3999, 3)) + text("ALPH") + le(0, 4) +
             text("VP8 ") + le(0, 4),
         0, 4, 8, 46 + 16 * M * 5, false},
        // Every component's 32-bit plane on its own grid, a tile's more, and the codestream.
        {"jpeg 2000 4:2:0", codestreamOf(8000, 8000, 8000, 8000, {{8, 1, 1}, {8, 2, 2}, {8, 2, 2}}),
         0, 3, 8, 4 * 96 * M + 51, true},
        {"jpeg 2000 16 bits in tiles", codestreamOf(6000, 6000, 1024, 1024, {{16, 1, 1}, {16, 2, 2}, {16, 2, 2}}),
         10 * M, 3, 16, 4 * (54 * M + 1024 * 1024 + 2 * 512 * 512) + 10 * M, false},
        {"jpeg 2000 of many components", codestreamOf(1000, 1000, 1000, 1000,
                                                      std::vector<std::array<uint8_t, 3>>(200, {8, 1, 1})),
         0, 200, 8, 800 * M + 642, true},
        // A chunk of 32 lines packed and unpacked, or a tile so and a row of tiles as floats.
        {"openexr half, piz", exrOf(8000, 8000, {{"B", 1}, {"G", 1}, {"R", 1}}, 4), 0, 3, 16,
         2 * 32 * 8000 * 6, false},
        {"openexr float in one tile", exrOf(8000, 8000, {{"B", 2}, {"G", 2}, {"R", 2}}, 0, 8000, 8000),
         0, 3, 32, 8000 * 12 * 8000LL + 2 * 64 * M * 12, true},
        {"openexr half in one tile", exrOf(4000, 4000, {{"B", 1}, {"G", 1}, {"R", 1}}, 3, 4000, 4000),
         0, 3, 16, 4000 * 12 * 4000LL + 2 * 16 * M * 6, false},
        {"openexr half in tiles", exrOf(8000, 8000, {{"B", 1}, {"G", 1}, {"R", 1}}, 3, 512, 512), 0, 3,
         16, 8000 * 12 * 512LL + 2 * 512 * 512 * 6, false},
        // Every block's coefficients, two bytes a sample, for a progressive picture.
        {"jpeg baseline", encode(".jpg", colour), 0, 3, 8, 0, false},
        {"jpeg progressive 4:2:0", encode(".jpg", colour, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}), 0, 3, 8,
         (48 + 12 + 12) * 128, false},
        {"jpeg progressive grey", encode(".jpg", grey, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}), 0, 1, 8,
         48 * 128, false},
        {"jpeg cmyk progressive", jpegHeaders(8000, 8000, 4, true), 0, 4, 8, 4 * M * 128, true},
        {"jpeg cmyk baseline", jpegHeaders(8000, 8000, 4, false), 0, 4, 8, 0, false},
        // GDCM's pixel data, every frame, and a compressed file besides.
        {"dicom 32-bit rgb", dicomOf(8000, 8000, 3, 32, "1 ", 768 * M), 768 * M + 200, 3, 32, 768 * M, true},
        {"dicom 8-bit rgb", dicomOf(8000, 8000, 3, 8, "1", 192 * M), 192 * M + 200, 3, 8, 192 * M, false},
        {"dicom of ten frames", dicomOf(4000, 4000, 1, 8, "10", 160 * M), 160 * M + 200, 1, 8, 160 * M,
         false},
        {"dicom compressed", dicomOf(4000, 4000, 1, 16, "1", 0xffffffff), 50 * M, 1, 16, 32 * M + 50 * M,
         false},
        // Its pixel data out of reach: counted as if compressed.
        {"dicom in implicit vr", dicomImplicit(6000, 6000, 16), 72 * M + 200, 1, 16, 2 * 72 * M + 200,
         false},
        // Decoders that make the picture a row at a time.
        {"png", png(8000, 8000), 0, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StillHeader h = readStillHeader(c.bytes.data(), c.bytes.size(), c.fileSize);
        EXPECT_EQ(h.channels, c.channels);
        EXPECT_EQ(h.sampleBits, c.sampleBits);
        EXPECT_EQ(h.heldBytes, c.held);
        EXPECT_EQ(h.decodeBytes(), h.width * h.height * 3 + c.held);
        EXPECT_EQ(h.tooLarge(), c.tooLarge);
        EXPECT_FALSE(h.unsized());
    }
}

// A TIFF's directory where writers often put it, after the picture: read apart, it tells as
// much as at the start. Without it, a format whose decoder holds more than rows of the picture
// cannot be told to fit; one decoded a row at a time is left to its decoder's own limit.
TEST(StillHeader, readsATiffDirectoryApartAndTellsAnUnsizedOne) {
    constexpr uint64_t at = 5000000, fileSize = 513000000;
    const Bytes head = text("II") + le(42, 2) + le(uint32_t(at), 4) + Bytes(1000, 0);
    EXPECT_EQ(sv::platform::tiffDirectoryPast(head.data(), head.size()), at);
    // The directory with its values after it, at their place in the file.
    const uint32_t values = uint32_t(at) + 2 + 12 * 5 + 4;
    const Bytes dir = le(5, 2) + le(256, 2) + le(4, 2) + le(1, 4) + le(8000, 4) + le(257, 2) +
                      le(4, 2) + le(1, 4) + le(8000, 4) + le(258, 2) + le(3, 2) + le(4, 4) +
                      le(values, 4) + le(262, 2) + le(3, 2) + le(1, 4) + le(2, 4) + le(277, 2) +
                      le(3, 2) + le(1, 4) + le(4, 4) + le(0, 4) + shorts({16, 16, 16, 16});
    const StillHeader apart =
        readStillHeader(head.data(), head.size(), fileSize, dir.data(), dir.size(), at);
    EXPECT_EQ(apart.format, StillFormat::tiff);
    EXPECT_EQ(apart.width, 8000);
    EXPECT_EQ(apart.sampleBits, 16);
    EXPECT_EQ(apart.heldBytes, 512000000);
    EXPECT_TRUE(apart.tooLarge());
    EXPECT_EQ(apart.refusal(), "it declares 8000x8000 pixels, 704 MB to decode, more than 448 MB");

    const StillHeader alone = readStillHeader(head.data(), head.size(), fileSize);
    EXPECT_EQ(alone.width, 0);
    EXPECT_TRUE(alone.unsized());
    EXPECT_EQ(alone.refusal(), "no size could be read from its header");
    for (const Bytes& b : {text("PF\n"), text("#?RADIANCE\n"), webp("VP8X", {}), be(0xff4fff51, 4),
                           Bytes(128, 0) + text("DICM")})
        EXPECT_TRUE(readStillHeader(b.data(), b.size()).unsized());
    for (const Bytes& b : {text("P6\n"), text("BM"), be(0xffd8ff, 3)})
        EXPECT_FALSE(readStillHeader(b.data(), b.size()).unsized());
    // Pictures within the stills' pixel cap and past it say so as before.
    EXPECT_EQ(readStillHeader(png(9000, 9000).data(), 33).refusal(),
              "it declares 9000x9000 pixels, more than 64 megapixels");
    EXPECT_EQ(tiffDirectoryPast(png(9000, 9000).data(), 33), 0u);
}

// A recording's frame as the video reader holds it: the packet and the decoded frame in the
// stream's own samples, and the video library's BGR copy. A YUVMPEG header says its samples;
// a size the reader reports is taken as 8-bit 4:2:0.
TEST(StillHeader, tellsWhatARecordingsFrameTakes) {
    constexpr int64_t M = 1000 * 1000;
    const struct {
        const char* name;
        std::string header;
        int64_t width, held;
        bool tooLarge;
    } cases[] = {
        {"16000x16000", "YUV4MPEG2 W16000 H16000 F15:1 Ip A1:1 C420jpeg\nFRAME\n", 16000,
         2 * 384 * M + 768 * M, true},
        {"at the stills' cap", "YUV4MPEG2 W8000 H8000 F15:1\n", 8000, 2 * 96 * M + 192 * M, true},
        {"within", "YUV4MPEG2 W7000 H7000 F15:1 C420mpeg2\n", 7000, 2 * 73500000 + 147 * M, false},
        {"4:4:4 of 10 bits", "YUV4MPEG2 W4000 H4000 C444p10\n", 4000, 2 * 96 * M + 48 * M, false},
        {"4:2:2", "YUV4MPEG2 W4000 H4000 C422\n", 4000, 2 * 32 * M + 48 * M, false},
        {"grey", "YUV4MPEG2 W4000 H4000 Cmono\n", 4000, 2 * 16 * M + 48 * M, false},
        {"width given twice", "YUV4MPEG2 W10 H8000 W8000\n", 8000, 2 * 96 * M + 192 * M, true},
        {"no size", "YUV4MPEG2 F15:1\n", 0, 0, false},
        {"no stream", "RIFF", 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes b = text(c.header);
        const StillHeader f = sv::platform::readRecordingFrame(b.data(), b.size());
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.heldBytes, c.held);
        EXPECT_EQ(f.tooLarge(), c.tooLarge);
    }
    EXPECT_EQ(recordingFrame(8000, 8000).heldBytes, 2 * 96 * M + 192 * M);
    EXPECT_TRUE(recordingFrame(8000, 8000).tooLarge());
    EXPECT_FALSE(recordingFrame(7000, 7000).tooLarge());
    EXPECT_EQ(recordingFrame(16000, 16000).refusal(),
              "it declares 16000x16000 pixels, more than 64 megapixels");
    EXPECT_EQ(recordingFrame(0, 0).heldBytes, 0);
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

// Bytes placed at the very end of readable memory: a read past them faults.
class Fenced {
public:
    explicit Fenced(const Bytes& b) {
        const size_t page = size_t(::sysconf(_SC_PAGESIZE));
        length_ = (b.size() + page - 1) / page * page + page;
        void* at = ::mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = at == MAP_FAILED ? nullptr : static_cast<uchar*>(at);
        if (!base_) return;
        ::mprotect(base_ + length_ - page, page, PROT_NONE);
        data_ = base_ + length_ - page - b.size();
        std::copy(b.begin(), b.end(), data_);
        size_ = b.size();
    }
    ~Fenced() {
        if (base_) ::munmap(base_, length_);
    }
    Fenced(const Fenced&) = delete;
    Fenced& operator=(const Fenced&) = delete;
    const uchar* data() const { return data_; }
    size_t size() const { return size_; }

private:
    uchar* base_ = nullptr;
    uchar* data_ = nullptr;
    size_t length_ = 0, size_ = 0;
};

// A header whose bytes come in two parts, the second read apart (as a TIFF's directory is),
// each part at the very end of readable memory: read as the whole is, the readers that take a
// run of bytes (a PFM's numbers, a Radiance size line) taking it
// across both parts, and libjpeg, which takes one buffer, the first part alone; never past
// either.
TEST(StillHeader, aHeaderInTwoPartsIsReadWithinThem) {
    const struct {
        const char* name;
        Bytes whole;
        size_t split;
        bool asWhole;  // else as the first part alone
    } cases[] = {
        {"PFM, a number across the parts", text("PF\n12345 6789\n-1.0\n"), 6, true},
        {"Radiance, the size line across", text("#?RADIANCE\n\n-Y 3000 +X 4000\n"), 18, true},
        {"JPEG, its scan in the second part", jpegHeaders(640, 480, 3, true), 120, false},
        {"JPEG, its frame in the second part", jpegHeaders(640, 480, 3, false), 80, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.split, c.whole.size());
        const Fenced first(Bytes(c.whole.begin(), c.whole.begin() + long(c.split)));
        const Fenced second(Bytes(c.whole.begin() + long(c.split), c.whole.end()));
        ASSERT_TRUE(first.data() && second.data());
        const StillHeader apart = readStillHeader(first.data(), first.size(), c.whole.size(),
                                                  second.data(), second.size(), c.split);
        const StillHeader expected = c.asWhole ? readStillHeader(c.whole.data(), c.whole.size())
                                               : readStillHeader(first.data(), first.size());
        EXPECT_EQ(apart.format, expected.format);
        EXPECT_EQ(apart.width, expected.width);
        EXPECT_EQ(apart.height, expected.height);
        if (c.asWhole) {
            EXPECT_GT(apart.width, 0);
        }
    }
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

// An MP4 being written is read on from its last fragment at or before the point asked for: its
// head ends after its sample tables, and a fragment counts only where its boxes chain on to the
// end (the last cut short as it is written). Bytes that only look like a fragment's head (in a
// picture's data), a file with no sample tables yet, a box that overruns what is written, and a
// size that points past everything find none.
TEST(StillHeader, findsWhereAnMp4BeingWrittenIsReadOnFrom) {
    const auto box = [](const char* type, Bytes body) { return be(uint32_t(body.size() + 8), 4) + text(type) + body; };
    const Bytes head = box("ftyp", text("isom") + be(0x200, 4)) + box("moov", Bytes(40, 0));
    const auto fragment = [&](uint8_t fill) {
        return box("moof", box("mfhd", Bytes(8, 0)) + Bytes(20, 0)) + box("mdat", Bytes(300, fill));
    };
    // Looks like a fragment's head, lying inside a picture's data.
    const Bytes lookalike = be(24, 4) + text("moof") + be(16, 4) + text("mfhd") + Bytes(8, 0);
    Bytes file = head;
    std::vector<int64_t> starts;
    for (int i = 0; i < 5; ++i) {
        starts.push_back(int64_t(file.size()));
        Bytes f = fragment(uint8_t(i));
        if (i == 2) std::copy(lookalike.begin(), lookalike.end(), f.end() - 100);
        file = file + f;
    }
    const Bytes written(file.begin(), file.end() - 50);  // the last mdat cut short
    const auto reader = [](const Bytes& b) {
        return [&b](int64_t at, uint8_t* into, size_t n) {
            if (at < 0 || size_t(at) >= b.size()) return size_t(0);
            n = std::min(n, b.size() - size_t(at));
            std::memcpy(into, b.data() + at, n);
            return n;
        };
    };
    const int64_t end = int64_t(written.size());
    Mp4ReadOn on = mp4ReadOn(reader(written), end, end, 1 << 20);
    EXPECT_EQ(on.headEnd, int64_t(head.size()));
    EXPECT_EQ(on.fragment, starts[4]);
    EXPECT_EQ(mp4ReadOn(reader(written), end, starts[3] + 10, 1 << 20).fragment, starts[3]);
    EXPECT_EQ(mp4ReadOn(reader(written), end, starts[2] + 330, 1 << 20).fragment, starts[2])
        << "not the lookalike inside its picture";
    EXPECT_EQ(mp4ReadOn(reader(written), end, starts[0] - 1, 1 << 20).fragment, -1);

    const Bytes noTables = box("ftyp", text("isom") + be(0x200, 4)) + box("mdat", Bytes(400, 1));
    EXPECT_EQ(mp4ReadOn(reader(noTables), int64_t(noTables.size()), int64_t(noTables.size()), 1 << 20).headEnd, -1);
    Bytes overrun = head + be(1000000, 4) + text("moof") + be(16, 4) + text("mfhd") + Bytes(8, 0) + Bytes(100, 0);
    EXPECT_EQ(mp4ReadOn(reader(overrun), int64_t(overrun.size()), int64_t(overrun.size()), 1 << 20).fragment,
              int64_t(head.size()))
        << "the fragment being written, its box longer than what is written yet";
    Bytes huge = head + be(1, 4) + text("moof") + Bytes(8, 0xff) + Bytes(100, 0);
    EXPECT_EQ(mp4ReadOn(reader(huge), int64_t(huge.size()), int64_t(huge.size()), 1 << 20).fragment, -1);
}

// An FLV being written is read on from a tag's head near its end, never from the middle of a
// tag: found where a tag ends with its size repeated after one that does too, past bytes that
// only look like a tag (in a frame's data: filler, a lone head with its size), and none where no
// two whole tags follow each other.
TEST(StillHeader, findsAnFlvTagsHeadToReadOnFrom) {
    const auto tag = [](uint8_t type, Bytes body) {
        return Bytes{type} + be(body.size(), 3) + be(0, 4) + be(0, 3) + body + be(body.size() + 11, 4);
    };
    // A lone tag's head with its size after it, inside a frame.
    const Bytes lookalike = Bytes{9} + be(4, 3) + be(0, 7) + Bytes(4, 7) + be(15, 4);
    Bytes file = text("FLV\x01\x05") + be(9, 4) + be(0, 4);
    std::vector<int64_t> starts;
    for (int i = 0; i < 6; ++i) {
        starts.push_back(int64_t(file.size()));
        Bytes body(200 + 90 * i, uchar(i % 2 ? 0xff : 0x17));
        if (i == 2) std::copy(lookalike.begin(), lookalike.end(), body.begin() + 50);
        file = file + tag(i % 3 ? 9 : 8, body);
    }
    const auto reader = [&file](int64_t at, uint8_t* into, size_t n) {
        if (at < 0 || size_t(at) >= file.size()) return size_t(0);
        n = std::min(n, file.size() - size_t(at));
        std::memcpy(into, file.data() + at, n);
        return n;
    };
    const int64_t end = int64_t(file.size());
    const struct {
        const char* name;
        int64_t from, to, found;
    } cases[] = {
        {"from the middle of a tag: the second head after it", starts[1] + 30, end, starts[3]},
        {"past a lookalike in a frame", starts[2] + 10, end, starts[4]},
        {"from a tag's head, the one before it not read", starts[3], end, starts[4]},
        {"the last tag cut short", starts[3] + 5, end - 3, -1},
        {"too little read", starts[4], starts[4] + 14, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(flvTagAfter(reader, c.from, c.to), c.found);
    }
}

// A fragment a frame at a low bit rate: tens of thousands of small boxes after the point asked
// for, and the last fragment at or before it is found however small. A crafted file whose every
// candidate walks on through small boxes to a wrong one at the end costs no more reads, and no
// more bytes besides the stretch scanned back, however large it is.
TEST(StillHeader, theMp4SearchPlacesSmallFragmentsAtACostThatDoesNotGrowWithTheFile) {
    const auto box = [](const char* type, Bytes body) { return be(uint32_t(body.size() + 8), 4) + text(type) + body; };
    const Bytes head = box("ftyp", text("isom") + be(0x200, 4)) + box("moov", Bytes(40, 0));
    struct Counted {
        const Bytes& b;
        int64_t reads = 0, bytes = 0;
        size_t operator()(int64_t at, uint8_t* into, size_t n) {
            ++reads;
            if (at < 0 || size_t(at) >= b.size()) return 0;
            n = std::min(n, b.size() - size_t(at));
            std::memcpy(into, b.data() + at, n);
            bytes += int64_t(n);
            return n;
        }
    };
    const auto search = [](Counted& c, int64_t before) {
        return mp4ReadOn([&c](int64_t at, uint8_t* into, size_t n) { return c(at, into, n); }, int64_t(c.b.size()),
                         before, int64_t(64) << 20);
    };

    Bytes small = head;
    std::vector<int64_t> starts;
    for (int i = 0; i < 60000; ++i) {
        starts.push_back(int64_t(small.size()));
        const Bytes f = box("moof", box("mfhd", be(uint32_t(i), 8)) + box("traf", Bytes(20, 0))) +
                        box("mdat", Bytes(12 + i % 20, uint8_t(i)));
        small.insert(small.end(), f.begin(), f.end());
    }
    small.resize(small.size() - 5);  // the last one being written
    for (const size_t k : {size_t(0), size_t(1), size_t(20000), size_t(59998)}) {
        SCOPED_TRACE(k);
        Counted c{small};
        EXPECT_EQ(search(c, starts[k] + 3).fragment, starts[k]);
    }

    std::vector<std::pair<int64_t, int64_t>> costs;  // reads, bytes, by size
    const size_t sizes[] = {size_t(256) << 10, size_t(1) << 20, size_t(4) << 20, size_t(16) << 20};
    for (const size_t size : sizes) {
        Bytes crafted = head;
        const Bytes candidate = be(16, 4) + text("moof") + be(8, 4) + text("mfhd");
        while (crafted.size() < size) crafted.insert(crafted.end(), candidate.begin(), candidate.end());
        const Bytes wrong = be(8, 4) + text("junk");
        crafted.insert(crafted.end(), wrong.begin(), wrong.end());
        Counted c{crafted};
        EXPECT_EQ(search(c, int64_t(crafted.size())).fragment, -1);
        costs.emplace_back(c.reads, c.bytes);
    }
    for (size_t i = 1; i < costs.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        // Past the stretch scanned back (a read a megabyte), the same.
        EXPECT_LE(costs[i].first, costs[0].first + int64_t(sizes[i] >> 20) + 1);
        EXPECT_LE(costs[i].second, costs[0].second + int64_t(sizes[i]) + (1 << 20));
    }
}

namespace {

// A file's bytes as the box readers read them.
sv::platform::ReadAt readerOf(const std::vector<uchar>& b) {
    return [&b](int64_t at, uint8_t* into, size_t n) {
        if (at < 0 || size_t(at) >= b.size()) return size_t(0);
        n = std::min(n, b.size() - size_t(at));
        std::memcpy(into, b.data() + at, n);
        return n;
    };
}

std::vector<uchar> fileBytes(const std::string& path) {
    std::vector<uchar> b;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        uchar buffer[65536];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) b.insert(b.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return b;
}

}  // namespace

// Whether a recording is finished, as its container says: each container ffmpeg writes, finished
// (its sizes, index or trailer written as it ends); the same cut short (a copy under way, a
// writer's bytes so far: what it says reaches past the end); and written through a pipe, which
// leaves its sizes as a writer leaves them until it finishes. MPEG-TS and a bare stream do not
// tell.
TEST(StillHeader, tellsWhetherARecordingIsFinishedByItsContainer) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
    using sv::platform::RecordingEnd;
    using sv::platform::recordingEnd;
    const std::string dir = "/tmp/sv_ends_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const struct {
        const char* name;
        const char* options;
        RecordingEnd cut;
        bool piped;  // written through a pipe it reads as being written too
    } cases[] = {
        {"mkv", "-c:v libx264 -f matroska", RecordingEnd::beingWritten, true},
        {"webm", "-c:v libvpx -deadline realtime -f webm", RecordingEnd::beingWritten, true},
        {"mp4", "-c:v libx264 -f mp4", RecordingEnd::beingWritten, false},
        {"faststart.mp4", "-c:v libx264 -movflags +faststart -f mp4", RecordingEnd::beingWritten, false},
        {"frag.mp4", "-c:v libx264 -movflags frag_keyframe+empty_moov -f mp4", RecordingEnd::untold, false},
        {"mov", "-c:v libx264 -f mov", RecordingEnd::beingWritten, false},
        {"avi", "-c:v libx264 -f avi", RecordingEnd::beingWritten, false},
        {"asf", "-c:v libx264 -f asf", RecordingEnd::beingWritten, false},
        {"flv", "-c:v libx264 -f flv", RecordingEnd::beingWritten, true},
        {"ogv", "-c:v libtheora -f ogg", RecordingEnd::beingWritten, false},
        {"ts", "-c:v libx264 -f mpegts", RecordingEnd::untold, false},
        {"h264", "-c:v libx264 -f h264", RecordingEnd::untold, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/clip." + c.name;
        const std::string made = "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=s=64x48:r=15 -t 2 " +
                                 std::string(c.options) + " -y " + path;
        ASSERT_EQ(std::system(made.c_str()), 0);
        const std::vector<uchar> whole = fileBytes(path);
        const RecordingEnd finished =
            std::string(c.name) == "ts" || std::string(c.name) == "h264" ? RecordingEnd::untold : RecordingEnd::finished;
        EXPECT_EQ(recordingEnd(readerOf(whole), int64_t(whole.size())), finished);
        for (const double share : {0.3, 0.7, 0.99}) {
            const std::vector<uchar> cut(whole.begin(), whole.begin() + std::ptrdiff_t(double(whole.size()) * share));
            EXPECT_EQ(recordingEnd(readerOf(cut), int64_t(cut.size())), c.cut) << "cut at " << share;
        }
        if (!c.piped) continue;
        const std::string piped = "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=s=64x48:r=15 -t 2 " +
                                  std::string(c.options) + " pipe:1 > " + path;
        ASSERT_EQ(std::system(piped.c_str()), 0);
        const std::vector<uchar> streamed = fileBytes(path);
        EXPECT_EQ(recordingEnd(readerOf(streamed), int64_t(streamed.size())), RecordingEnd::beingWritten);
    }
    std::filesystem::remove_all(dir);
}

// The box walks take a box's size as the file gives it, any 64-bit number: one far past the end
// ends the walk (no position computed past it), a plain MP4 being written told by its media box
// reaching the end.
TEST(StillHeader, aBoxOfAnySizeIsWalkedWithinTheFile) {
    using sv::platform::RecordingEnd;
    const auto box = [](const char* type, Bytes body) { return be(uint32_t(body.size() + 8), 4) + text(type) + body; };
    const Bytes ftyp = box("ftyp", text("isom") + be(0x200, 4));
    for (const uint64_t size : {uint64_t(INT64_MAX), uint64_t(INT64_MAX) - 7, uint64_t(1) << 62}) {
        SCOPED_TRACE(size);
        const Bytes file = ftyp + be(1, 4) + text("free") + be(size, 8) + Bytes(24, 0) + box("mdat", Bytes(8, 0));
        EXPECT_FALSE(sv::platform::mp4IndexAtItsEnd(readerOf(file), int64_t(file.size())));
        EXPECT_NE(sv::platform::recordingEnd(readerOf(file), int64_t(file.size())), RecordingEnd::finished);
    }
    const Bytes written = ftyp + box("free", {}) + be(0, 4) + text("mdat") + Bytes(64, 1);
    EXPECT_TRUE(sv::platform::mp4IndexAtItsEnd(readerOf(written), int64_t(written.size())));
    EXPECT_EQ(sv::platform::recordingEnd(readerOf(written), int64_t(written.size())), RecordingEnd::beingWritten);
}
