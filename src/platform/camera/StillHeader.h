#pragma once
// A still picture's format, told from its first bytes (never from the file's name), and the
// size its header declares, read before anything is decoded: a few bytes may declare a
// picture of billions of pixels, which OpenCV's reader would try to make (and which it
// refuses by throwing only past a gigapixel). Also what its decoder holds on the way, which
// for wide samples is far more than the 8-bit picture it makes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace sv::platform {

// The formats OpenCV's image reader decodes here (and GIF, which later versions read).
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
    dicom,     // read through GDCM
};

struct StillHeader {
    StillFormat format = StillFormat::unknown;
    // As declared; 0 when the header could not be read. Where a file declares its size in
    // more than one place, the largest.
    int64_t width = 0;
    int64_t height = 0;
    // Samples a pixel and the widest sample's bits, as stored, for the formats whose decoders
    // hold them wider than the picture they make; 0 where not read.
    int channels = 0;
    int sampleBits = 0;
    // What the decoder holds at once besides the 8-bit BGR picture it makes: samples kept
    // whole at their own width (PFM's and Radiance's floats, JPEG 2000's 32-bit planes, a
    // progressive JPEG's coefficients, a TIFF's strip or tile, OpenEXR's chunk of lines, WebP's
    // lossless pixels, DICOM's pixel data) and the file where its reader holds all of it (TIFF
    // maps it, JPEG 2000 and WebP read it, GDCM a compressed DICOM's). 0 for decoders that
    // make the picture a row at a time.
    int64_t heldBytes = 0;

    // The bytes its decoding takes at once: the picture and what the decoder holds.
    int64_t decodeBytes() const;
    // Whether it declares more pixels than any picture is decoded with (kMaxJpegPixels), or
    // more than kMaxDecodeBytes to decode.
    bool tooLarge() const;
    // Whether its decoder holds more than rows of the picture but its size could not be read
    // (its header lies past the bytes given, or is damaged): it cannot be told to fit.
    bool unsized() const;
    // Why it is refused, as "it declares 8000x8000 pixels, ..." (for a header that is
    // tooLarge or unsized).
    std::string refusal() const;
};

// `fileSize` is the whole file's, when only its first bytes are given.
StillHeader readStillHeader(const uint8_t* data, size_t size, uint64_t fileSize = 0);

// A TIFF's first directory lies anywhere in the file (writers often put it after the
// picture): where it lies, when that is past the `size` bytes given; else 0.
uint64_t tiffDirectoryPast(const uint8_t* data, size_t size);
// readStillHeader for a TIFF whose directory was read apart: `more` holds the file's bytes
// from `at` on.
StillHeader readStillHeader(const uint8_t* data, size_t size, uint64_t fileSize,
                            const uint8_t* more, size_t moreSize, uint64_t at);

// A recording's frame as a still's: its size, and what the video reader holds for one besides
// the picture it hands on (the packet and the decoded frame in the stream's own samples, and
// the video library's BGR copy). From a YUV4MPEG stream's header (width 0 when there is none),
// or from the size the video reader reports, its samples then taken as 8-bit 4:2:0, as most
// recordings have them.
StillHeader readRecordingFrame(const uint8_t* data, size_t size);
StillHeader recordingFrame(int64_t width, int64_t height);

// Whether the first bytes are those of a recording the video reader plays: a container (AVI,
// MP4 and QuickTime, Matroska and WebM, MPEG program or transport stream, Ogg, FLV, ASF, MXF,
// YUV4MPEG) or a bare MPEG or H.264 stream. The pictures such containers may hold as stills
// (HEIF, AVIF) are not recordings, and neither is any still readStillHeader knows.
bool isRecording(const uint8_t* data, size_t size);

// Where an MP4 being written is read on from near its end: where its head ends (after its sample
// tables, 'moov'), and the last fragment ('moof' with its 'mfhd') that starts at or before
// `before` and where the head ends or after it, whose boxes chain on to `end` (the last one cut short, being
// written), looked for no further back than `most` bytes from `before`. -1 for either not
// found. `read` reads up to n bytes at a position and says how many it read. `cut`: its last
// box reaches past `end` (a writer's, under way).
struct Mp4ReadOn {
    int64_t headEnd = -1;
    int64_t fragment = -1;
    bool cut = false;
};
using ReadAt = std::function<size_t(int64_t at, uint8_t* into, size_t n)>;
Mp4ReadOn mp4ReadOn(const ReadAt& read, int64_t end, int64_t before, int64_t most);

// Whether an MP4 or QuickTime file holds its media and no index yet: a plain one being written,
// whose sample tables ('moov') a writer puts after the media as it finishes. Its boxes from the
// start hold neither sample tables nor fragments before a media box that reaches `end`.
bool mp4IndexAtItsEnd(const ReadAt& read, int64_t end);

// What a recording's container says of whether it is finished: its sizes, index or trailer,
// written as its writer finishes (a plain MP4's sample tables, a fragmented one's 'mfra', a
// Matroska Segment's size, AVI's RIFF sizes, ASF's and FLV's file size, Ogg's end of stream,
// MXF's closed header), or the same missing (one being written, or copied: what it says reaches
// past its end); untold where it says neither (MPEG-TS and -PS, bare streams, a fragmented MP4
// without ffmpeg's trailer). Reads a few of its blocks, whatever its size.
enum class RecordingEnd { finished, beingWritten, untold };
RecordingEnd recordingEnd(const ReadAt& read, int64_t end);

// Where an FLV's tag begins at or after `from` and before `end`: the first place where a tag
// (audio, video or script, its stream id 0) ends with its size repeated and follows one that
// does too, as tags chain on in a whole file; -1 for none. A read from the middle of a tag would
// take its bytes for a tag's head and skip on by whatever size they say (up to 16 MB, waiting
// there for a file being written to grow that far). Reads at most `end - from` bytes.
int64_t flvTagAfter(const ReadAt& read, int64_t from, int64_t end);

}  // namespace sv::platform
