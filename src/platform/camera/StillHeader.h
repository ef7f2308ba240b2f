#pragma once
// A still picture's format, told from its first bytes (never from the file's name), and the
// size its header declares, read before anything is decoded: a few bytes may declare a
// picture of billions of pixels, which OpenCV's reader would try to make (and which it
// refuses by throwing only past a gigapixel).
#include <cstddef>
#include <cstdint>

namespace sv::platform {

// The formats OpenCV's image reader decodes here (and GIF, which later versions read).
// DICOM, read through GDCM, is left to OpenCV's own limit.
enum class StillFormat {
    unknown,
    jpeg,
    png,
    bmp,
    gif,
    tiff,
    webp,
    pnm,  // P1–P6
    pam,  // P7
    pfm,
    sunRaster,
    hdr,       // Radiance RGBE
    jpeg2000,  // a JP2 file or a bare codestream
    exr,
};

struct StillHeader {
    StillFormat format = StillFormat::unknown;
    // As declared; 0 when the header could not be read. Where a file declares its size in
    // more than one place, the largest.
    int64_t width = 0;
    int64_t height = 0;

    // Whether it declares more pixels than any picture is decoded with (kMaxJpegPixels).
    bool tooLarge() const;
};

StillHeader readStillHeader(const uint8_t* data, size_t size);

// Whether the first bytes are those of a recording the video reader plays: a container (AVI,
// MP4 and QuickTime, Matroska and WebM, MPEG program or transport stream, Ogg, FLV, ASF, MXF,
// YUV4MPEG) or a bare MPEG or H.264 stream. The pictures such containers may hold as stills
// (HEIF, AVIF) are not recordings, and neither is any still readStillHeader knows.
bool isRecording(const uint8_t* data, size_t size);

}  // namespace sv::platform
