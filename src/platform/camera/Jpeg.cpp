#include "platform/camera/Jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h uses FILE without including it
#include <exception>
#include <utility>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>  // after jpeglib.h: its message codes

namespace sv::platform {

namespace {

// libjpeg ends the process on an error unless told otherwise: jump back out instead. The
// jumps stay inside begin() and rows(), which hold nothing with a destructor.
struct Decoder {
    jpeg_decompress_struct info{};
    jpeg_error_mgr err{};
    jpeg_progress_mgr progress{};
    std::jmp_buf back{};
    bool manyScans = false;  // the jump was for a scan past kMaxJpegScans
    bool cutShort = false;   // its data ended before the picture did (libjpeg's own word)

    Decoder() {
        info.err = jpeg_std_error(&err);
        err.error_exit = fail;
        err.emit_message = heard;
        progress.progress_monitor = watch;
        info.client_data = this;
    }
    // Whatever path leaves the decode, the decompressor's memory goes with it (a struct
    // never created has no memory manager, which libjpeg checks).
    ~Decoder() { jpeg_destroy_decompress(&info); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    static Decoder& of(j_common_ptr info) { return *static_cast<Decoder*>(info->client_data); }
    static void fail(j_common_ptr info) { std::longjmp(of(info).back, 1); }
    // Said nothing; a warning that the data ended early (libjpeg then makes the missing rows
    // grey) is kept: the picture is not whole.
    static void heard(j_common_ptr info, int level) {
        if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) of(info).cutShort = true;
    }
    // Called as the decoder goes, row after row of every scan: a scan past the limit ends the
    // decode as soon as its header is read.
    static void watch(j_common_ptr info) {
        Decoder& d = of(info);
        if (d.info.input_scan_number <= kMaxJpegScans) return;
        d.manyScans = true;
        std::longjmp(d.back, 1);
    }
    JpegRead failed() const { return manyScans ? JpegRead::manyScans : JpegRead::unreadable; }
};

// Where the compressed data comes from: bytes in memory, or a file read as the decoder asks.
struct Input {
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::FILE* file = nullptr;
};

// Whether a picture comes in more than one scan: progressive, or its first scan does not hold
// every component. Otherwise its first scan is its only one: libjpeg refuses another.
bool multipleScans(const jpeg_decompress_struct& info) {
    return info.progressive_mode || info.comps_in_scan < info.num_components;
}

// The coefficients libjpeg keeps for the whole picture when it cannot decode it a row of
// blocks at a time: each component's blocks, rounded up to its sampling factors.
int64_t coefficientBytes(const jpeg_decompress_struct& info) {
    if (!multipleScans(info)) return 0;
    int64_t blocks = 0;
    for (int i = 0; i < info.num_components; ++i) {
        const jpeg_component_info& c = info.comp_info[i];
        const auto roundUp = [](int64_t v, int64_t by) { return by > 0 ? (v + by - 1) / by * by : v; };
        blocks += roundUp(c.width_in_blocks, c.h_samp_factor) *
                  roundUp(c.height_in_blocks, c.v_samp_factor);
    }
    return blocks * DCTSIZE2 * int64_t(sizeof(JCOEF));
}

int64_t decodeBytes(const jpeg_decompress_struct& info) {
    return int64_t(info.image_width) * int64_t(info.image_height) * 3 + coefficientBytes(info);
}

// Reads the header and, when the declared size passes, starts decoding to BGR.
JpegRead begin(Decoder& d, const Input& in, cv::Size expected, cv::Size& declared) {
    if (setjmp(d.back)) return d.failed();
    jpeg_create_decompress(&d.info);
    d.info.progress = &d.progress;  // creating clears the struct
    if (in.file)
        jpeg_stdio_src(&d.info, in.file);
    else
        jpeg_mem_src(&d.info, in.data, static_cast<unsigned long>(in.size));
    if (jpeg_read_header(&d.info, TRUE) != JPEG_HEADER_OK) return JpegRead::unreadable;
    declared = cv::Size(int(d.info.image_width), int(d.info.image_height));
    if (!expected.empty() && declared != expected) return JpegRead::wrongSize;
    if (int64_t(d.info.image_width) * int64_t(d.info.image_height) > kMaxJpegPixels)
        return JpegRead::tooLarge;
    if (decodeBytes(d.info) > kMaxDecodeBytes) return JpegRead::tooLarge;
    if (d.info.num_components == 4) return JpegRead::unreadable;  // CMYK
#ifdef JCS_EXTENSIONS
    d.info.out_color_space = JCS_EXT_BGR;
#else
    return JpegRead::unreadable;
#endif
    jpeg_start_decompress(&d.info);
    if (d.info.output_components != 3 || int(d.info.output_width) != declared.width ||
        int(d.info.output_height) != declared.height)
        return JpegRead::unreadable;
    return JpegRead::decoded;
}

bool rows(Decoder& d, uint8_t* base, size_t step) {
    if (setjmp(d.back)) return false;
    while (d.info.output_scanline < d.info.output_height) {
        JSAMPROW row = base + step * d.info.output_scanline;
        jpeg_read_scanlines(&d.info, &row, 1);
    }
    jpeg_finish_decompress(&d.info);
    return true;
}

}  // namespace

cv::Size jpegSize(const uint8_t* data, size_t size) {
    if (!data || size < 4 || size > 0xffffffffu) return {};
    Decoder d;
    cv::Size seen;
    // A 1×1 expectation stops right after the header (a 1×1 picture is its own answer).
    begin(d, Input{data, size}, cv::Size(1, 1), seen);
    return seen;
}

namespace {

// Reads a JPEG as libjpeg's decoder reads it, with its own marker reader and entropy decoder,
// up to its end or the scan past the limit: every scan's coded data is decoded into the
// picture's coefficients, and no picture is made.
bool scansWithinLimit(const uint8_t* data, size_t size) {
    Decoder d;
    if (setjmp(d.back)) return !d.manyScans;  // a decoder given it stops at the same fault
    jpeg_create_decompress(&d.info);
    d.info.progress = &d.progress;
    jpeg_mem_src(&d.info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&d.info, TRUE) != JPEG_HEADER_OK) return true;
    if (!multipleScans(d.info)) return true;
    // Its coefficients are held whole while the scans are read, as any decoder of it holds them.
    if (int64_t(d.info.image_width) * int64_t(d.info.image_height) > kMaxJpegPixels ||
        decodeBytes(d.info) > kMaxDecodeBytes)
        return false;
    // The progress monitor stops it as the scan past the limit begins.
    jpeg_read_coefficients(&d.info);
    return true;
}

JpegLayout layout(const Input& in) {
    JpegLayout out;
    Decoder d;
    // As jpegSize: stopped right after the header, whose fields stay readable.
    begin(d, in, cv::Size(1, 1), out.size);
    if (out.size.empty()) return out;
    out.components = d.info.num_components;
    out.coefficientBytes = coefficientBytes(d.info);
    return out;
}

}  // namespace

bool jpegScansWithinLimit(const uint8_t* data, size_t size) {
    if (!data || size < 4 || size > 0xffffffffu) return true;
    return scansWithinLimit(data, size);
}

JpegLayout jpegLayout(const uint8_t* data, size_t size) {
    if (!data || size < 4 || size > 0xffffffffu) return {};
    return layout(Input{data, size});
}

JpegLayout jpegLayout(std::FILE* file) {
    if (!file) return {};
    return layout(Input{nullptr, 0, file});
}

namespace {

// Decodes into `target`, reusing its buffer when it is the buffer's only holder and of the
// right size; on failure `target` may hold part of the picture.
JpegRead decodeInto(const Input& in, cv::Mat& target, cv::Size expected, cv::Size* declared) {
    if (declared) *declared = cv::Size();
    if (!in.file && (!in.data || in.size < 4 || in.size > 0xffffffffu)) return JpegRead::unreadable;
    try {
        Decoder d;
        cv::Size seen;
        const JpegRead started = begin(d, in, expected, seen);
        if (declared) *declared = seen;
        if (started != JpegRead::decoded) return started;
        const int w = seen.width, h = seen.height;
        if (!(target.u && target.u->refcount == 1 && target.rows == h && target.cols == w &&
              target.type() == CV_8UC3 && target.isContinuous())) {
            // A fresh buffer: one that others hold stays as it was.
            target.release();
            target.create(h, w, CV_8UC3);
        }
        if (!rows(d, target.data, target.step)) return d.failed();
        return d.cutShort ? JpegRead::cutShort : JpegRead::decoded;
    } catch (const std::exception&) {
        return JpegRead::unreadable;  // no memory for the picture
    }
}

}  // namespace

JpegRead readJpeg(const uint8_t* data, size_t size, cv::Mat& bgr, cv::Size expected,
                  cv::Size* declared) {
    cv::Mat fresh;
    const JpegRead r = decodeInto(Input{data, size}, fresh, expected, declared);
    if (r == JpegRead::decoded) bgr = std::move(fresh);
    return r;
}

JpegRead readJpegFile(std::FILE* file, cv::Mat& bgr, cv::Size* declared) {
    if (declared) *declared = cv::Size();
    if (!file) return JpegRead::unreadable;
    cv::Mat fresh;
    const JpegRead r = decodeInto(Input{nullptr, 0, file}, fresh, {}, declared);
    if (r == JpegRead::decoded) bgr = std::move(fresh);
    return r;
}

JpegRead JpegFrames::read(const uint8_t* data, size_t size, cv::Mat& bgr, cv::Size expected,
                          cv::Size* declared) {
    // The caller's picture is never the one decoded into.
    if (spare_.u && spare_.u == bgr.u) spare_.release();
    JpegRead r = decodeInto(Input{data, size}, spare_, expected, declared);
    // A stream's frame short of its last bytes is a glitch of the camera or the recording,
    // shown as it comes (it was never a file still being written).
    if (r == JpegRead::cutShort) r = JpegRead::decoded;
    if (r != JpegRead::decoded) return r;
    std::swap(spare_, bgr);
    // A picture someone else still holds is theirs: it is not decoded into later.
    if (spare_.u && spare_.u->refcount > 1) spare_.release();
    return r;
}

namespace {

// Where a JPEG's walk through its markers stands: at a marker, or inside a scan's coded data.
struct Walk {
    size_t at = 2;  // past the start marker
    bool coded = false;
};

// How far the bytes go up to and with the end marker; 0 while more are needed. As libjpeg
// reads them: coded data ends at the first marker that is neither a stuffed byte nor a restart,
// and stray bytes before a marker are skipped. A segment too short to be one ends them.
size_t jpegEnd(const std::vector<uint8_t>& b, Walk& w) {
    for (;;) {
        if (w.coded) {
            for (; w.at + 1 < b.size(); ++w.at) {
                const uint8_t m = b[w.at + 1];
                if (b[w.at] == 0xFF && m != 0x00 && m != 0xFF && (m < 0xD0 || m > 0xD7)) break;
            }
            if (w.at + 1 >= b.size()) return 0;
            w.coded = false;
        }
        if (w.at + 2 > b.size()) return 0;
        if (b[w.at] != 0xFF) {  // bytes before a marker, which libjpeg skips too
            ++w.at;
            continue;
        }
        const uint8_t m = b[w.at + 1];
        if (m == 0xFF) {  // fill
            ++w.at;
            continue;
        }
        if (m == 0xD9) return w.at + 2;
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            w.at += 2;
            continue;
        }
        if (w.at + 4 > b.size()) return 0;
        const size_t length = size_t(b[w.at + 2]) << 8 | b[w.at + 3];
        if (length < 2) return w.at;
        w.at += 2 + length;
        w.coded = m == 0xDA;
    }
}

}  // namespace

bool readJpegBytes(std::FILE* file, size_t most, std::vector<uint8_t>& bytes, bool* whole) {
    bytes.clear();
    if (whole) *whole = false;
    if (!file) return true;
    constexpr size_t kChunk = size_t(1) << 20;
    Walk w;
    for (;;) {
        const size_t had = bytes.size();
        if (had >= most) return false;
        bytes.resize(had + std::min(kChunk, most - had));
        bytes.resize(had + std::fread(bytes.data() + had, 1, bytes.size() - had, file));
        if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) return true;
        if (const size_t end = jpegEnd(bytes, w); end > 0) {
            bytes.resize(std::min(end, bytes.size()));
            if (whole) *whole = end >= 4 && end <= bytes.size() && bytes[end - 2] == 0xFF && bytes[end - 1] == 0xD9;
            return true;
        }
        if (bytes.size() == had) return true;  // the file ends first
    }
}

}  // namespace sv::platform
