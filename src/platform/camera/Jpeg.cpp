#include "platform/camera/Jpeg.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h uses FILE without including it

#include <jpeglib.h>

namespace sv::platform {

namespace {

// libjpeg ends the process on an error unless told otherwise: jump back out instead. The
// jumps stay inside the two functions below, which hold nothing with a destructor.
struct Decoder {
    jpeg_decompress_struct info{};
    jpeg_error_mgr err{};
    std::jmp_buf back{};
};

void fail(j_common_ptr info) { std::longjmp(*static_cast<std::jmp_buf*>(info->client_data), 1); }
void quiet(j_common_ptr, int) {}

// Reads the header and starts decoding to BGR; false for data it cannot read.
bool begin(Decoder& d, const uint8_t* data, size_t size) {
    if (setjmp(d.back)) return false;
    jpeg_create_decompress(&d.info);
    jpeg_mem_src(&d.info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&d.info, TRUE) != JPEG_HEADER_OK) return false;
    if (d.info.num_components == 4) return false;  // CMYK
#ifdef JCS_EXTENSIONS
    d.info.out_color_space = JCS_EXT_BGR;
#else
    return false;
#endif
    jpeg_start_decompress(&d.info);
    return d.info.output_components == 3;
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

bool decodeJpeg(const uint8_t* data, size_t size, cv::Mat& bgr) {
    if (!data || size < 4 || size > 0xffffffffu) return false;
    Decoder d;
    d.info.err = jpeg_std_error(&d.err);
    d.err.error_exit = fail;
    d.err.emit_message = quiet;
    d.info.client_data = &d.back;
    bool ok = begin(d, data, size);
    cv::Mat out;
    if (ok) {
        const int w = int(d.info.output_width), h = int(d.info.output_height);
        // The caller's buffer is reused when it is its only holder and of the right size.
        if (bgr.u && bgr.u->refcount == 1 && bgr.rows == h && bgr.cols == w &&
            bgr.type() == CV_8UC3 && bgr.isContinuous())
            out = bgr;
        else
            out.create(h, w, CV_8UC3);
        ok = rows(d, out.data, out.step);
    }
    jpeg_destroy_decompress(&d.info);
    if (ok) bgr = out;
    return ok;
}

}  // namespace sv::platform
