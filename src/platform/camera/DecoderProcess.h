#pragma once
// Camera files (a still, a folder of pictures, a recording) are opened and decoded in a process
// of their own: the decoders allocate and work by what a file says before any check of ours
// sees it, and only the kernel can bound that. The process is this program's executable in its
// decoder mode, started once before the program locks itself (the lock forbids starting
// programs) with an environment of its own; for each file it forks a decoder, which, before it
// reads a byte, limits its data and its whole address space, leaves itself only that file to
// read (Landlock), and keeps to its own calls (seccomp, no new privileges: no other file, no
// socket, no process, no thread, no shared memory of its own). The program asks it for frames
// one at a time, watches the CPU it uses at all times, and gives it the shared memory each
// frame is put in, which the program maps read-only. A decoder that ends badly is said once,
// with the file and why, and not started again until the file changes, unless the cause can
// pass (SourceEnding::passes: then as soon as the file can be looked at); a file put in the
// place of the one a decoder was locked to (a still saved by a rename) gets a new decoder.
// The decoder mode's launcher is in Launcher.h, its look server and FileLook in LookServer.h.
#include "platform/camera/FrameSource.h"
#include "platform/camera/Jpeg.h"
#include "platform/camera/LookServer.h"
#include "platform/camera/Refusal.h"
#include "platform/files/RegularFile.h"
#include "platform/lockdown/Sandbox.h"

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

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

// Frames a decoder's pictures may be in at once, each in shared memory of its own.
inline constexpr int kDecoderSlots = 4;
// The shared memory the program gives one decoder over its life: every slot at a frame of the
// pixel cap. A decoder makes none of its own; one that would need more is replaced by a new one.
inline constexpr std::uint64_t kDecoderSharedBytes =
    std::uint64_t(kDecoderSlots) * 3 * std::uint64_t(kMaxJpegPixels);
// Its libraries' mappings and its stack, measured with the video module loaded (about 340 MB,
// most of it reserved and never touched), with room to spare.
inline constexpr std::uint64_t kDecoderLibraryBytes = 512ULL << 20;
// Everything a decoder may map (RLIMIT_AS): libraries, data and the frames given to it.
inline constexpr std::uint64_t decoderAddressBytes(std::uint64_t memoryBytes) {
    return kDecoderLibraryBytes + memoryBytes + kDecoderSharedBytes;
}

// A frame past its cost limits (`frameCpuSeconds`, `frameSeconds`: a large picture on a busy
// machine) is tried again with them doubled, up to this many times the limits given.
inline constexpr double kMostCostRaise = 8;

struct DecoderLimits {
    std::uint64_t memoryBytes = kDecoderMemoryBytes;
    // CPU one frame (or the open) may cost: a still at the pixel cap costs about 2 s to decode
    // on a fast machine, page faults counted, and must still be read on a slow or busy one.
    double frameCpuSeconds = 6;
    double frameSeconds = 30;    // time one frame may take, whatever it costs
    // Between requests a decoder has nothing to do: the CPU it uses then may grow by this share
    // of the time, up to gapCpuSeconds held in reserve (the clock's ticks, its last steps).
    double gapCpuShare = 0.02;
    double gapCpuSeconds = 0.25;
    // Time a new decoder may take to be started by the decoder mode: past it the request is
    // given up on, and a decoder started for it later is ended as it is heard of.
    double startSeconds = 5;
    // A request in which the decoder has used no CPU for this long has its file looked at
    // (in a process of its own); a look that has begun and not answered within it says that
    // the file's folder stopped answering, and the decoder is ended.
    double idleSeconds = 1;
};

// What the program and a decoder say to each other on their socket pair, one message each.
namespace decoderwire {
// A request: 'O' open (its slot kOpenStoppedBefore: the file's recording stopped being written
// as it was followed before, FrameSource::stoppedBefore), 'G' grab, 'R' retrieve into a slot
// ('fresh': the decoder forgets the slot's memory, which the program's pictures still hold; new
// memory for the slot may come with it), 'C' close.
struct Request {
    char what;
    std::uint8_t fresh;
    std::int32_t slot;
};
inline constexpr std::int32_t kOpenStoppedBefore = 1;
// A reply: 'o'/'n' opened or not, 'g'/'e' grabbed or ended (with 'n' and 'e', `type` is the
// source's SourceEnding::Why where it told one, `rows` its figure), 'f' a frame in a slot, 'z' a frame
// of rows×cols that needs memory for its slot, 's' the last frame again, 'x' no frame, 'c'
// closed, 'r' its path names another file now; and between replies, 'd' the source's
// description as the decoder starts, 'l' a line for the log. Text follows: the source's
// description, or the line. A decoder never passes a descriptor.
struct Reply {
    char what;
    std::int32_t rows, cols, type, slot;
};
inline constexpr size_t kTextBytes = 1024;
}  // namespace decoderwire

// Starts `program` in decoder mode, once per process, before the program locks itself. False
// when it could not be started; file sources are then refused, never decoded in the program.
bool startDecoders(const std::string& program);
// Whether decoders can be had.
bool decodersStarted();
// Whether this process asked for decoders: its camera files are then read only by them.
bool decodersWanted();
// The decoder mode's process, -1 when there is none.
pid_t decoderModePid();
// Statuses of ended decoders the program keeps for their sources, and decoders ended by their
// sources whose statuses are still to be dropped as they come: both bounded (64).
int decoderStatusesKept();
// The decoder mode: forks a locked decoder for each file the program asks for, and tells it
// how each ended, until the program goes.
int runDecoders();

// A decoder's limits as it sets them before it is locked: its data to `memoryBytes`, all it maps
// to decoderAddressBytes, no core dumps. False when one could not be set.
bool limitDecoder(std::uint64_t memoryBytes);

// An allocation was refused: in a decoder, under its memory limit, which ends it; elsewhere
// nothing. Safe where allocating is not (it allocates nothing).
void allocationFailed();

// A decoder's work once it is locked: answers the program's requests on `control` with frames
// of `source` until the program goes. A frame whose pixels are the last one's (the same
// buffer, of the same size) is answered as that frame again, without its pixels. With
// `lockedOn`, a path that has come to name another file than the one its lock was built on is
// answered as replaced: the lock would refuse it.
int serveDecoder(int control, const std::string& path, FrameSource& source,
                 const LockedFile* lockedOn = nullptr);

// A decoder had otherwise than from the decoder mode (tests stand one in): its end of the
// socket pair and its process, a child of this one; control -1 when none could be had.
struct DecoderStart {
    int control = -1;
    pid_t pid = -1;
};
using DecoderStarter = std::function<DecoderStart()>;

// A camera file read in a decoder process.
class DecodedSource final : public SteppedSource {
public:
    DecodedSource(std::string path, double fps, DecoderLimits limits = {});
    // Over a decoder already serving on `control` (process `pid`, watched and ended by the
    // source unless it is this process), which the source then owns.
    DecodedSource(std::string path, int control, pid_t pid, DecoderLimits limits = {});
    // With every decoder had from `starter`, the first one as the source opens.
    DecodedSource(std::string path, DecoderStarter starter, DecoderLimits limits = {});
    ~DecodedSource() override;
    bool open() override;
    bool grab() override;
    bool retrieve(cv::Mat& frame) override;
    void close() override;
    std::string describe() const override;
    SourceEnding ending() const override;

    // Decoders started, decoders replaced by a new one for a file put in the place of theirs
    // (or past their shared memory), frames the decoder said were the last one again, and
    // frames of the last picture handed out while a new decoder read its file.
    int started() const { return started_; }
    int replaced() const { return replaced_; }
    int sentAgain() const { return sentAgain_; }
    int bridged() const { return bridged_; }

private:
    struct Reply;
    class Watch;
    bool start();
    // A new decoder in place of the running one, asked to open; the last frame handed out is
    // kept to be handed out again until the new one has its first frame (a still's decode and
    // its first frame's memory may take far longer than a frame). False when none could be
    // started.
    bool beginReplace();
    using Deadline = std::chrono::steady_clock::time_point;
    static constexpr Deadline kForever = Deadline::max();
    // Takes the new decoder on through its open (and with `toFrame` its first grab and frame,
    // kept in ready_), waiting until `until`: 1 done, 0 not yet, -1 it could not.
    int advance(Deadline until, bool toFrame);
    // A new decoder in place of the running one, opened.
    bool replace();
    // Sends one request (with `passing`, a descriptor) and waits for its reply.
    bool ask(char what, int slot, bool fresh, Reply& reply, int passing = -1);
    bool send(char what, int slot, bool fresh, int passing = -1);
    // Waits until `until` for the reply to the request sent: 1 it came, 0 not yet, -1 the
    // decoder ended (said).
    int receive(Reply& reply, Deadline until);
    // One frame's interval at the source's pace.
    std::chrono::steady_clock::duration frameInterval() const;
    // The slot a frame is to be put in (`fresh`: its old memory is the program's pictures).
    int pickSlot(bool& fresh);
    // For a frame that needs memory ('z'): the memory, sent with the request again. 1 sent,
    // 0 past what a decoder is given (a new one is to take its place), -1 it ended.
    int sendMemory(const Reply& r, int slot);
    // The frame a reply carries, in `slot`, as the picture handed out. False when none.
    bool takeFrame(const Reply& r, int slot, cv::Mat& frame);
    // An 'n' or 'e' reply: the ending the decoder's source told with it, where the program
    // takes its word for it (a folder emptied), ends the decoder and is kept as the source's.
    void heardEnding(const Reply& r);
    // Its recording, followed as it was written, stopped being written `seconds` ago: the
    // decoder is ended and the ending is `stopped`, read again (followed) once the file changes.
    void setStopped(double seconds);
    // Its file, as it is now, gave no frame and the decoder told no ending of its own (a still
    // refused, none of a folder's pictures readable, a recording that does not open): the
    // decoder is ended and the ending is `refused`, read again once the file has changed.
    // Nothing where an ending is kept already.
    void setAside();
    // A reply that does not fit its request: the decoder is ended. -1.
    int misfit();
    // The decoder broke the protocol (`why`): it is ended, and that said. -1.
    int broke(SourceEnding::Why why, double amount = 0);
    // The decoder ended: said once, with what the program can tell from outside first (its
    // limits, the signal it ended on, `seen`: what the program saw it do), then its own word
    // (the status it chose).
    void ended(SourceEnding seen = {});
    // Ends the decoder (killed: a decoder that ignores the end of its input is not left
    // running) and lets go of its frames.
    void stop();
    void kill();
    int freeSlot() const;
    // The file as it is now, looked at in a process of its own (FileLook): a stalled file
    // system holds that, never the caller (nothing known then, after a second; a look still
    // under way from before is not waited for).
    std::optional<std::optional<FileState>> lookAtFile();
    // Shared memory for a frame of rows×cols in `slot`, mapped here read-only; its descriptor
    // to give the decoder, -1 when none can be made.
    int giveMemory(int slot, int rows, int cols);

    const std::string path_;
    const double fps_;
    const DecoderLimits limits_;
    const DecoderStarter starter_;
    int control_ = -1;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool ownsProcess_ = true;  // the source watches and ends its decoder
    bool ownChild_ = false;    // and reaps it: a stand-in this process started
    std::unique_ptr<Watch> watch_;
    std::unique_ptr<FileLook> look_;
    char asked_ = 0;                 // the request whose reply is awaited
    bool statusTaken_ = false;       // the decoder's status was taken (none to forget)
    std::uint64_t sharedGiven_ = 0;  // shared memory given to this decoder
    bool renew_ = false;             // replace the decoder before the next frame
    // A new decoder in place of the last, on its way to its first frame: the request awaited.
    enum class Stage { none, open, grab, frame };
    Stage stage_ = Stage::none;
    int stageSlot_ = -1;
    cv::Mat bridge_;      // the last frame handed out, handed out again meanwhile
    cv::Mat ready_;       // the new decoder's first frame, for the grab that saw it come
    int linesHeard_ = 0;  // lines the decoder said since the last request
    std::atomic<bool> failed_{false};    // its decoder ended badly
    std::optional<FileState> failedAt_;  // the file as it was then
    std::optional<FileState> stoppedOn_;  // the file whose recording stopped being written
    mutable std::mutex describedLock_;
    std::string described_;              // the decoder's own description of its source
    SourceEnding ending_;                // why it ended, once failed_
    std::set<std::string> said_;         // the decoders' lines said in the log
    Refusal refusal_;
    std::array<cv::Mat, kDecoderSlots> slots_;  // shared memory given to the decoder, mapped read-only
    int nextSlot_ = 0;
    // The cost limits' raise for the file's next decoder: doubled for each frame past them, up to
    // kMostCostRaise.
    double costRaise_ = 1;
    cv::Mat last_;
    std::atomic<int> started_{0};
    std::atomic<int> replaced_{0};
    std::atomic<int> sentAgain_{0};
    std::atomic<int> bridged_{0};
};

// A file source read in a decoder process.
std::unique_ptr<FrameSource> makeDecodedSource(const std::string& path, double fps = 15);

}  // namespace sv::platform
