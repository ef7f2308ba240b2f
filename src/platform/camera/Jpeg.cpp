#include "platform/camera/Jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h uses FILE without including it
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include <jpeglib.h>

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

    Decoder() {
        info.err = jpeg_std_error(&err);
        err.error_exit = fail;
        err.emit_message = quiet;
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
    static void quiet(j_common_ptr, int) {}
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

// The coefficients libjpeg keeps for the whole picture when it cannot decode it a row of
// blocks at a time: each component's blocks, rounded up to its sampling factors.
int64_t coefficientBytes(const jpeg_decompress_struct& info) {
    if (!info.progressive_mode && info.comps_in_scan >= info.num_components) return 0;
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

// A file's bytes one at a time, read a block at a time.
class FileBytes {
public:
    explicit FileBytes(std::FILE* file) : file_(file), buffer_(size_t(1) << 16) {}
    int next() { return at_ < end_ || fill() ? buffer_[at_++] : EOF; }
    // Moves to the next 0xFF byte; false at the end.
    bool toFF() {
        for (;;) {
            const void* ff = std::memchr(buffer_.data() + at_, 0xFF, end_ - at_);
            if (ff) {
                at_ = size_t(static_cast<const uint8_t*>(ff) - buffer_.data());
                return true;
            }
            if (!fill()) return false;
        }
    }
    void skip(size_t n) {
        while (n > 0 && (at_ < end_ || fill())) {
            const size_t k = std::min(n, end_ - at_);
            at_ += k;
            n -= k;
        }
    }

private:
    bool fill() {
        at_ = 0;
        end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
        return end_ > 0;
    }
    std::FILE* file_;
    std::vector<uint8_t> buffer_;
    size_t at_ = 0, end_ = 0;
};

// The same over bytes in memory.
class MemoryBytes {
public:
    MemoryBytes(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}
    int next() { return at_ < size_ ? data_[at_++] : EOF; }
    bool toFF() {
        const void* ff = std::memchr(data_ + at_, 0xFF, size_ - at_);
        at_ = ff ? size_t(static_cast<const uint8_t*>(ff) - data_) : size_;
        return ff != nullptr;
    }
    void skip(size_t n) { at_ += std::min(n, size_ - at_); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

template <typename Bytes>
bool scansWithinLimit(Bytes& in) {
    if (in.next() != 0xFF || in.next() != 0xD8) return true;  // no JPEG decoder reads on
    int scans = 0;
    for (;;) {
        // The next marker as libjpeg finds it: past whatever is no marker (coded data, a
        // stuffed zero, a restart marker, stray bytes), over fill bytes.
        if (!in.toFF()) return true;
        int c;
        do c = in.next();
        while (c == 0xFF);
        if (c == EOF || c == 0xD9 || c == 0xD8) return true;  // the end, or a decoder stops
        if (c == 0x00 || c == 0x01 || (c >= 0xD0 && c <= 0xD7)) continue;  // no length
        const int hi = in.next(), lo = in.next();
        if (lo == EOF) return true;
        if (c == 0xDA && ++scans > kMaxJpegScans) return false;
        const int length = hi << 8 | lo;
        in.skip(length > 2 ? size_t(length - 2) : 0);
    }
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

bool jpegScansWithinLimit(std::FILE* file) {
    if (!file) return true;
    FileBytes in(file);
    return scansWithinLimit(in);
}

bool jpegScansWithinLimit(const uint8_t* data, size_t size) {
    MemoryBytes in(data, size);
    return scansWithinLimit(in);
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
        return rows(d, target.data, target.step) ? JpegRead::decoded : d.failed();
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
    const JpegRead r = decodeInto(Input{data, size}, spare_, expected, declared);
    if (r != JpegRead::decoded) return r;
    std::swap(spare_, bgr);
    // A picture someone else still holds is theirs: it is not decoded into later.
    if (spare_.u && spare_.u->refcount > 1) spare_.release();
    return r;
}

}  // namespace sv::platform
