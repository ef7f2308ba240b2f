#pragma once
// Still pictures for the capture's tests: headers declaring a size, and files to put them in.
#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace sv::test {

inline void writeFile(const std::filesystem::path& path, const std::vector<uchar>& bytes) {
    std::ofstream(path.string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Sets a file's write time back, as a picture written long ago has it (a picture written just
// now is waited for: it may still be being written).
inline void writtenLongAgo(const std::filesystem::path& path) {
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5));
}

// A PNG's image header (its check sum left wrong: nothing gets past the size).
inline std::vector<uchar> pngDeclaring(uint32_t w, uint32_t h) {
    std::vector<uchar> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (uint32_t v : {w, h})
        for (int i = 3; i >= 0; --i) b.push_back(uchar(v >> (8 * i)));
    for (uchar c : {8, 2, 0, 0, 0, 0, 0, 0, 0}) b.push_back(c);
    return b;
}

// A BMP's headers declaring the size (a negative height: rows top down).
inline std::vector<uchar> bmpDeclaring(int32_t w, int32_t h) {
    std::vector<uchar> b = {'B', 'M', 54, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0};
    for (int32_t v : {w, h})
        for (int i = 0; i < 4; ++i) b.push_back(uchar(uint32_t(v) >> (8 * i)));
    b.insert(b.end(), {1, 0, 24, 0});
    b.resize(54, 0);
    return b;
}

// A little-endian TIFF whose first directory gives the size in the given field type (3 SHORT,
// 4 LONG, 8 SSHORT, 9 SLONG).
inline std::vector<uchar> tiffDeclaring(uint16_t type, uint32_t w, uint32_t h) {
    std::vector<uchar> b = {'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0};
    for (auto [tag, v] : {std::pair<uint16_t, uint32_t>{256, w}, {257, h}}) {
        for (uint32_t x : {uint32_t(tag), uint32_t(type)}) b.insert(b.end(), {uchar(x), uchar(x >> 8)});
        b.insert(b.end(), {1, 0, 0, 0});
        for (int i = 0; i < 4; ++i) b.push_back(uchar(v >> (8 * i)));
    }
    b.resize(b.size() + 4, 0);  // no next directory
    return b;
}

inline std::vector<uchar> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// A grey progressive JPEG of one DC scan and `refinements` AC refinement scans, each an
// end-of-band run over every block: a few bytes a scan, and a decoder walks every coefficient
// of every block in each. With `exif`, an Exif segment after the start. With `hidden`, the
// refinements are hidden from a reader that takes every marker for a segment with a length: the
// DC scan has a restart interval of one block, and where its first restart marker is due stands
// a reserved marker (FF 02) whose next two bytes, read as a length, span the refinements, while
// libjpeg skips from it to the next marker and reads on (at most some 5,000 of 64x48).
inline std::vector<uchar> manyScans(int width, int height, int refinements, bool exif = false,
                                    bool hidden = false) {
    std::vector<uchar> out = {0xFF, 0xD8};
    const auto segment = [&out](uchar marker, const std::vector<uchar>& body) {
        const size_t n = body.size() + 2;
        out.insert(out.end(), {0xFF, marker, uchar(n >> 8), uchar(n)});
        out.insert(out.end(), body.begin(), body.end());
    };
    // Bits written high first, a zero stuffed after each 0xFF byte, the last byte padded with ones.
    struct Bits {
        std::vector<uchar> bytes;
        unsigned acc = 0;
        int n = 0;
        void put(unsigned value, int length) {
            for (int i = length - 1; i >= 0; --i) {
                acc = acc << 1 | (value >> i & 1);
                if (++n < 8) continue;
                bytes.push_back(uchar(acc));
                if (acc == 0xFF) bytes.push_back(0);
                acc = 0;
                n = 0;
            }
        }
        std::vector<uchar> end() {
            if (n) put((1u << (8 - n)) - 1, 8 - n);
            return bytes;
        }
    };
    if (exif)
        segment(0xE1, {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    std::vector<uchar> table = {0};
    table.resize(65, 1);
    segment(0xDB, table);
    segment(0xC2,
            {8, uchar(height >> 8), uchar(height), uchar(width >> 8), uchar(width), 1, 1, 0x11, 0});
    // DC: one code, "0", for a difference of nothing. AC: the runs EOB0…EOB14, four bits each.
    std::vector<uchar> dc = {0x00, 1};
    dc.resize(17, 0);
    dc.push_back(0);
    segment(0xC4, dc);
    std::vector<uchar> ac = {0x10, 0, 0, 0, 15};
    ac.resize(17, 0);
    for (int r = 0; r < 15; ++r) ac.push_back(uchar(r << 4));
    segment(0xC4, ac);
    const long blocks = long((width + 7) / 8) * ((height + 7) / 8);
    if (hidden) segment(0xDD, {0, 1});
    Bits first;
    for (long i = 0; i < (hidden ? 1 : blocks); ++i) first.put(0, 1);
    segment(0xDA, {1, 1, 0x00, 0, 0, 0});
    const std::vector<uchar> dcData = first.end();
    out.insert(out.end(), dcData.begin(), dcData.end());
    const size_t hideAt = out.size();
    if (hidden) segment(0xDD, {0, 0});
    Bits runs;
    for (long left = blocks; left > 0;) {
        const long run = std::min(left, 32767L);
        int r = 0;
        while ((run >> (r + 1)) != 0) ++r;
        runs.put(unsigned(r), 4);
        if (r) runs.put(unsigned(run - (1L << r)), r);
        left -= run;
    }
    const std::vector<uchar> refineData = runs.end();
    const size_t headerAt = out.size();
    segment(0xDA, {1, 1, 0x00, 1, 63, 0x10});
    std::vector<uchar> refine(out.begin() + long(headerAt), out.end());
    out.resize(headerAt);
    refine.insert(refine.end(), refineData.begin(), refineData.end());
    for (int i = 0; i < refinements; ++i) out.insert(out.end(), refine.begin(), refine.end());
    if (hidden) {
        const size_t length = out.size() - hideAt + 2;
        if (length > 0xFEFF) return {};
        out.insert(out.begin() + long(hideAt), {0xFF, 0x02, uchar(length >> 8), uchar(length)});
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

}  // namespace sv::test
