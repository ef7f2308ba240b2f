#pragma once
// Camera files (a still, a folder of pictures, a recording) are opened and decoded in a process
// of their own: the decoders allocate and work by what a file says before any check of ours
// sees it, and only the kernel can bound that. The process is this program's executable in its
// decoder mode, started once before the program locks itself (the lock forbids starting
// programs); for each file it forks a decoder, which, before it reads a byte, limits its data
// to kDecoderMemoryBytes, leaves itself only that file to read (Landlock), and keeps to its own
// calls (seccomp, no new privileges: no other file, no socket, no process). The program asks
// it for frames one at a time, watches the CPU each one costs, and takes the pixels from
// shared memory the decoder fills and the program maps read-only. A decoder that ends badly is
// said once, with the file and why, and not started again until the file changes.
#include "platform/camera/FrameSource.h"
#include "platform/camera/Jpeg.h"
#include "platform/camera/Refusal.h"
#include "platform/files/RegularFile.h"

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace sv::platform {

// The decoder mode's switch on this program's command line.
inline constexpr const char* kDecoderFlag = "--camera-decoder";

// The decoder's data (heap and private memory; its shared frames and libraries' code aside):
// the most a decoder may hold for a picture at the cap (kMaxDecodeBytes, the picture made
// included), the frame handed over while the next is made (BGR at the cap), and room for the
// decoders' libraries and tables, rounded up to 768 MB. A picture that needs more ends its
// decoder.
inline constexpr std::uint64_t kDecoderMemoryBytes = 768ULL << 20;
static_assert(kDecoderMemoryBytes >=
              std::uint64_t(kMaxDecodeBytes) + 3 * std::uint64_t(kMaxJpegPixels) + (100ULL << 20));

struct DecoderLimits {
    std::uint64_t memoryBytes = kDecoderMemoryBytes;
    double frameCpuSeconds = 2;  // CPU one frame (or the open) may cost
    double frameSeconds = 30;    // time one frame may take, whatever it costs
};

// Starts `program` in decoder mode, once per process, before the program locks itself. False
// when it could not be started; file sources are then refused, never decoded in the program.
bool startDecoders(const std::string& program);
// Whether decoders can be had.
bool decodersStarted();
// Whether this process asked for decoders: its camera files are then read only by them.
bool decodersWanted();
// The decoder mode: forks a locked decoder for each file the program asks for, and tells it
// how each ended, until the program goes.
int runDecoders();

// An allocation was refused: in a decoder, under its memory limit, which ends it; elsewhere
// nothing. Safe where allocating is not (it allocates nothing).
void allocationFailed();

// A decoder's work once it is locked: answers the program's requests on `control` with frames
// of `source` until the program goes. A frame whose pixels are the last one's (the same
// buffer, of the same size) is answered as that frame again, without its pixels.
int serveDecoder(int control, const std::string& path, FrameSource& source);

// A camera file read in a decoder process.
class DecodedSource final : public SteppedSource {
public:
    DecodedSource(std::string path, double fps, DecoderLimits limits = {});
    // Over a decoder already serving on `control` (process `pid`), which the source then owns.
    DecodedSource(std::string path, int control, pid_t pid);
    ~DecodedSource() override;
    bool open() override;
    bool grab() override;
    bool retrieve(cv::Mat& frame) override;
    void close() override;
    std::string describe() const override;
    SourceEnding ending() const override;

    // Decoders started, and frames the decoder said were the last one again (no pixels sent).
    int started() const { return started_; }
    int sentAgain() const { return sentAgain_; }

private:
    struct Reply;
    bool start();
    // Sends one request and waits for its reply, watching the decoder's CPU and time.
    bool ask(char what, int slot, bool fresh, Reply& reply);
    // The decoder ended: said once with `why` (its own ending, from its status, when none).
    void ended(SourceEnding why = {});
    void stop();
    int freeSlot() const;

    const std::string path_;
    const double fps_;
    const DecoderLimits limits_;
    int control_ = -1;
    pid_t pid_ = -1;
    std::atomic<bool> failed_{false};    // its decoder ended badly
    std::optional<FileState> failedAt_;  // the file as it was then
    mutable std::mutex describedLock_;
    std::string described_;              // the decoder's own description of its source
    SourceEnding ending_;                // why it ended, once failed_
    std::set<std::string> said_;         // the decoders' lines said in the log
    Refusal refusal_;
    static constexpr int kSlots = 4;
    std::array<cv::Mat, kSlots> slots_;  // shared memory the decoder filled, mapped read-only
    int nextSlot_ = 0;
    cv::Mat last_;
    std::atomic<int> started_{0};
    std::atomic<int> sentAgain_{0};
};

// A file source read in a decoder process.
std::unique_ptr<FrameSource> makeDecodedSource(const std::string& path, double fps = 15);

}  // namespace sv::platform
