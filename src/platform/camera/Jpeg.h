#pragma once
// Motion JPEG frames decoded with libjpeg alone. OpenCV's image decoder, on its first use,
// registers every driver of a geodata library it links and keeps about 10 MB resident for it.
#include <opencv2/core/mat.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace sv::platform {

// The largest picture decoded: the size comes from the data, and a few hundred bytes may
// declare 65500×65500 (12.8 GB of pixels).
inline constexpr int64_t kMaxJpegPixels = 64LL * 1000 * 1000;
// The most a picture's decoder may hold at once, the 8-bit BGR picture it makes included:
// 448 MB, seven bytes a pixel at kMaxJpegPixels. A decoder that keeps wider samples on the way
// (floats, 16 bits, a progressive JPEG's coefficients) reaches it with fewer pixels. With the
// models loaded, the program stays within 700 MB while a picture is decoded.
inline constexpr int64_t kMaxDecodeBytes = 7 * kMaxJpegPixels;

// The most scans a JPEG may have. Each scan is a pass over every block of the picture, and a
// progressive file may hold thousands in a few bytes each (an end-of-band run over every
// block): 20,000 of them over 8000×8000 keep a core busy for ten minutes, 100 for six
// seconds. Encoders write about ten (libjpeg's progressive script: six for grey, ten for
// colour; tuned scripts a few more), and libtiff refuses a JPEG inside a TIFF past 100 unless
// told otherwise: 100 leaves any photo ten times the room and bounds the rest.
inline constexpr int kMaxJpegScans = 100;

enum class JpegRead {
    decoded,
    unreadable,  // no JPEG, damaged, CMYK, or no memory for it
    wrongSize,   // declares another size than the one expected
    tooLarge,    // declares more than kMaxJpegPixels, or more than kMaxDecodeBytes to decode
    manyScans,   // has more than kMaxJpegScans scans (stopped as the next one begins)
    cutShort,    // its data ends before its picture does (a file still being written): the
                 // rows libjpeg makes up for the rest are grey, never handed out
};

// Decodes a baseline or progressive JPEG (colour or grey) into 8-bit BGR, into a picture of
// its own that replaces `bgr` only once it is whole: data that fails, at whatever point,
// leaves `bgr` as it was. The size is checked before anything is allocated for the picture:
// against `expected` when given (a camera frame must have the negotiated size), always
// against kMaxJpegPixels and kMaxDecodeBytes. `declared`, when given, receives the size the header declares
// (empty when there is no readable header). Never throws.
JpegRead readJpeg(const uint8_t* data, size_t size, cv::Mat& bgr, cv::Size expected = {},
                  cv::Size* declared = nullptr);

// readJpeg from a file, from where it stands: the decoder reads only as far as the picture
// goes, never the rest of a file that is far longer than its picture.
JpegRead readJpegFile(std::FILE* file, cv::Mat& bgr, cv::Size* declared = nullptr);

// readJpeg for frame after frame, without a new picture per frame: each frame is decoded into
// a spare picture, which is swapped with the caller's once the frame is whole; the caller's
// earlier picture becomes the spare for the next frame (unless someone else still holds it).
// So a frame that fails leaves the caller's picture as it was, and no picture is copied.
class JpegFrames {
public:
    JpegRead read(const uint8_t* data, size_t size, cv::Mat& bgr, cv::Size expected = {},
                  cv::Size* declared = nullptr);
    // Lets the spare picture go.
    void release() { spare_.release(); }

private:
    cv::Mat spare_;
};

// The size a JPEG header declares; empty when there is no readable header.
cv::Size jpegSize(const uint8_t* data, size_t size);

// Whether a JPEG in memory begins no more than
// kMaxJpegScans scans: libjpeg reads it as its decoder does (its marker reader, every scan's
// coded data), up to its end or the scan past the limit, and makes no picture. For a picture
// handed to a decoder that has no such limit (OpenCV's, libjpeg's too). Anything libjpeg does
// not read as a JPEG passes (that decoder stops where libjpeg does); one declaring more than
// the caps, whose coefficients would be held to count them, does not.
bool jpegScansWithinLimit(const uint8_t* data, size_t size);

// What a JPEG header declares, read as the decoder reads it: its size (empty when there is no
// readable header), its components, and what the decoder keeps besides the picture: every
// block's coefficients, two bytes a sample, for a progressive picture or one whose components
// come in scans of their own (0 for a picture decoded a row of blocks at a time).
struct JpegLayout {
    cv::Size size;
    int components = 0;
    int64_t coefficientBytes = 0;
};
JpegLayout jpegLayout(const uint8_t* data, size_t size);
// The same from a file, from where it stands (its header may lie past any bytes looked at).
JpegLayout jpegLayout(std::FILE* file);

// The most of a JPEG read into memory to be counted and decoded from there (a picture at the
// pixel cap takes a fraction of it).
inline constexpr size_t kMaxJpegFileBytes = size_t(128) << 20;

// Reads a JPEG from where the file stands up to and with its end marker (or the file's end,
// or where it stops being a JPEG), never past it: a file may be far longer than its picture.
// False when it goes on past `most` bytes. For a picture counted and decoded from one copy.
// `whole`, when given, says whether the end marker was read (else the picture is cut short).
bool readJpegBytes(std::FILE* file, size_t most, std::vector<uint8_t>& bytes, bool* whole = nullptr);

// readJpeg without an expected size: whether it decoded.
inline bool decodeJpeg(const uint8_t* data, size_t size, cv::Mat& bgr) {
    return readJpeg(data, size, bgr) == JpegRead::decoded;
}

}  // namespace sv::platform
