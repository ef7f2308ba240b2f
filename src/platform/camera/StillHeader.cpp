#include "platform/camera/StillHeader.h"

#include "platform/camera/Jpeg.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace sv::platform {

namespace {

// Far past any cap, and still safe to multiply with another such number.
constexpr int64_t kHuge = int64_t(1) << 31;

// Bounds-checked reads of the bytes; a read past the end gives 0.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : p_(data), n_(data ? size : 0) {}
    size_t size() const { return n_; }
    bool has(size_t at, size_t length) const { return at <= n_ && length <= n_ - at; }
    uint8_t at(size_t i) const { return i < n_ ? p_[i] : 0; }
    bool starts(size_t at, const char* text) const {
        const size_t length = std::strlen(text);
        return has(at, length) && std::memcmp(p_ + at, text, length) == 0;
    }
    uint64_t be(size_t at, int bytes) const {
        if (!has(at, size_t(bytes))) return 0;
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | p_[at + size_t(i)];
        return v;
    }
    uint64_t le(size_t at, int bytes) const {
        if (!has(at, size_t(bytes))) return 0;
        uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p_[at + size_t(i)];
        return v;
    }
    uint64_t word(bool bigEndian, size_t at, int bytes) const {
        return bigEndian ? be(at, bytes) : le(at, bytes);
    }
    const uint8_t* data() const { return p_; }

private:
    const uint8_t* p_;
    size_t n_;
};

int64_t clampSide(uint64_t v) { return v > uint64_t(kHuge) ? kHuge : int64_t(v); }

StillHeader sized(StillFormat f, int64_t w, int64_t h) {
    StillHeader s;
    s.format = f;
    if (w > 0 && h > 0) {
        s.width = std::min(w, kHuge);
        s.height = std::min(h, kHuge);
    }
    return s;
}

bool isSpace(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// A decimal number at `at` (digits only); -1 when there is none. Saturates at kHuge.
int64_t digits(const Bytes& b, size_t& at) {
    if (!isDigit(b.at(at)) || !b.has(at, 1)) return -1;
    int64_t v = 0;
    while (b.has(at, 1) && isDigit(b.at(at))) {
        v = std::min<int64_t>(v * 10 + (b.at(at) - '0'), kHuge);
        ++at;
    }
    return v;
}

// The next number of a portable pixmap header: white space and comments (# to the end of the
// line) skipped. As OpenCV's reader reads it, the number ends at any byte other than a digit,
// and that byte is taken with it.
int64_t pnmNumber(const Bytes& b, size_t& at) {
    while (b.has(at, 1)) {
        if (b.at(at) == '#') {
            while (b.has(at, 1) && b.at(at) != '\n' && b.at(at) != '\r') ++at;
        } else if (isSpace(b.at(at))) {
            ++at;
        } else {
            break;
        }
    }
    const int64_t v = digits(b, at);
    if (v >= 0) ++at;
    return v;
}

StillHeader pnm(const Bytes& b) {
    size_t at = 2;
    const int64_t w = pnmNumber(b, at);
    const int64_t h = w < 0 ? -1 : pnmNumber(b, at);
    return sized(StillFormat::pnm, w, h);
}

// The value of a digit in the given base; -1 when it is none.
int digitValue(uint8_t c, unsigned base) {
    int v = -1;
    if (isDigit(c)) v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    return v >= 0 && unsigned(v) < base ? v : -1;
}

// A number as C's atoi and scanf's %d read it (a sign, then digits; with `anyBase`, as strtol
// with base 0 reads it: 0x for hexadecimal, a leading 0 for octal) and store it in an int (the
// low 32 bits). A positive number past the int range is kept whole so that it is refused
// rather than taken for what it wraps to; 0 when there is none.
int64_t cInt(const Bytes& b, size_t& at, bool anyBase = false) {
    bool negative = false;
    if (b.at(at) == '+' || b.at(at) == '-') negative = b.at(at++) == '-';
    unsigned base = 10;
    if (anyBase && b.has(at, 1) && b.at(at) == '0') {
        base = 8;
        if ((b.at(at + 1) == 'x' || b.at(at + 1) == 'X') && b.has(at + 2, 1) &&
            digitValue(b.at(at + 2), 16) >= 0) {
            base = 16;
            at += 2;
        }
    }
    if (!b.has(at, 1) || digitValue(b.at(at), base) < 0) return 0;
    uint64_t v = 0;
    bool over = false;
    while (b.has(at, 1) && digitValue(b.at(at), base) >= 0) {
        const uint64_t d = uint64_t(digitValue(b.at(at++), base));
        if (v > (uint64_t(INT64_MAX) - d) / base)
            over = true;
        else
            v = v * base + d;
    }
    if (!negative) return over ? kHuge : int64_t(std::min<uint64_t>(v, uint64_t(kHuge)));
    if (over) return 0;  // the most negative long, whose low 32 bits are 0
    const auto wrapped = int32_t(uint32_t(-int64_t(v)));
    return wrapped > 0 ? wrapped : 0;
}

// "P7", then lines of a token and its value up to ENDHDR.
StillHeader pam(const Bytes& b) {
    int64_t w = 0, h = 0;
    size_t at = 2;
    while (b.has(at, 1)) {
        while (b.has(at, 1) && isSpace(b.at(at))) ++at;
        if (b.at(at) == '#') {
            while (b.has(at, 1) && b.at(at) != '\n') ++at;
            continue;
        }
        if (b.starts(at, "ENDHDR")) break;
        const bool width = b.starts(at, "WIDTH"), height = b.starts(at, "HEIGHT");
        while (b.has(at, 1) && !isSpace(b.at(at))) ++at;
        if (width || height) {
            // As strtol reads it, in any base.
            while (b.has(at, 1) && (b.at(at) == ' ' || b.at(at) == '\t')) ++at;
            const int64_t v = cInt(b, at, true);
            (width ? w : h) = std::max(width ? w : h, v);
        }
        while (b.has(at, 1) && b.at(at) != '\n') ++at;
    }
    return sized(StillFormat::pam, w, h);
}

// "PF" or "Pf" and a line break, then the width and the height, each read by atoi from a
// token of at most 2048 bytes: up to the next white space (taken with it), or the 2048th byte.
StillHeader pfm(const Bytes& b) {
    if (b.at(2) != '\n') return sized(StillFormat::pfm, 0, 0);
    size_t at = 3;
    auto number = [&] {
        constexpr size_t kToken = 2048;
        const size_t start = at;
        while (b.has(at, 1) && at - start < kToken && !isSpace(b.at(at))) ++at;
        const Bytes token(b.data() + start, at - start);
        if (at - start < kToken) ++at;  // the white space ending it
        size_t p = 0;
        return cInt(token, p);
    };
    const int64_t w = number();
    const int64_t h = number();
    return sized(StillFormat::pfm, w, h);
}

// Radiance: lines read as the reader reads them (at most 127 bytes at a time), the header
// up to an empty line, then "-Y <height> +X <width>".
StillHeader hdr(const Bytes& b) {
    size_t at = 0;
    auto next = [&](size_t& start) {
        start = at;
        size_t taken = 0;
        while (b.has(at, 1) && taken < 127) {
            ++taken;
            if (b.at(at++) == '\n') break;
        }
        return taken > 0;
    };
    size_t line = 0;
    if (!next(line)) return sized(StillFormat::hdr, 0, 0);
    do {
        if (!next(line)) return sized(StillFormat::hdr, 0, 0);
    } while (b.at(line) != '\n');
    if (!next(line)) return sized(StillFormat::hdr, 0, 0);
    // As sscanf(line, "-Y %d +X %d") reads it.
    const Bytes text(b.data() + line, at - line);
    size_t p = 0;
    auto skipSpace = [&] {
        while (text.has(p, 1) && isSpace(text.at(p))) ++p;
    };
    if (!text.starts(0, "-Y")) return sized(StillFormat::hdr, 0, 0);
    p = 2;
    skipSpace();
    const int64_t h = cInt(text, p);
    skipSpace();
    if (!text.starts(p, "+X")) return sized(StillFormat::hdr, 0, 0);
    p += 2;
    skipSpace();
    const int64_t w = cInt(text, p);
    return sized(StillFormat::hdr, w, h);
}

// The first directory's ImageWidth and ImageLength, classic or BigTIFF.
StillHeader tiff(const Bytes& b) {
    const bool big = b.at(0) == 'M';
    const bool bigTiff = b.word(big, 2, 2) == 43;
    const uint64_t ifd = bigTiff ? b.word(big, 8, 8) : b.word(big, 4, 4);
    const size_t entrySize = bigTiff ? 20 : 12;
    const size_t countSize = bigTiff ? 8 : 2;
    if (ifd == 0 || !b.has(size_t(std::min<uint64_t>(ifd, b.size())), countSize))
        return sized(StillFormat::tiff, 0, 0);
    const uint64_t count = b.word(big, size_t(ifd), int(countSize));
    int64_t w = 0, h = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const size_t e = size_t(ifd) + countSize + size_t(i) * entrySize;
        if (!b.has(e, entrySize)) break;
        const uint64_t tag = b.word(big, e, 2);
        if (tag != 256 && tag != 257) continue;
        // libtiff takes the size in any integer type, signed or not; a negative value is
        // refused there and read as a large one here.
        const uint64_t type = b.word(big, e + 2, 2);
        int bytes = 0;
        if (type == 1 || type == 6) bytes = 1;                      // BYTE, SBYTE
        else if (type == 3 || type == 8) bytes = 2;                 // SHORT, SSHORT
        else if (type == 4 || type == 9 || type == 13) bytes = 4;   // LONG, SLONG, IFD
        else if (type == 16 || type == 17 || type == 18) bytes = 8; // LONG8, SLONG8, IFD8
        else continue;
        // A value wider than the entry's own field lies where the field points.
        size_t value = e + (bigTiff ? 12 : 8);
        if (size_t(bytes) > (bigTiff ? 8u : 4u))
            value = size_t(std::min<uint64_t>(b.word(big, value, 4), b.size()));
        const uint64_t v = b.word(big, value, bytes);
        // A tag given twice: the larger counts.
        (tag == 256 ? w : h) = std::max(tag == 256 ? w : h, clampSide(v));
    }
    return sized(StillFormat::tiff, w, h);
}

StillHeader webp(const Bytes& b) {
    if (b.starts(12, "VP8 ") && b.be(23, 3) == 0x9d012a)
        return sized(StillFormat::webp, int64_t(b.le(26, 2) & 0x3fff), int64_t(b.le(28, 2) & 0x3fff));
    if (b.starts(12, "VP8L") && b.at(20) == 0x2f) {
        const uint64_t bits = b.le(21, 4);
        return sized(StillFormat::webp, int64_t(bits & 0x3fff) + 1, int64_t((bits >> 14) & 0x3fff) + 1);
    }
    if (b.starts(12, "VP8X") && b.has(24, 6))
        return sized(StillFormat::webp, int64_t(b.le(24, 3)) + 1, int64_t(b.le(27, 3)) + 1);
    return sized(StillFormat::webp, 0, 0);
}

StillHeader bmp(const Bytes& b) {
    const uint64_t header = b.le(14, 4);
    if (header == 12) return sized(StillFormat::bmp, int64_t(b.le(18, 2)), int64_t(b.le(20, 2)));
    if (header < 36 || !b.has(18, 8)) return sized(StillFormat::bmp, 0, 0);
    const auto w = int32_t(uint32_t(b.le(18, 4)));
    const auto h = int32_t(uint32_t(b.le(22, 4)));
    // A negative height means rows top down.
    return sized(StillFormat::bmp, w, h < 0 ? -int64_t(h) : h);
}

// The size a JPEG 2000 codestream's SIZ segment gives: the grid less its offset.
void codestream(const Bytes& b, size_t at, int64_t& w, int64_t& h) {
    if (b.be(at, 2) != 0xff4f || b.be(at + 2, 2) != 0xff51 || !b.has(at + 8, 16)) return;
    const uint64_t xs = b.be(at + 8, 4), ys = b.be(at + 12, 4);
    const uint64_t xo = b.be(at + 16, 4), yo = b.be(at + 20, 4);
    if (xs > xo) w = std::max(w, clampSide(xs - xo));
    if (ys > yo) h = std::max(h, clampSide(ys - yo));
}

// JP2 boxes: the header's ihdr box and the codestream's own SIZ, the larger of each.
void jp2Boxes(const Bytes& b, size_t from, size_t to, int depth, int64_t& w, int64_t& h) {
    size_t at = from;
    while (at < to && b.has(at, 8)) {
        uint64_t length = b.be(at, 4);
        size_t header = 8;
        if (length == 1) {
            length = b.be(at + 8, 8);
            header = 16;
        } else if (length == 0) {
            length = to - at;
        }
        if (length < header || length > to - at) break;
        const size_t body = at + header, end = at + size_t(length);
        if (b.starts(at + 4, "jp2h") && depth == 0) jp2Boxes(b, body, end, 1, w, h);
        if (b.starts(at + 4, "ihdr") && b.has(body, 8)) {
            h = std::max(h, clampSide(b.be(body, 4)));
            w = std::max(w, clampSide(b.be(body + 4, 4)));
        }
        if (b.starts(at + 4, "jp2c")) codestream(b, body, w, h);
        at = end;
    }
}

StillHeader jpeg2000(const Bytes& b) {
    int64_t w = 0, h = 0;
    if (b.be(0, 2) == 0xff4f)
        codestream(b, 0, w, h);
    else
        jp2Boxes(b, 0, b.size(), 0, w, h);
    return sized(StillFormat::jpeg2000, w, h);
}

// OpenEXR: each header's attributes (name, type, size, value) up to an empty name; the data
// window (a box of four 32-bit integers) gives the size. A multi-part file has several headers.
StillHeader exr(const Bytes& b) {
    const bool multipart = (b.le(4, 4) & 0x1000) != 0;
    int64_t w = 0, h = 0;
    size_t at = 8;
    for (int part = 0; part < 1024 && b.has(at, 1); ++part) {
        if (b.at(at) == 0) break;  // the end of the header list
        while (b.has(at, 1) && b.at(at) != 0) {
            const size_t name = at;
            while (b.has(at, 1) && b.at(at) != 0) ++at;
            const size_t type = ++at;
            while (b.has(at, 1) && b.at(at) != 0) ++at;
            const size_t length = ++at;
            if (!b.has(length, 4)) return sized(StillFormat::exr, w, h);
            const uint64_t n = b.le(length, 4);
            const size_t value = length + 4;
            if (n > b.size() - std::min(value, b.size())) return sized(StillFormat::exr, w, h);
            if (b.starts(name, "dataWindow") && b.at(name + 10) == 0 && b.starts(type, "box2i") &&
                n >= 16) {
                const auto x0 = int64_t(int32_t(uint32_t(b.le(value, 4))));
                const auto y0 = int64_t(int32_t(uint32_t(b.le(value + 4, 4))));
                const auto x1 = int64_t(int32_t(uint32_t(b.le(value + 8, 4))));
                const auto y1 = int64_t(int32_t(uint32_t(b.le(value + 12, 4))));
                w = std::max(w, x1 - x0 + 1);
                h = std::max(h, y1 - y0 + 1);
            }
            at = value + size_t(n);
        }
        if (!multipart) break;
        ++at;  // past this header's end
    }
    return sized(StillFormat::exr, w, h);
}

}  // namespace

bool StillHeader::tooLarge() const {
    // Each side is below 2^31, so the product cannot overflow.
    return width * height > kMaxJpegPixels;
}

StillHeader readStillHeader(const uint8_t* data, size_t size) {
    const Bytes b(data, size);
    if (b.be(0, 3) == 0xffd8ff) {
        const cv::Size s = jpegSize(data, size);
        return sized(StillFormat::jpeg, s.width, s.height);
    }
    if (b.starts(0, "\x89PNG\r\n\x1a\n")) {
        // The first chunk is always the image header.
        if (!b.starts(12, "IHDR")) return sized(StillFormat::png, 0, 0);
        return sized(StillFormat::png, clampSide(b.be(16, 4)), clampSide(b.be(20, 4)));
    }
    if (b.starts(0, "BM")) return bmp(b);
    if (b.starts(0, "GIF87a") || b.starts(0, "GIF89a"))
        return sized(StillFormat::gif, int64_t(b.le(6, 2)), int64_t(b.le(8, 2)));
    if (b.starts(0, "II") || b.starts(0, "MM")) {
        const uint64_t magic = b.word(b.at(0) == 'M', 2, 2);
        if (magic == 42 || magic == 43) return tiff(b);
    }
    if (b.starts(0, "RIFF") && b.starts(8, "WEBP")) return webp(b);
    if (b.at(0) == 'P' && b.at(1) >= '1' && b.at(1) <= '6' && isSpace(b.at(2))) return pnm(b);
    if (b.starts(0, "P7") && isSpace(b.at(2))) return pam(b);
    if ((b.starts(0, "PF") || b.starts(0, "Pf")) && isSpace(b.at(2))) return pfm(b);
    if (b.be(0, 4) == 0x59a66a95)
        return sized(StillFormat::sunRaster, clampSide(b.be(4, 4)), clampSide(b.be(8, 4)));
    if (b.starts(0, "#?RGBE") || b.starts(0, "#?RADIANCE")) return hdr(b);
    if (b.be(0, 4) == 0xff4fff51 || (b.be(0, 4) == 12 && b.starts(4, "jP  \r\n\x87\n")))
        return jpeg2000(b);
    if (b.be(0, 4) == 0x762f3101) return exr(b);
    return {};
}

bool isRecording(const uint8_t* data, size_t size) {
    const Bytes b(data, size);
    if (readStillHeader(data, size).format != StillFormat::unknown) return false;
    if (b.starts(0, "RIFF") && (b.starts(8, "AVI ") || b.starts(8, "AVIX"))) return true;
    if (b.starts(4, "ftyp")) {
        // ISO media: the brands of pictures and picture sequences are stills.
        for (const char* still :
             {"avif", "avis", "heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "mif2", "msf1"})
            if (b.starts(8, still)) return false;
        return b.has(8, 4);
    }
    for (const char* atom : {"moov", "mdat", "wide", "free", "skip", "pnot"})  // QuickTime
        if (b.starts(4, atom)) return true;
    const uint64_t first = b.be(0, 4);
    if (first == 0x1a45dfa3) return true;  // Matroska, WebM
    // MPEG system and video start codes (0xB0 and up), an H.264 or HEVC stream's start code.
    if ((first >> 8) == 0x000001 && (first & 0xff) >= 0xb0) return true;
    if (first == 0x00000001) return true;
    if (b.at(0) == 0x47 && b.has(188, 1) && b.at(188) == 0x47) return true;  // transport stream
    if (b.at(4) == 0x47 && b.has(196, 1) && b.at(196) == 0x47) return true;  // its 192-byte kind
    if (b.starts(0, "OggS") || b.starts(0, "FLV\x01") || b.starts(0, "YUV4MPEG2") ||
        b.starts(0, ".RMF"))
        return true;
    if (b.be(0, 8) == 0x3026b2758e66cf11) return true;  // ASF (WMV)
    if (b.be(0, 4) == 0x060e2b34) return true;          // MXF
    return false;
}

}  // namespace sv::platform
