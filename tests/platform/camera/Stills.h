#pragma once
// Still pictures for the capture's tests: headers declaring a size, and files to put them in.
#include <opencv2/core.hpp>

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

}  // namespace sv::test
