#include "platform/camera/Jpeg.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h uses FILE without including it
#include <exception>

#include <jpeglib.h>

namespace sv::platform {

namespace {

// libjpeg ends the process on an error unless told otherwise: jump back out instead. The
// jumps stay inside begin() and rows(), which hold nothing with a destructor.
struct Decoder {
    jpeg_decompress_struct info{};
    jpeg_error_mgr err{};
    std::jmp_buf back{};

    Decoder() {
        info.err = jpeg_std_error(&err);
        err.error_exit = fail;
        err.emit_message = quiet;
        info.client_data = &back;
    }
    // Whatever path leaves the decode, the decompressor's memory goes with it (a struct
    // never created has no memory manager, which libjpeg checks).
    ~Decoder() { jpeg_destroy_decompress(&info); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    static void fail(j_common_ptr info) {
        std::longjmp(*static_cast<std::jmp_buf*>(info->client_data), 1);
    }
    static void quiet(j_common_ptr, int) {}
};

// Reads the header and, when the declared size passes, starts decoding to BGR.
JpegRead begin(Decoder& d, const uint8_t* data, size_t size, cv::Size expected,
               cv::Size& declared) {
    if (setjmp(d.back)) return JpegRead::unreadable;
    jpeg_create_decompress(&d.info);
    jpeg_mem_src(&d.info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&d.info, TRUE) != JPEG_HEADER_OK) return JpegRead::unreadable;
    declared = cv::Size(int(d.info.image_width), int(d.info.image_height));
    if (!expected.empty() && declared != expected) return JpegRead::wrongSize;
    if (int64_t(d.info.image_width) * int64_t(d.info.image_height) > kMaxJpegPixels)
        return JpegRead::tooLarge;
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
    begin(d, data, size, cv::Size(1, 1), seen);
    return seen;
}

JpegRead readJpeg(const uint8_t* data, size_t size, cv::Mat& bgr, cv::Size expected,
                  cv::Size* declared) {
    if (declared) *declared = cv::Size();
    if (!data || size < 4 || size > 0xffffffffu) return JpegRead::unreadable;
    try {
        Decoder d;
        cv::Size seen;
        const JpegRead started = begin(d, data, size, expected, seen);
        if (declared) *declared = seen;
        if (started != JpegRead::decoded) return started;
        const int w = seen.width, h = seen.height;
        cv::Mat out;
        // The caller's buffer is reused when it is its only holder and of the right size.
        if (bgr.u && bgr.u->refcount == 1 && bgr.rows == h && bgr.cols == w &&
            bgr.type() == CV_8UC3 && bgr.isContinuous())
            out = bgr;
        else
            out.create(h, w, CV_8UC3);
        if (!rows(d, out.data, out.step)) return JpegRead::unreadable;
        bgr = out;
        return JpegRead::decoded;
    } catch (const std::exception&) {
        return JpegRead::unreadable;  // no memory for the picture
    }
}

}  // namespace sv::platform
