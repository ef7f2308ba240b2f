#include "platform/camera/StillHeader.h"

#include <climits>

#include <optional>

#include "platform/camera/Jpeg.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sv::platform {

namespace {

// A side or a number read from a header saturates here: far past any cap, and still safe to
// multiply with another such number.
constexpr int64_t kSaturatedSide = int64_t(1) << 31;

// The bytes looked at, read only through bounds-checked calls: a read past what is held gives
// 0, and no pointer into them is handed out. Besides the file's first bytes they may hold more
// read apart at an offset (a TIFF's directory), and know the size of the whole file. A run of
// them for a reader of its own is a slice: a view of the one part that holds it, or a copy of
// what lies in both.
class Bytes {
public:
    explicit Bytes(std::span<const uint8_t> first, uint64_t fileSize = 0)
        : first_(first), file_(std::max<uint64_t>(fileSize, first.size())) {}
    Bytes(std::span<const uint8_t> first, uint64_t fileSize, std::span<const uint8_t> more,
          uint64_t at)
        : Bytes(first, fileSize) {
        if (!more.empty() && at >= first_.size() && at <= SIZE_MAX - more.size()) {
            more_ = more;
            moreAt_ = size_t(at);
        }
    }
    // Up to the end of what is held.
    size_t size() const { return more_.empty() ? first_.size() : moreAt_ + more_.size(); }
    uint64_t fileSize() const { return file_; }
    bool has(size_t at, size_t length) const {
        const size_t n = first_.size(), m = more_.size();
        return (at <= n && length <= n - at) ||
               (m > 0 && at >= moreAt_ && at - moreAt_ <= m && length <= m - (at - moreAt_));
    }
    uint8_t at(size_t i) const {
        if (i < first_.size()) return first_[i];
        if (i >= moreAt_ && i - moreAt_ < more_.size()) return more_[i - moreAt_];
        return 0;
    }
    bool starts(size_t at, const char* text) const {
        const size_t length = std::strlen(text);
        if (!has(at, length)) return false;
        for (size_t i = 0; i < length; ++i)
            if (this->at(at + i) != uint8_t(text[i])) return false;
        return true;
    }
    uint64_t be(size_t at, int bytes) const {
        if (!has(at, size_t(bytes))) return 0;
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | this->at(at + size_t(i));
        return v;
    }
    uint64_t le(size_t at, int bytes) const {
        if (!has(at, size_t(bytes))) return 0;
        uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = v << 8 | this->at(at + size_t(i));
        return v;
    }
    uint64_t word(bool bigEndian, size_t at, int bytes) const {
        return bigEndian ? be(at, bytes) : le(at, bytes);
    }
    // The bytes held from `at` on, `length` of them or as many as are held without a gap.
    Bytes slice(size_t at, size_t length) const {
        size_t n = 0;
        while (n < length && at + n >= at && has(at + n, 1)) ++n;
        if (at <= first_.size() && n <= first_.size() - at) return Bytes(first_.subspan(at, n));
        if (at >= moreAt_ && at - moreAt_ <= more_.size() && n <= more_.size() - (at - moreAt_))
            return Bytes(more_.subspan(at - moreAt_, n));
        // Across the end of the first part and the start of the part read apart.
        auto copy = std::make_shared<std::vector<uint8_t>>(n);
        for (size_t i = 0; i < n; ++i) (*copy)[i] = this->at(at + i);
        Bytes b{std::span<const uint8_t>(*copy)};
        b.copy_ = std::move(copy);
        return b;
    }
    // The bytes held, in order, as text.
    std::string text() const {
        std::string out;
        for (size_t i = 0; i < size(); ++i)
            if (has(i, 1)) out.push_back(char(at(i)));
        return out;
    }
    // The file's first bytes, for a reader of a whole buffer (libjpeg's).
    std::span<const uint8_t> first() const { return first_; }

private:
    std::span<const uint8_t> first_;
    std::span<const uint8_t> more_;
    size_t moreAt_ = 0;
    uint64_t file_;
    std::shared_ptr<const std::vector<uint8_t>> copy_;  // what a slice across both parts holds
};

// The bytes a caller hands in (none for a null pointer).
std::span<const uint8_t> held(const uint8_t* data, size_t size) {
    return data ? std::span<const uint8_t>(data, size) : std::span<const uint8_t>();
}

// Byte counts that cannot overflow: products and sums saturate far past any cap.
constexpr int64_t kSaturatedBytes = int64_t(1) << 62;
int64_t mul(int64_t a, int64_t b) {
    if (a <= 0 || b <= 0) return 0;
    return a > kSaturatedBytes / b ? kSaturatedBytes : a * b;
}
int64_t add(int64_t a, int64_t b) {
    a = std::clamp<int64_t>(a, 0, kSaturatedBytes);
    b = std::clamp<int64_t>(b, 0, kSaturatedBytes);
    return a > kSaturatedBytes - b ? kSaturatedBytes : a + b;
}
int64_t fileBytes(const Bytes& b) { return int64_t(std::min<uint64_t>(b.fileSize(), uint64_t(kSaturatedBytes))); }

int64_t clampSide(uint64_t v) { return v > uint64_t(kSaturatedSide) ? kSaturatedSide : int64_t(v); }

StillHeader sized(StillFormat f, int64_t w, int64_t h) {
    StillHeader s;
    s.format = f;
    if (w > 0 && h > 0) {
        s.width = std::min(w, kSaturatedSide);
        s.height = std::min(h, kSaturatedSide);
    }
    return s;
}

// The layout a decoder's memory follows, set on a sized header.
StillHeader& holding(StillHeader& s, int channels, int sampleBits, int64_t heldBytes) {
    s.channels = channels;
    s.sampleBits = sampleBits;
    s.heldBytes = heldBytes;
    return s;
}

int64_t pixels(const StillHeader& s) { return mul(s.width, s.height); }

bool isSpace(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// A decimal number at `at` (digits only); -1 when there is none. Saturates at kSaturatedSide.
int64_t digits(const Bytes& b, size_t& at) {
    if (!isDigit(b.at(at)) || !b.has(at, 1)) return -1;
    int64_t v = 0;
    while (b.has(at, 1) && isDigit(b.at(at))) {
        v = std::min<int64_t>(v * 10 + (b.at(at) - '0'), kSaturatedSide);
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
    if (!negative) return over ? kSaturatedSide : int64_t(std::min<uint64_t>(v, uint64_t(kSaturatedSide)));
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
        const Bytes token = b.slice(start, at - start);
        if (at - start < kToken) ++at;  // the white space ending it
        size_t p = 0;
        return cInt(token, p);
    };
    const int64_t w = number();
    const int64_t h = number();
    StillHeader s = sized(StillFormat::pfm, w, h);
    // Read as floats; colour ones are turned to BGR into a second copy of them.
    const int channels = b.at(1) == 'F' ? 3 : 1;
    return holding(s, channels, 32, mul(mul(pixels(s), 4 * channels), channels == 3 ? 2 : 1));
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
    const Bytes text = b.slice(line, at - line);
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
    StillHeader s = sized(StillFormat::hdr, w, h);
    return holding(s, 3, 32, mul(pixels(s), 12));  // read whole as floats
}

// The first directory's ImageWidth and ImageLength, classic or BigTIFF, and what its reader
// holds: libtiff maps the file and reads each strip or tile where it lies, and a compressed one
// is decoded whole (through its RGBA reader, four bytes a pixel more).
StillHeader tiff(const Bytes& b) {
    const bool big = b.at(0) == 'M';
    const bool bigTiff = b.word(big, 2, 2) == 43;
    const uint64_t ifd = bigTiff ? b.word(big, 8, 8) : b.word(big, 4, 4);
    const size_t entrySize = bigTiff ? 20 : 12;
    const size_t countSize = bigTiff ? 8 : 2;
    const size_t field = bigTiff ? 8 : 4;
    if (ifd == 0 || !b.has(size_t(std::min<uint64_t>(ifd, b.size())), countSize))
        return sized(StillFormat::tiff, 0, 0);
    const uint64_t count = b.word(big, size_t(ifd), int(countSize));
    int64_t w = 0, h = 0;
    // libtiff's defaults where a tag is missing: one sample of one bit, no compression, the
    // whole picture in one strip. A sample width out of reach is taken as 16 bits, the widest
    // its RGBA reader takes.
    uint64_t samples = 1, bits = 1, compression = 1, rows = UINT64_MAX, tileW = 0, tileH = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const size_t e = size_t(ifd) + countSize + size_t(i) * entrySize;
        if (!b.has(e, entrySize)) break;
        const uint64_t tag = b.word(big, e, 2);
        if (tag != 256 && tag != 257 && tag != 258 && tag != 259 && tag != 277 && tag != 278 &&
            tag != 322 && tag != 323)
            continue;
        // libtiff takes the size in any integer type, signed or not; a negative value is
        // refused there and read as a large one here.
        const uint64_t type = b.word(big, e + 2, 2);
        int bytes = 0;
        if (type == 1 || type == 6) bytes = 1;                      // BYTE, SBYTE
        else if (type == 3 || type == 8) bytes = 2;                 // SHORT, SSHORT
        else if (type == 4 || type == 9 || type == 13) bytes = 4;   // LONG, SLONG, IFD
        else if (type == 16 || type == 17 || type == 18) bytes = 8; // LONG8, SLONG8, IFD8
        else continue;
        size_t value = e + (bigTiff ? 12 : 8);
        if (tag == 256 || tag == 257) {
            // A value wider than the entry's own field lies where the field points.
            if (size_t(bytes) > (bigTiff ? 8u : 4u))
                value = size_t(std::min<uint64_t>(b.word(big, value, 4), b.size()));
            const uint64_t v = b.word(big, value, bytes);
            // A tag given twice: the larger counts.
            (tag == 256 ? w : h) = std::max(tag == 256 ? w : h, clampSide(v));
            continue;
        }
        // The first of the entry's values; values wider together than its field lie where
        // the field points.
        const uint64_t n = b.word(big, e + 4, int(field));
        if (n > field / size_t(bytes))
            value = size_t(std::min<uint64_t>(b.word(big, value, int(field)), b.size()));
        const uint64_t v = b.has(value, size_t(bytes)) ? b.word(big, value, bytes) : 0;
        if (tag == 258) bits = b.has(value, size_t(bytes)) ? v : 16;
        else if (tag == 259) compression = v;
        else if (tag == 277) samples = std::max<uint64_t>(v, 1);
        else if (tag == 278) rows = v;
        else if (tag == 322) tileW = v;
        else tileH = v;
    }
    StillHeader s = sized(StillFormat::tiff, w, h);
    const int64_t sampleBytes = mul(int64_t(std::min<uint64_t>(samples, 1u << 16)),
                                    int64_t(std::max<uint64_t>((std::min<uint64_t>(bits, 1u << 16) + 7) / 8, 1)));
    int64_t held = std::min(fileBytes(b), mul(pixels(s), sampleBytes));
    if (compression != 1) {
        const int64_t chunk =
            tileW > 0 && tileH > 0
                ? mul(clampSide(tileW), clampSide(tileH))
                : mul(s.width, std::min(s.height, clampSide(rows == 0 ? UINT64_MAX : rows)));
        held = add(held, mul(chunk, add(sampleBytes, 4)));
    }
    return holding(s, int(std::min<uint64_t>(samples, 1u << 16)), int(std::min<uint64_t>(bits, 1u << 16)),
                   held);
}

// WebP: the file is read whole; a lossless picture is decoded into four bytes a pixel first,
// and one with alpha into BGRA (its alpha plane apart when lossy) before it is made BGR.
StillHeader webp(const Bytes& b) {
    StillHeader s = sized(StillFormat::webp, 0, 0);
    bool lossless = false, alpha = false;
    if (b.starts(12, "VP8 ") && b.be(23, 3) == 0x9d012a) {
        s = sized(StillFormat::webp, int64_t(b.le(26, 2) & 0x3fff), int64_t(b.le(28, 2) & 0x3fff));
    } else if (b.starts(12, "VP8L") && b.at(20) == 0x2f) {
        const uint64_t bits = b.le(21, 4);
        s = sized(StillFormat::webp, int64_t(bits & 0x3fff) + 1, int64_t((bits >> 14) & 0x3fff) + 1);
        lossless = true;
        alpha = (bits >> 28 & 1) != 0;
    } else if (b.starts(12, "VP8X") && b.has(24, 6)) {
        s = sized(StillFormat::webp, int64_t(b.le(24, 3)) + 1, int64_t(b.le(27, 3)) + 1);
        alpha = (b.at(20) & 0x10) != 0;
        // The picture's own chunk follows the others; lossless unless it is found lossy.
        lossless = true;
        for (size_t at = 30; b.has(at, 8);) {
            if (b.starts(at, "VP8 ")) lossless = false;
            if (b.starts(at, "VP8 ") || b.starts(at, "VP8L")) break;
            const uint64_t length = b.le(at + 4, 4);
            if (length > b.size()) break;
            at += 8 + size_t(length) + size_t(length & 1);
        }
    } else {
        return s;
    }
    const int64_t n = pixels(s);
    int64_t held = add(fileBytes(b), lossless ? mul(n, 4) : 0);
    if (alpha) held = add(held, mul(n, lossless ? 4 : 5));
    return holding(s, alpha ? 4 : 3, 8, held);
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

// What OpenJPEG holds for a picture: every component's plane of 32-bit samples on its own
// grid, one tile's more where there are several, and the codestream it reads whole.
struct Jpeg2000 {
    int64_t w = 0, h = 0;
    int components = 0, bits = 0;
    int64_t planes = 0;      // samples of every component
    int64_t tileSamples = 0; // of one tile, where there are several
    int headerComponents = 0;
};

// Samples along one side of a component's grid: from `from` to `to`, one every `d`.
int64_t span(uint64_t to, uint64_t from, uint64_t d) {
    return to > from ? clampSide((to + d - 1) / d - (from + d - 1) / d) : 0;
}

// The size a JPEG 2000 codestream's SIZ segment gives (the grid less its offset), and its
// components.
void codestream(const Bytes& b, size_t at, Jpeg2000& j) {
    if (b.be(at, 2) != 0xff4f || b.be(at + 2, 2) != 0xff51 || !b.has(at + 8, 16)) return;
    const uint64_t xs = b.be(at + 8, 4), ys = b.be(at + 12, 4);
    const uint64_t xo = b.be(at + 16, 4), yo = b.be(at + 20, 4);
    if (xs > xo) j.w = std::max(j.w, clampSide(xs - xo));
    if (ys > yo) j.h = std::max(j.h, clampSide(ys - yo));
    const uint64_t xt = b.be(at + 24, 4), yt = b.be(at + 28, 4);
    const uint64_t xto = b.be(at + 32, 4), yto = b.be(at + 36, 4);
    const int64_t tiles = xt > 0 && yt > 0 ? mul(span(xs, xto, xt), span(ys, yto, yt)) : 1;
    const auto components = int(b.be(at + 40, 2));
    j.components = std::max(j.components, components);
    for (int c = 0; c < components; ++c) {
        // A component out of reach counts whole.
        const size_t cp = at + 42 + 3 * size_t(c);
        const uint64_t dx = std::max<uint8_t>(b.at(cp + 1), 1), dy = std::max<uint8_t>(b.at(cp + 2), 1);
        if (b.has(cp, 3)) j.bits = std::max(j.bits, (b.at(cp) & 0x7f) + 1);
        j.planes = add(j.planes, mul(span(xs, xo, dx), span(ys, yo, dy)));
        if (tiles > 1) j.tileSamples = add(j.tileSamples, mul(span(xt, 0, dx), span(yt, 0, dy)));
    }
}

// JP2 boxes: the header's ihdr box and the codestream's own SIZ, the larger of each.
void jp2Boxes(const Bytes& b, size_t from, size_t to, int depth, Jpeg2000& j) {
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
        if (b.starts(at + 4, "jp2h") && depth == 0) jp2Boxes(b, body, end, 1, j);
        if (b.starts(at + 4, "ihdr") && b.has(body, 8)) {
            j.h = std::max(j.h, clampSide(b.be(body, 4)));
            j.w = std::max(j.w, clampSide(b.be(body + 4, 4)));
            j.headerComponents = int(b.be(body + 8, 2));
        }
        if (b.starts(at + 4, "jp2c")) codestream(b, body, j);
        at = end;
    }
}

StillHeader jpeg2000(const Bytes& b) {
    Jpeg2000 j;
    if (b.be(0, 2) == 0xff4f)
        codestream(b, 0, j);
    else
        jp2Boxes(b, 0, b.size(), 0, j);
    StillHeader s = sized(StillFormat::jpeg2000, j.w, j.h);
    // Without the codestream's components, the header's, each as large as the picture.
    const int components = j.components > 0 ? j.components : std::max(j.headerComponents, 1);
    const int64_t planes = j.components > 0 ? j.planes : mul(pixels(s), components);
    return holding(s, components, j.bits, add(mul(add(planes, j.tileSamples), 4), fileBytes(b)));
}

// OpenEXR: each header's attributes (name, type, size, value) up to an empty name; the data
// window (a box of four 32-bit integers) gives the size. A multi-part file has several headers.
// The reader decodes a chunk of lines at a time (how many, by the compression), every channel
// at its own width, packed and unpacked; a tiled file a tile at a time so, into a row of tiles
// kept as floats for the three channels OpenCV asks for.
StillHeader exr(const Bytes& b) {
    const bool multipart = (b.le(4, 4) & 0x1000) != 0;
    int64_t w = 0, h = 0, held = 0;
    int channels = 0, bits = 0;
    size_t at = 8;
    for (int part = 0; part < 1024 && b.has(at, 1); ++part) {
        if (b.at(at) == 0) break;  // the end of the header list
        int64_t pw = 0, pixelBytes = 0, lines = 1, tileW = 0, tileH = 0;
        int partChannels = 0;
        bool cut = false;
        while (b.has(at, 1) && b.at(at) != 0) {
            const size_t name = at;
            while (b.has(at, 1) && b.at(at) != 0) ++at;
            const size_t type = ++at;
            while (b.has(at, 1) && b.at(at) != 0) ++at;
            const size_t length = ++at;
            const uint64_t n = b.le(length, 4);
            const size_t value = length + 4;
            cut = !b.has(length, 4) || n > b.size() - std::min(value, b.size());
            if (cut) break;
            const auto named = [&](const char* text, const char* kind) {
                return b.starts(name, text) && b.at(name + std::strlen(text)) == 0 &&
                       b.starts(type, kind);
            };
            if (named("dataWindow", "box2i") && n >= 16) {
                const auto x0 = int64_t(int32_t(uint32_t(b.le(value, 4))));
                const auto y0 = int64_t(int32_t(uint32_t(b.le(value + 4, 4))));
                const auto x1 = int64_t(int32_t(uint32_t(b.le(value + 8, 4))));
                const auto y1 = int64_t(int32_t(uint32_t(b.le(value + 12, 4))));
                pw = std::max<int64_t>(x1 - x0 + 1, 0);
                w = std::max(w, x1 - x0 + 1);
                h = std::max(h, y1 - y0 + 1);
            } else if (named("channels", "chlist")) {
                // Each channel: its name, then its type (0 uint, 1 half, 2 float), and 12 bytes.
                size_t c = value;
                const size_t end = value + size_t(n);
                while (c < end && b.has(c, 1) && b.at(c) != 0) {
                    while (c < end && b.has(c, 1) && b.at(c) != 0) ++c;
                    const int sample = b.le(c + 1, 4) == 1 ? 2 : 4;
                    pixelBytes = add(pixelBytes, sample);
                    ++partChannels;
                    bits = std::max(bits, sample * 8);
                    c += 1 + 16;
                }
            } else if (named("compression", "compression") && n >= 1) {
                // Lines a chunk holds: none, RLE, ZIPS 1; ZIP, PXR24 16; PIZ, B44, DWAA 32;
                // DWAB 256 (and any other).
                static const int kLines[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
                const uint8_t kind = b.at(value);
                lines = kind < std::size(kLines) ? kLines[kind] : 256;
            } else if (named("tiles", "tiledesc") && n >= 8) {
                tileW = clampSide(b.le(value, 4));
                tileH = clampSide(b.le(value + 4, 4));
            }
            at = value + size_t(n);
        }
        channels = std::max(channels, partChannels);
        held = std::max(held, tileW > 0 && tileH > 0
                                  ? add(mul(mul(pw, 12), tileH), mul(mul(mul(tileW, tileH), pixelBytes), 2))
                                  : mul(mul(mul(pw, pixelBytes), lines), 2));
        if (cut || !multipart) break;
        ++at;  // past this header's end
    }
    StillHeader s = sized(StillFormat::exr, w, h);
    return holding(s, channels, bits, s.width > 0 ? held : 0);
}

// DICOM: the picture's attributes (rows, columns, samples, bits allocated, frames) found
// wherever the bytes hold them as a data element (tag, then value representation and length,
// or the length alone, in either byte order), the largest where given more than once. GDCM
// reads the pixel data whole, every frame, and a compressed one besides the picture it
// decodes (whose length is then undefined, or lies past the bytes).
StillHeader dicom(const Bytes& b) {
    int64_t rows = 0, columns = 0, samples = 0, bits = 0, frames = 0;
    bool pixelData = false, encapsulated = false;
    for (size_t at = 132; b.has(at, 8); ++at) {
        for (const bool big : {false, true}) {
            const uint64_t group = b.word(big, at, 2), element = b.word(big, at + 2, 2);
            if (group == 0x7fe0 && element == 0x0010 && (b.starts(at + 4, "OB") || b.starts(at + 4, "OW"))) {
                pixelData = true;
                encapsulated = encapsulated || b.word(big, at + 8, 4) == 0xffffffff;
            }
            if (group != 0x0028 ||
                (element != 0x0002 && element != 0x0008 && element != 0x0010 && element != 0x0011 &&
                 element != 0x0100))
                continue;
            // Explicit (a value representation, a 2-byte length) or implicit (a 4-byte one).
            const bool vr = b.starts(at + 4, element == 0x0008 ? "IS" : "US");
            const uint64_t length = vr ? b.word(big, at + 6, 2) : b.word(big, at + 4, 4);
            const size_t value = at + 8;
            if (element == 0x0008) {
                // A number in text, padded with spaces.
                if (length > 12) continue;
                size_t p = value;
                while (p < value + length && b.at(p) == ' ') ++p;
                frames = std::max(frames, cInt(b, p));
                continue;
            }
            if (length != 2 || !b.has(value, 2)) continue;
            const auto v = int64_t(b.word(big, value, 2));
            if (element == 0x0002) samples = std::max(samples, v);
            else if (element == 0x0010) rows = std::max(rows, v);
            else if (element == 0x0011) columns = std::max(columns, v);
            else bits = std::max(bits, v);
        }
    }
    StillHeader s = sized(StillFormat::dicom, columns, rows);
    const int64_t sampleBytes = mul(std::max<int64_t>(samples, 1), std::max<int64_t>((bits + 7) / 8, 1));
    const int64_t raw = mul(mul(pixels(s), sampleBytes), std::max<int64_t>(frames, 1));
    return holding(s, int(std::max<int64_t>(samples, 1)), int(bits),
                   add(raw, !pixelData || encapsulated ? fileBytes(b) : 0));
}

// The header as the bytes hold it, the first of them being the file's first.
StillHeader still(const Bytes& b) {
    if (b.be(0, 3) == 0xffd8ff) {
        const JpegLayout l = jpegLayout(b.first().data(), b.first().size());
        StillHeader s = sized(StillFormat::jpeg, l.size.width, l.size.height);
        return s.width > 0 ? holding(s, l.components, 8, l.coefficientBytes) : s;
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
    if (b.starts(128, "DICM")) return dicom(b);
    return {};
}

// A recording's frame: `frameBytes` in the stream's own samples, held as a packet and as a
// decoded frame, and the video library's BGR copy.
StillHeader frame(int64_t width, int64_t height, int64_t frameBytes) {
    StillHeader s = sized(StillFormat::unknown, width, height);
    return s.width > 0 ? holding(s, 0, 0, add(mul(frameBytes, 2), mul(pixels(s), 3))) : s;
}

}  // namespace

int64_t StillHeader::decodeBytes() const { return add(mul(pixels(*this), 3), heldBytes); }

bool StillHeader::tooLarge() const {
    // Each side is below 2^31, so the product cannot overflow.
    return width * height > kMaxJpegPixels || decodeBytes() > kMaxDecodeBytes;
}

bool StillHeader::unsized() const {
    if (width > 0 && height > 0) return false;
    switch (format) {
        case StillFormat::tiff:
        case StillFormat::webp:
        case StillFormat::pfm:
        case StillFormat::hdr:
        case StillFormat::jpeg2000:
        case StillFormat::exr:
        case StillFormat::dicom:
            return true;
        default:
            return false;
    }
}

std::string StillHeader::refusal() const {
    if (unsized()) return "no size could be read from its header";
    const std::string size = width > 0 && height > 0
                                 ? std::to_string(width) + "x" + std::to_string(height) + " pixels, "
                                 : std::string();
    if (width * height > kMaxJpegPixels || size.empty())
        return "it declares " + size + "more than " + std::to_string(kMaxJpegPixels / 1000000) +
               " megapixels";
    const auto megabytes = [](int64_t bytes) { return std::to_string((bytes + 999999) / 1000000) + " MB"; };
    return "it declares " + size + megabytes(decodeBytes()) + " to decode, more than " +
           megabytes(kMaxDecodeBytes);
}

StillHeader readStillHeader(const uint8_t* data, size_t size, uint64_t fileSize) {
    return still(Bytes(held(data, size), fileSize));
}

uint64_t tiffDirectoryPast(const uint8_t* data, size_t size) {
    const Bytes b(held(data, size));
    const bool big = b.at(0) == 'M';
    const uint64_t magic = b.word(big, 2, 2);
    if (!(b.starts(0, "II") || b.starts(0, "MM")) || (magic != 42 && magic != 43)) return 0;
    const uint64_t at = magic == 43 ? b.word(big, 8, 8) : b.word(big, 4, 4);
    return at >= b.size() ? at : 0;
}

StillHeader readStillHeader(const uint8_t* data, size_t size, uint64_t fileSize,
                            const uint8_t* more, size_t moreSize, uint64_t at) {
    return still(Bytes(held(data, size), fileSize, held(more, moreSize), at));
}

StillHeader readRecordingFrame(const uint8_t* data, size_t size) {
    const Bytes b(held(data, size));
    if (!b.starts(0, "YUV4MPEG2")) return {};
    // The header line's parameters, each a letter and its value: W and H as strtol reads
    // them (the larger where given twice), C the samples (8-bit 4:2:0 unless said).
    int64_t w = 0, h = 0;
    size_t colour = 0, colourEnd = 0;
    for (size_t at = 9; b.has(at, 1) && b.at(at) != '\n';) {
        if (b.at(at) == ' ') {
            ++at;
            continue;
        }
        const uint8_t key = b.at(at++);
        const size_t start = at;
        while (b.has(at, 1) && b.at(at) != ' ' && b.at(at) != '\n') ++at;
        size_t p = start;
        if (key == 'W') w = std::max(w, cInt(b, p));
        if (key == 'H') h = std::max(h, cInt(b, p));
        if (key == 'C') colour = start, colourEnd = at;
    }
    const std::string c = b.slice(colour, colourEnd - colour).text();
    // Half-bytes a pixel: 4:2:0 and 4:1:1 three, 4:2:2 four, 4:4:4 six, with alpha eight,
    // grey two; twice that for samples past 8 bits. Another is none the reader takes: the
    // widest.
    int64_t halves = 12;
    if (c.empty() || c.rfind("420", 0) == 0 || c.rfind("411", 0) == 0) halves = 3;
    else if (c.rfind("422", 0) == 0) halves = 4;
    else if (c.rfind("444alpha", 0) == 0) halves = 8;
    else if (c.rfind("444", 0) == 0) halves = 6;
    else if (c.rfind("mono", 0) == 0) halves = 2;
    const size_t deep = c.rfind("mono", 0) == 0 ? 4 : c.find('p');
    if (deep < c.size() && isDigit(uint8_t(c[deep + (c[deep] == 'p' ? 1 : 0)]))) halves *= 2;
    const StillHeader s = sized(StillFormat::unknown, w, h);
    return frame(s.width, s.height, mul(pixels(s), halves) / 2);
}

StillHeader recordingFrame(int64_t width, int64_t height) {
    const StillHeader s = sized(StillFormat::unknown, width, height);
    return frame(s.width, s.height, mul(pixels(s), 3) / 2);
}

bool isRecording(const uint8_t* data, size_t size) {
    const Bytes b(held(data, size));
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

namespace {

struct Box {
    int64_t size;
    char type[4];
};

// What the search may cost, whatever the file's size: the reads it makes to walk boxes, and
// the boxes it steps over, in all. A file of small fragments (one a frame at a low bit rate:
// over 60,000 boxes in 4 MiB) is walked through once within them; a crafted one whose every
// candidate walks far before it fails stops there, its fragment not found.
constexpr int kMostWalkReads = 1 << 14;
constexpr int64_t kMostSteps = int64_t(1) << 21;
constexpr size_t kWalkBlock = 16 << 10;

// Walks a file box by box forward, reading it a block at a time: boxes that follow each other
// closely cost a read per block, not one each.
class Walk {
public:
    Walk(const ReadAt& read, int64_t end) : read_(read), end_(end), block_(kWalkBlock) {}

    // The box at `at` (its size and type, a size of 0 reaching to the end); none where no box
    // can start: fewer than 8 bytes there, a type that is no four printable characters, a size
    // under 8; none either once the walk's reads are spent (spent() says so).
    std::optional<Box> boxAt(int64_t at) {
        uint8_t h[16] = {};
        if (at < 0 || at + 8 > end_) return std::nullopt;
        const size_t want = size_t(std::min<int64_t>(16, end_ - at));
        if (at < held_ || at + int64_t(want) > held_ + int64_t(heldBytes_)) {
            if (reads_ >= kMostWalkReads) return std::nullopt;
            ++reads_;
            held_ = at;
            heldBytes_ = read_(at, block_.data(), size_t(std::min<int64_t>(int64_t(block_.size()), end_ - at)));
            if (heldBytes_ < want) heldBytes_ = 0;
        }
        const size_t got = size_t(std::min<int64_t>(int64_t(want), held_ + int64_t(heldBytes_) - at));
        if (got < 8) return std::nullopt;
        std::memcpy(h, block_.data() + (at - held_), got);
        Box b{};
        b.size = int64_t(uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3]);
        std::memcpy(b.type, h + 4, 4);
        if (b.size == 1) {
            if (at + 16 > end_ || got < 16) return std::nullopt;
            uint64_t large = 0;
            for (int i = 8; i < 16; ++i) large = large << 8 | h[i];
            if (large > uint64_t(INT64_MAX)) return std::nullopt;
            b.size = int64_t(large);
        }
        for (const char c : b.type)
            if (c < 0x20 || c > 0x7e) return std::nullopt;
        if (b.size == 0) b.size = std::max<int64_t>(8, end_ - at);
        if (b.size < 8) return std::nullopt;
        return b;
    }

    // Whether the boxes from `at` on are those a fragmented MP4 goes on with, one after another
    // to the end of what is written.
    bool chainsToEnd(int64_t at) {
        static const char* const kinds[] = {"moof", "mdat", "free", "skip", "sidx", "styp", "prft", "emsg", "uuid", "mfra"};
        cut_ = false;
        for (;;) {
            if (at >= end_) return true;
            if (++steps_ > kMostSteps) return false;
            const std::optional<Box> b = boxAt(at);
            if (!b) return cut_ = !spent() && at + 8 > end_;  // the one being written, its head cut short
            if (std::none_of(std::begin(kinds), std::end(kinds), [&](const char* k) { return std::memcmp(b->type, k, 4) == 0; }))
                return false;
            if (b->size > end_ - at) return cut_ = true;
            at += b->size;
        }
    }

    // Its reads or steps are spent: nothing more is looked at.
    bool spent() const { return reads_ >= kMostWalkReads || steps_ > kMostSteps; }
    // The last chain walked to the end ended in a box cut short by it.
    bool cut() const { return cut_; }

private:
    const ReadAt& read_;
    int64_t end_;
    std::vector<uint8_t> block_;
    int64_t held_ = 0;  // where the block held begins
    size_t heldBytes_ = 0;
    int reads_ = 0;
    int64_t steps_ = 0;
    bool cut_ = false;
};

}  // namespace

bool mp4IndexAtItsEnd(const ReadAt& read, int64_t end) {
    static const char* const before[] = {"ftyp", "wide", "free", "skip", "uuid", "pnot"};
    Walk walk(read, end);
    int64_t at = 0;
    for (int boxes = 0; boxes < 32 && at < end; ++boxes) {
        const std::optional<Box> b = walk.boxAt(at);
        if (!b) return false;
        if (std::memcmp(b->type, "mdat", 4) == 0) {
            if (b->size >= end - at) return true;
        } else if (std::none_of(std::begin(before), std::end(before),
                                [&](const char* k) { return std::memcmp(b->type, k, 4) == 0; }) ||
                   (boxes == 0 && std::memcmp(b->type, "ftyp", 4) != 0 && std::memcmp(b->type, "wide", 4) != 0)) {
            return false;  // its sample tables, its fragments, or no MP4 at all
        }
        // A box past the end is not followed (its size may be any 64-bit number).
        if (b->size >= end - at) return false;
        at += b->size;
    }
    return false;
}

namespace {

bool isType(const Box& b, const char* type) { return std::memcmp(b.type, type, 4) == 0; }

// An MP4 or QuickTime file: finished once its boxes chain on to its end with its sample tables
// among them ('moov'; a plain file's index, written last, or a faststart one's, first), or, when
// fragmented ('mvex' in its sample tables, or 'moof'), once it ends with the trailer ffmpeg
// writes as it finishes ('mfra', told by the 'mfro' that closes it). Its media box reaching past
// the end is one being written or copied.
RecordingEnd mp4End(const ReadAt& read, int64_t end) {
    static const char* const starts[] = {"ftyp", "wide", "free", "skip", "uuid", "pnot", "moov", "mdat"};
    Walk walk(read, end);
    bool moov = false, fragmented = false;
    int64_t at = 0;
    for (int boxes = 0; at < end; ++boxes) {
        const std::optional<Box> b = walk.boxAt(at);
        if (!b || boxes >= 1024) return RecordingEnd::untold;
        if (boxes == 0 && std::none_of(std::begin(starts), std::end(starts), [&](const char* k) { return isType(*b, k); }))
            return RecordingEnd::untold;
        if (b->size > end - at) return RecordingEnd::beingWritten;
        if (isType(*b, "moof")) fragmented = true;
        if (isType(*b, "moov")) {
            moov = true;
            for (int64_t in = at + 8, children = 0; in < at + b->size && children < 256; ++children) {
                const std::optional<Box> c = walk.boxAt(in);
                if (!c || c->size > at + b->size - in) break;
                if (isType(*c, "mvex")) fragmented = true;
                in += c->size;
            }
        }
        if (fragmented) break;
        at += b->size;
    }
    if (!fragmented) return moov ? RecordingEnd::finished : RecordingEnd::beingWritten;
    // Its trailer: 'mfro' (16 bytes) last, giving the size of the 'mfra' it closes.
    uint8_t tail[16];
    if (end < 32 || read(end - 16, tail, 16) != 16 || std::memcmp(tail + 4, "mfro", 4) != 0) return RecordingEnd::untold;
    const int64_t mfra = int64_t(uint32_t(tail[12]) << 24 | uint32_t(tail[13]) << 16 | uint32_t(tail[14]) << 8 | tail[15]);
    if (mfra < 24 || mfra > end) return RecordingEnd::untold;
    const std::optional<Box> b = walk.boxAt(end - mfra);
    return b && isType(*b, "mfra") && b->size == mfra ? RecordingEnd::finished : RecordingEnd::untold;
}

// A Matroska element's size (an EBML number of 1 to 8 bytes) at `at`: its value, and how many
// bytes it takes; none where it cannot be read. All its bits set is a size not known yet.
struct Vint {
    uint64_t value;
    int length;
    bool unknown;
};
std::optional<Vint> vintAt(const uint8_t* b, size_t n, size_t at) {
    if (at >= n || b[at] == 0) return std::nullopt;
    int length = 1;
    while (!(b[at] & (0x80 >> (length - 1)))) ++length;
    if (at + size_t(length) > n) return std::nullopt;
    uint64_t v = b[at] & (0xFF >> length);
    bool ones = v == (0xFFu >> length);
    for (int i = 1; i < length; ++i) {
        v = v << 8 | b[at + size_t(i)];
        ones = ones && b[at + size_t(i)] == 0xFF;
    }
    return Vint{v, length, ones};
}

// Matroska and WebM: its Segment's size is written once it is finished (until then all its bits
// are set, a size not known); a Segment reaching past the end is one being copied.
RecordingEnd matroskaEnd(const uint8_t* b, size_t n, int64_t end) {
    const std::optional<Vint> head = vintAt(b, n, 4);
    if (!head || head->unknown || head->value > n) return RecordingEnd::untold;
    const size_t segment = 4 + size_t(head->length) + size_t(head->value);
    if (segment + 4 > n || b[segment] != 0x18 || b[segment + 1] != 0x53 || b[segment + 2] != 0x80 || b[segment + 3] != 0x67)
        return RecordingEnd::untold;
    const std::optional<Vint> size = vintAt(b, n, segment + 4);
    if (!size) return RecordingEnd::untold;
    if (size->unknown) return RecordingEnd::beingWritten;
    const uint64_t data = segment + 4 + size_t(size->length);
    return data > uint64_t(end) || size->value > uint64_t(end) - data ? RecordingEnd::beingWritten
                                                                      : RecordingEnd::finished;
}

// AVI: its RIFF chunks' sizes are written as it finishes (a placeholder until then), the last
// one ending where the file does (an OpenDML file's 'AVIX' chunks following the first).
RecordingEnd aviEnd(const ReadAt& read, int64_t end) {
    int64_t at = 0;
    for (int chunks = 0; chunks < 4096; ++chunks) {
        uint8_t h[12];
        if (read(at, h, 12) != 12 || std::memcmp(h, "RIFF", 4) != 0 ||
            (std::memcmp(h + 8, "AVI ", 4) != 0 && std::memcmp(h + 8, "AVIX", 4) != 0))
            return RecordingEnd::untold;
        const uint32_t size = uint32_t(h[4]) | uint32_t(h[5]) << 8 | uint32_t(h[6]) << 16 | uint32_t(h[7]) << 24;
        if (size == 0 || size == 0xFFFFFFFF) return RecordingEnd::beingWritten;
        at += 8 + int64_t(size) + (size & 1);
        if (at == end || at == end + 1) return RecordingEnd::finished;
        if (at > end) return RecordingEnd::beingWritten;
    }
    return RecordingEnd::untold;
}

// ASF: its file properties give the file's size once it is finished (0 until then), and say
// whether it is a broadcast, whose size is never known.
RecordingEnd asfEnd(const uint8_t* b, size_t n, int64_t end) {
    static const uint8_t kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    const Bytes bytes{std::span<const uint8_t>(b, n)};
    for (size_t at = 30, objects = 0; objects < 256 && bytes.has(at, 24); ++objects) {
        const uint64_t size = bytes.le(at + 16, 8);
        if (size < 24) break;
        if (std::memcmp(b + at, kFileProperties, 16) == 0) {
            if (!bytes.has(at, 92)) break;
            const uint64_t file = bytes.le(at + 40, 8);
            if (file == 0 || (bytes.le(at + 88, 4) & 1)) return RecordingEnd::beingWritten;
            return file > uint64_t(end) ? RecordingEnd::beingWritten : RecordingEnd::finished;
        }
        if (size > n - at) break;
        at += size_t(size);
    }
    return RecordingEnd::untold;
}

// FLV: its metadata's file size is written as it finishes (0 until then); without one it does
// not tell.
RecordingEnd flvEnd(const uint8_t* b, size_t n, int64_t end) {
    const Bytes bytes{std::span<const uint8_t>(b, n)};
    const uint64_t tag = bytes.be(5, 4) + 4;
    if (!bytes.has(size_t(std::min<uint64_t>(tag, n)), 11) || bytes.at(size_t(tag)) != 18) return RecordingEnd::untold;
    const size_t from = size_t(tag) + 11, to = size_t(std::min<uint64_t>(n, from + bytes.be(size_t(tag) + 1, 3)));
    static const uint8_t kKey[] = {0x00, 0x08, 'f', 'i', 'l', 'e', 's', 'i', 'z', 'e', 0x00};
    const uint8_t* found = std::search(b + from, b + to, std::begin(kKey), std::end(kKey));
    if (found == b + to || !bytes.has(size_t(found - b) + sizeof kKey, 8)) return RecordingEnd::untold;
    const uint64_t bits = bytes.be(size_t(found - b) + sizeof kKey, 8);
    double size = 0;
    std::memcpy(&size, &bits, sizeof size);
    if (!(size >= 0) || size > 1e18) return RecordingEnd::untold;
    if (size == 0 || size > double(end)) return RecordingEnd::beingWritten;
    return RecordingEnd::finished;
}

// Ogg: its last page says it is the last of its stream (end of stream); a file that does not
// end with a whole page is one being written.
RecordingEnd oggEnd(const ReadAt& read, int64_t end) {
    constexpr int64_t kMostPage = 27 + 255 + 255 * 255;
    const int64_t from = std::max<int64_t>(0, end - kMostPage);
    std::vector<uint8_t> t(size_t(end - from));
    if (read(from, t.data(), t.size()) != t.size()) return RecordingEnd::untold;
    for (size_t i = t.size() >= 27 ? t.size() - 27 : 0;; --i) {
        if (t.size() >= 27 && std::memcmp(&t[i], "OggS", 4) == 0 && t[i + 4] == 0) {
            const size_t segments = t[i + 26];
            if (i + 27 + segments <= t.size()) {
                size_t page = 27 + segments;
                for (size_t s = 0; s < segments; ++s) page += t[i + 27 + s];
                if (i + page == t.size()) return t[i + 5] & 4 ? RecordingEnd::finished : RecordingEnd::beingWritten;
            }
        }
        if (i == 0) break;
    }
    return RecordingEnd::beingWritten;
}

// MXF: its header partition is rewritten closed and complete as it finishes (open and
// incomplete while it is written).
RecordingEnd mxfEnd(const uint8_t* b, size_t n) {
    static const uint8_t kPartition[13] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01};
    const uint8_t* found = std::search(b, b + n, std::begin(kPartition), std::end(kPartition));
    if (size_t(found - b) + 15 > n || found[13] != 0x02) return RecordingEnd::untold;
    if (found[14] == 0x04) return RecordingEnd::finished;
    return found[14] == 0x01 ? RecordingEnd::beingWritten : RecordingEnd::untold;
}

}  // namespace

RecordingEnd recordingEnd(const ReadAt& read, int64_t end) {
    if (end < 16) return RecordingEnd::untold;
    std::vector<uint8_t> head(size_t(std::min<int64_t>(end, 64 << 10)));
    head.resize(read(0, head.data(), head.size()));
    const uint8_t* b = head.data();
    const size_t n = head.size();
    if (n < 16) return RecordingEnd::untold;
    if (std::memcmp(b, "RIFF", 4) == 0) return aviEnd(read, end);
    if (b[0] == 0x1A && b[1] == 0x45 && b[2] == 0xDF && b[3] == 0xA3) return matroskaEnd(b, n, end);
    if (std::memcmp(b, "FLV\x01", 4) == 0) return flvEnd(b, n, end);
    if (std::memcmp(b, "OggS", 4) == 0) return oggEnd(read, end);
    if (b[0] == 0x30 && b[1] == 0x26 && b[2] == 0xB2 && b[3] == 0x75) return asfEnd(b, n, end);
    if (b[0] == 0x06 && b[1] == 0x0E && b[2] == 0x2B && b[3] == 0x34) return mxfEnd(b, n);
    return mp4End(read, end);
}

Mp4ReadOn mp4ReadOn(const ReadAt& read, int64_t end, int64_t before, int64_t most) {
    Mp4ReadOn r;
    Walk walk(read, end);
    int64_t at = 0;
    for (int boxes = 0; boxes < 32; ++boxes) {
        const std::optional<Box> b = walk.boxAt(at);
        if (!b) return r;
        if (std::memcmp(b->type, "moov", 4) == 0) {
            if (b->size > end - at) return r;
            r.headEnd = at + b->size;
            break;
        }
        if (b->size > end - at) return r;
        at += b->size;
    }
    if (r.headEnd < 0) return r;
    constexpr int64_t kWindow = 1 << 20;
    std::vector<uint8_t> w(size_t(kWindow + 16));
    const int64_t top = std::min(before, end - 16);
    for (int64_t hi = top; hi > r.headEnd && top - hi < most && !walk.spent(); hi -= kWindow) {
        const int64_t lo = std::max(r.headEnd, hi - kWindow);
        // The first 16 bytes of every box that may start in [lo, hi].
        const size_t got = read(lo, w.data(), size_t(std::min(hi - lo + 16, end - lo)));
        if (got < 16) return r;
        for (int64_t i = std::min<int64_t>(hi - lo, int64_t(got) - 16); i >= 0 && !walk.spent(); --i)
            if (std::memcmp(&w[size_t(i) + 4], "moof", 4) == 0 && std::memcmp(&w[size_t(i) + 12], "mfhd", 4) == 0 &&
                walk.chainsToEnd(lo + i)) {
                r.fragment = lo + i;
                r.cut = walk.cut();
                return r;
            }
    }
    return r;
}

int64_t flvTagAfter(const ReadAt& read, int64_t from, int64_t end) {
    if (from < 0 || end - from < 15) return -1;
    std::vector<uint8_t> b(size_t(end - from));
    b.resize(read(from, b.data(), b.size()));
    const Bytes bytes{std::span<const uint8_t>(b)};
    // A tag's head at i: its type, its size, and its size again (with the head's 11 bytes) after
    // it; the size of the one ending at i.
    const auto tagAt = [&](size_t i) -> int64_t {
        const uint8_t type = bytes.at(i) & 0x1f;
        if ((type != 8 && type != 9 && type != 18) || !bytes.has(i, 15) || bytes.be(i + 8, 3) != 0) return -1;
        const uint64_t size = bytes.be(i + 1, 3);
        return bytes.has(i + 11 + size, 4) && bytes.be(i + 11 + size, 4) == size + 11 ? int64_t(size) : -1;
    };
    for (size_t i = 4; i + 15 <= b.size(); ++i) {
        const uint64_t before = bytes.be(i - 4, 4);
        if (before < 11 || before + 4 > i || tagAt(i) < 0) continue;
        if (tagAt(i - 4 - size_t(before)) == int64_t(before) - 11) return from + int64_t(i);
    }
    return -1;
}

}  // namespace sv::platform
