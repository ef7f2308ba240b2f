// The sources that need OpenCV's video and image readers; built as a module that the app
// loads only when one of them is asked for. OpenCV reports what it cannot read by throwing
// (a picture declaring more pixels than it allows, a damaged header): nothing thrown leaves
// the module, whose callers know nothing of OpenCV's exceptions.
#include "platform/camera/Growth.h"
#include "platform/camera/Jpeg.h"
#include "platform/camera/Pacer.h"
#include "platform/camera/Refusal.h"
#include "platform/files/RegularFile.h"
#include "platform/camera/StillHeader.h"
#include "platform/camera/VideoModule.h"
#include "platform/videoio/Fiber.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <ctime>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sv::platform {

namespace {

// Runs fn; whatever it throws becomes `failed`, and the first such failure is said on stderr
// (the module has no log of its own).
template <typename Fn, typename R>
R contained(const char* what, Fn&& fn, R failed) {
    static std::atomic<bool> told{false};
    try {
        return fn();
    } catch (const std::exception& e) {
        if (!told.exchange(true)) std::fprintf(stderr, "video module: %s: %s\n", what, e.what());
    } catch (...) {
        if (!told.exchange(true)) std::fprintf(stderr, "video module: %s failed\n", what);
    }
    return failed;
}

// A source whose every call is contained.
class Contained final : public FrameSource {
public:
    explicit Contained(std::unique_ptr<FrameSource> inner) : inner_(std::move(inner)) {}
    bool open() override {
        return contained("open", [&] { return inner_->open(); }, false);
    }
    bool read(cv::Mat& frame) override {
        return contained("read", [&] { return inner_->read(frame); }, false);
    }
    bool grab() override {
        return contained("grab", [&] { return inner_->grab(); }, false);
    }
    bool retrieve(cv::Mat& frame) override {
        return contained("retrieve", [&] { return inner_->retrieve(frame); }, false);
    }
    void close() override {
        contained("close", [&] { return (inner_->close(), true); }, false);
    }
    std::string device() const override {
        return contained("device", [&] { return inner_->device(); }, std::string());
    }
    std::string describe() const override {
        return contained("describe", [&] { return inner_->describe(); }, std::string());
    }
    SourceEnding ending() const override {
        return contained("ending", [&] { return inner_->ending(); }, SourceEnding{});
    }
    void stoppedBefore() override {
        contained("stoppedBefore", [&] { return (inner_->stoppedBefore(), true); }, false);
    }

private:
    std::unique_ptr<FrameSource> inner_;
};

// A camera in a format the own capture does not read, through OpenCV's V4L2 backend.
class OpenCvCamera final : public SteppedSource {
public:
    explicit OpenCvCamera(std::string path) : path_(std::move(path)) {}
    bool open() override {
        if (cap_.isOpened()) return true;
        if (!cap_.open(path_, cv::CAP_V4L2)) return false;
        cap_.set(cv::CAP_PROP_FRAME_WIDTH, 1280);
        cap_.set(cv::CAP_PROP_FRAME_HEIGHT, 720);
        cap_.set(cv::CAP_PROP_FPS, 15);
        cap_.set(cv::CAP_PROP_BUFFERSIZE, 1);  // newest frame, no queue of stale ones
        return true;
    }
    bool grab() override { return cap_.isOpened() && cap_.grab(); }
    bool retrieve(cv::Mat& frame) override { return cap_.retrieve(frame) && !frame.empty(); }
    void close() override { cap_.release(); }
    std::string device() const override { return path_; }
    std::string describe() const override { return "camera " + path_ + " (OpenCV)"; }

private:
    std::string path_;
    cv::VideoCapture cap_;
};

// The codecs a recording's frames are read in: those cameras, phones and screen recorders write.
// Each is decoded by FFmpeg under the caps; motion JPEG by libjpeg instead (motionJpeg). Any
// other is refused: several of FFmpeg's decoders hand JPEG pictures to its own JPEG decoder,
// which has no limit on scans (TDSC's tiles, CRI, MxPEG, SMV, AMV, THP, ...).
bool allowedCodec(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_H264:
        case AV_CODEC_ID_HEVC:
        case AV_CODEC_ID_VP8:
        case AV_CODEC_ID_VP9:
        case AV_CODEC_ID_AV1:
        case AV_CODEC_ID_MPEG1VIDEO:
        case AV_CODEC_ID_MPEG2VIDEO:
        case AV_CODEC_ID_MPEG4:
        case AV_CODEC_ID_THEORA:
        case AV_CODEC_ID_RAWVIDEO:
            return true;
        default:
            return false;
    }
}

// Motion JPEG by its codec, whatever tag its container gives it (MJPG, mjpe, mp4v, jpeg, IJPG,
// dmb1, AVRn, ...): each frame is a JPEG picture.
bool motionJpeg(AVCodecID id) { return id == AV_CODEC_ID_MJPEG || id == AV_CODEC_ID_AVRN; }

// The demuxers a recording is read by, as FFmpeg names them: AVI, MP4/QuickTime,
// Matroska/WebM, MPEG program and transport streams, bare MPEG-1/2, MPEG-4, H.264 and HEVC
// streams, Ogg, FLV, ASF, MXF, YUV4MPEG and motion JPEG streams (JPEG pictures one after
// another). Its probe may take a file for anything else it knows.
constexpr const char* kContainers =
    "avi,mov,matroska,mpeg,mpegts,mpegvideo,m4v,h264,hevc,ogg,flv,asf,mxf,yuv4mpegpipe,jpeg_pipe,mjpeg";

std::string errorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

// A decoded frame's size as it is held: its own samples and the BGR copy made of it.
StillHeader decodedFrame(int width, int height, AVPixelFormat format) {
    StillHeader size = recordingFrame(width, height);
    const int own = av_image_get_buffer_size(format, width, height, 1);
    if (own > 0) size.heldBytes = int64_t(own) + int64_t(width) * height * 3;
    return size;
}

// A recorded video, paced at its own rate (or fps when it gives none) and looped, read by
// FFmpeg's demuxer from the descriptor opened here, and only by the demuxers of kContainers
// (the probe's pick is looked at before anything else is read). Motion JPEG, like a webcam's
// stream, is read as compressed packets, and only the frames asked for are decoded, each by
// libjpeg under the scan limit and the pixel caps (its own header read first, whatever the
// container declares): never by FFmpeg's decoder, which has no limit on scans. The codecs of
// allowedCodec are decoded as they are read, each frame held to the caps as its decoder asks
// for its memory, before it is made; any other codec is refused. A frame refused once the
// recording has opened ends it (said once): one refused frame after another kept a core busy
// for as long as it played. A recording that ended so, or whose open failed, is not read again
// while the file stays as it was: the next open fails at once. A recording whose declared
// frames are too large is refused before its first frame is read.
//
// One being written is followed at its end instead: one whose container says it is not finished
// (StillHeader.h: recordingEnd; written in the last two minutes), or, where the container does
// not tell, one written of late (Growth.h). Its demuxer runs in a fiber of its own over the
// file from near its end (a byte position a few megabytes before it, or an MP4's last
// fragments), and a read that meets the end of what is written waits there until the file has
// grown, so the demuxer reads on past it as a player reads a slow disk, whatever the container
// (Matroska's clusters, MP4's fragments, MPEG-TS, AVI, a bare stream), never from the first byte
// again; one whose head is not all written yet is read once it is. Its packets since the last
// key frame are kept, and decoded only as a frame is wanted: the newest whole frame, never an
// older one, handed out again while the writer's next step is not due (nothing newer can be in
// the file) and then nothing (a picture handed out on would be taken for the present). One that
// stops growing while followed ends there, said, once its next step is overdue: played from its
// start it would show old footage as the present. One whose container does not tell and that
// never grew once opened is finished by its time then, and played. One opened as finished is
// played from its start and looped, however new its file.
class VideoSource final : public SteppedSource {
public:
    VideoSource(std::string path, double fps, Refusal::Say say, FileSourceClock now)
        : path_(std::move(path)), pacer_(fps), refusal_(say), sayLine_(say), now_(now ? now : Growth::Clock::now) {}
    ~VideoSource() override { close(); }
    bool open() override {
        close();
        ended_ = told_ = false;
        stopped_ = 0;
        if (failed_ && FileState::of(path_) == failed_) return false;  // said as it failed
        failed_.reset();
        opened_ = FileState::of(path_);
        // The file is read through a descriptor of ours, opened only as a regular file
        // (RegularFile.h): by its name it would open a FIFO put there since, and wait for a
        // writer for ever.
        std::string why;
        fd_ = openRegularFile(path_, &why);
        if (fd_ < 0) {
            refusal_.note(std::move(why));
            return false;
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return fail();
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        growth_.first(int64_t(st.st_size),
                      double(now.tv_sec - st.st_mtim.tv_sec) + double(now.tv_nsec - st.st_mtim.tv_nsec) / 1e9,
                      now_());
        // Followed before and stopped: never played from its start, whatever it holds now.
        const bool stoppedOn = stopsBefore_ || (stoppedOn_ && stoppedOn_->device == st.st_dev &&
                                                stoppedOn_->inode == st.st_ino);
        // Finished, its container says: played, however new. Not finished, it says: followed,
        // unless its writer left it minutes ago (stopped mid-way). Where it does not tell, one
        // written of late is followed (the program gave it a moment to be finished).
        end_ = recordingEnd(readAt(), int64_t(st.st_size));
        // A fragmented MP4 says it is finished only by a trailer not every writer writes; its
        // last box reaching past the end says it is not (taken for finished by its time, it would
        // be played as the present from its start once its writer is held up a minute).
        if (end_ == RecordingEnd::untold && mp4ReadOn(readAt(), int64_t(st.st_size), int64_t(st.st_size), kMostScan).cut)
            end_ = RecordingEnd::beingWritten;
        const bool written = end_ == RecordingEnd::beingWritten ? growth_.since(now_()) < Growth::kMostSeconds
                                                                  : end_ == RecordingEnd::untold && growth_.writing(now_());
        // One being written is read at its end: its newest frame, held to the caps as a first
        // frame is, never its first seconds.
        if (stoppedOn || written) return follow() || fail();
        return play() || fail();
    }
    bool grab() override {
        if (ended_ || (!following_ && !format_)) return false;
        pacer_.wait();
        const auto now = now_();
        const bool grew = growth_.look(size(), now);
        if (following_) {
            // Read on as far as it is written: the demuxer waits at the end for more.
            if (grew) {
                ++grownUnseen_;
                reader_->resume();
                // Finished by its writer (its container says so now): nothing newer will come.
                if (!finishedAt_ && recordingEnd(readAt(), size()) == RecordingEnd::finished) finishedAt_ = now;
            }
            if (ended_) return false;
            if (reader_->ended() && readerFailed_) return false;
            if (reader_->ended() && growth_.writing(now)) {
                // Its demuxer could not go on: read on from near the end again once it has grown
                // where it had read nothing yet (its head alone was written), else at most every
                // kFollowAgain (damaged where it stood), the newest frame shown meanwhile.
                const bool again = packetsRead_ == 0 ? grew : now - followedAt_ >= kFollowAgain;
                if (again && !follow()) return false;
            }
            if (ended_) return false;
            if (live(now)) {
                if (grownUnseen_ >= kGrowthsUnseen && now - madeAt_ >= kUnseenSeconds) sayWhyNothingComes();
                return true;
            }
            // Never seen growing, in a container that does not tell: finished by its time, once
            // that is past a pause of a writer not yet known (a near-still scene's 45 s; meanwhile
            // nothing is shown): played from its start before that, a writer's past would be
            // shown as the present.
            if (!growth_.grown() && end_ == RecordingEnd::untold && !stopsBefore_ && !stoppedOn_) {
                if (growth_.since(now) < kUntoldFinishedSeconds) return true;
                stopFollowing();
                return play() && nextFrame();
            }
            return endStopped();
        }
        // Written on since it was opened: followed at its end from now on.
        if (grew && growth_.writing(now)) return follow();
        if (nextFrame()) return true;
        if (ended_) return false;
        return rewind() && nextFrame();
    }
    SourceEnding ending() const override {
        if (!stopped_) return {};
        return {SourceEnding::Why::stopped, path_, stopped_};
    }
    void stoppedBefore() override { stopsBefore_ = true; }
    bool retrieve(cv::Mat& frame) override {
        if (ended_) return false;
        if (following_) return retrieveNewest(frame);
        if (!format_) return false;
        return packets_ ? retrieveJpeg(*packet_, frame) : retrieveDecoded(frame);
    }
    void close() override {
        stopFollowing();
        av_packet_free(&newest_);
        stop();
        sws_freeContext(scale_);
        scale_ = nullptr;
        jpeg_.release();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    std::string describe() const override { return refusal_.describe("video " + path_); }

private:
    // Gives the demuxer the file from its start (read on at its end: its head, then from near
    // its end). A YUV4MPEG stream's frame size is checked on its header line first (the demuxer
    // would take a whole first frame as it opens one), and any container's declared size as it
    // is opened.
    bool start() {
        stop();
        headPending_ = headCut_ = false;
        if (fd_ < 0) return false;
        uint8_t header[512];
        const ssize_t got = ::pread(fd_, header, sizeof header, 0);
        if (refused(readRecordingFrame(header, got > 0 ? size_t(got) : 0))) return false;
        position_ = 0;
        if (following_) placeHole(header, got > 0 ? size_t(got) : 0);

        constexpr int kBuffer = 64 << 10;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
        if (!buffer) return false;
        io_ = avio_alloc_context(buffer, kBuffer, 0, this, readFile, nullptr, seekFile);
        if (!io_) {
            av_free(buffer);
            return false;
        }
        format_ = avformat_alloc_context();
        if (!format_) return stop(), false;
        format_->pb = io_;
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;  // the context never closes our reader
        // Read on, its packets are taken as they come: no index is looked for (an MP4's
        // fragments would be read to the end for one as it opens, Matroska's cues).
        if (following_) format_->flags |= AVFMT_FLAG_IGNIDX;
        format_->format_whitelist = av_strdup(kContainers);
        format_->protocol_whitelist = av_strdup("file");
        if (!format_->format_whitelist || !format_->protocol_whitelist) return stop(), false;
        // Read on, its head is read as the file is now: what a demuxer looks for at the end (an
        // index, the entries a Matroska head points to) is not written yet, never waited for.
        inHead_ = true;
        // The probe's pick, looked at before its demuxer reads anything.
        const AVInputFormat* container = nullptr;
        const int probed = av_probe_input_buffer2(io_, &container, "", nullptr, 0, 0);
        // Read on, a head cut short by the end of what is written is read again once the file
        // has grown (a recorder's first bytes, a new file in the camera's place): not refused.
        if ((probed < 0 || !container) && headWaits()) return stop(), false;
        // Read on, an MP4's top level is not bounded by the file's size as it opens: its demuxer
        // would cut the box being written there and take its media for the next box's head.
        unbounded_ = following_ && container && std::strcmp(container->name, "mov,mp4,m4a,3gp,3g2,mj2") == 0;
        if (probed < 0 || !container) {
            inHead_ = false;
            say(path_ + ": unreadable, no container could be read in it (" + errorText(probed) + ")");
            return stop(), false;
        }
        if (av_match_list(container->name, kContainers, ',') <= 0) {
            inHead_ = false;
            say(path_ + ": unreadable, a container the program does not read (" + container->name + ")");
            return stop(), false;
        }
        // On failure the context is freed and set to null.
        const int r = avformat_open_input(&format_, nullptr, container, nullptr);
        // A plain MP4 or MOV being written holds no index yet: it comes at its end, and the file
        // is read again (played, finished) once it has changed.
        const bool indexAtItsEnd = r < 0 && mp4IndexAtItsEnd(readAt(), size());
        if (r < 0 && !indexAtItsEnd && headWaits()) return stop(), false;
        inHead_ = false;
        if (r < 0) {
            say(indexAtItsEnd
                    ? path_ + ": a plain MP4 or MOV being written, which cannot be read before it is finished "
                              "(its index is written at its end): record into fragmented MP4, Matroska or "
                              "MPEG-TS to have it followed while it is written"
                    : path_ + ": unreadable, its container could not be read (" + errorText(r) + ")");
            return stop(), false;
        }
        io_->eof_reached = 0;
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (!packet_ || !frame_) return stop(), false;
        // The first video stream, as a player takes it; a container that names its streams only
        // as they come gives it with its first packet.
        for (unsigned i = 0; i < format_->nb_streams && stream_ < 0; ++i)
            if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !choose(int(i)))
                return stop(), false;
        if (stream_ >= 0) {
            const AVStream* st = format_->streams[stream_];
            const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
            const double own = rate.den > 0 ? av_q2d(rate) : 0;
            if (own > 1 && own < 240) pacer_ = Pacer(own);
        }
        return true;
    }

    int64_t size() const {
        struct stat st {};
        return fd_ >= 0 && ::fstat(fd_, &st) == 0 ? int64_t(st.st_size) : 0;
    }
    // A head that could not be read, read on, because the end of what is written cut it short:
    // it waits for more (said only if the file grows and it still cannot be read).
    bool headWaits() {
        inHead_ = false;
        headPending_ = following_ && headCut_ && !stopping_;
        return headPending_;
    }
    // The file's bytes, read where they lie (for the box readers of StillHeader.h).
    ReadAt readAt() const {
        return [this](int64_t at, uint8_t* into, size_t n) {
            const ssize_t got = ::pread(fd_, into, n, off_t(at));
            return got > 0 ? size_t(got) : size_t(0);
        };
    }

    // ---- following a recording being written ----

    // Reads it on at its end from now on: its demuxer in a fiber, taken as far as it is written.
    bool follow() {
        stopFollowing();
        stop();
        following_ = true;
        followedAt_ = now_();
        readerFailed_ = false;
        packetsRead_ = 0;
        decodedOn_ = false;
        finishedAt_.reset();
        madeAt_ = followedAt_;
        tail_ = kFirstTail;
        if (!newest_ && !(newest_ = av_packet_alloc())) return false;
        reader_ = std::make_unique<Fiber>([this] { readOn(); });
        if (!reader_->valid()) {
            stopFollowing();
            return false;
        }
        reader_->resume();
        if (ended_ || readerFailed_) return false;
        // Its newest frame, held to the caps as a first frame is. One whose head or first key
        // frame is not written yet is read as it comes.
        cv::Mat newest;
        retrieveNewest(newest);
        return !ended_;
    }

    // The fiber's body: the demuxer from near the end, every packet read kept or decoded as it
    // comes. One that reaches the end without a key frame is given the file again from further
    // back (4, 16, 64 MB before its end); past that it is decoded on from where it is (a stream
    // refreshed a part at a time, with no key frame).
    void readOn() {
        for (;;) {
            widen_ = reached_ = jumped_ = keyed_ = skipOne_ = false;
            dropGroup();
            if (!start()) {
                if (headPending_) {
                    // Its head is not all written yet: tried again once the file has grown.
                    reader_->yield();
                    if (stopping_) return;
                    continue;
                }
                readerFailed_ = !stopping_;
                return;
            }
            if (!readToVideo()) return;
            jumpNearEnd();
            while (!ended_ && nextPacket()) take(*packet_);
            if (!widen_ || ended_) return;
            tail_ *= 4;
        }
    }

    // A container that names its streams only as their packets come (FLV) holds its codec's
    // header (an H.264 sequence header, taken into the stream's parameters) in the first tag of
    // its video, which a read near the end never meets: read from the start up to the video's
    // first packet, short of where that read begins, so that what comes after is decoded with
    // it. False when the demuxer stops short of that (its frames refused, said; stopped).
    bool readToVideo() {
        if (!(format_->ctx_flags & AVFMTCTX_NOHEADER)) return true;
        const int64_t near = size() - tail_;
        while (stream_ < 0 && avio_tell(io_) < near) {
            if (!nextPacket(near)) return avio_tell(io_) >= near;
            take(*packet_);
        }
        return true;
    }

    // Takes the demuxer to a byte position `tail_` before the end, where it finds its way on by
    // itself (MPEG-TS, AVI, Matroska, FLV, bare streams); an MP4 was given its hole as it opened.
    void jumpNearEnd() {
        if (hole_) {
            jumped_ = true;
            return;
        }
        const int64_t end = size();
        int64_t to = end - tail_;
        if (to <= int64_t(avio_tell(io_)) || (format_->iformat->flags & AVFMT_NO_BYTE_SEEK)) return;
        // The first packet found there may be read from the middle of one: passed over. An FLV's
        // demuxer would take the middle of a tag for a tag's head and skip on by what it says,
        // waiting megabytes past the end: taken to a tag's head instead, found by the sizes
        // tags repeat. Those read on the way there are not kept.
        bool whole = false;
        if (std::strcmp(format_->iformat->name, "flv") == 0) {
            const int64_t tag = flvTagAfter(readAt(), to, std::min(end, to + kMostTagSearch));
            whole = tag >= 0;
            if (whole) to = tag;
        }
        // An ASF's packets are all of one size from where its head ends (where the demuxer
        // stands after it): taken to a packet's start, which a search for one misses.
        if (std::strcmp(format_->iformat->name, "asf") == 0 && format_->packet_size > 0) {
            const int64_t from = avio_tell(io_), size = int64_t(format_->packet_size);
            to = from + (to - from) / size * size;
        }
        jumped_ = av_seek_frame(format_, -1, to, AVSEEK_FLAG_BYTE) >= 0;
        skipOne_ = jumped_ && !whole;
        if (jumped_) {
            dropGroup();
            keyed_ = fresh_ = false;
        }
    }

    // An MP4's head is read up to its sample tables ('moov'), and from there the demuxer is shown
    // one box to skip up to the last fragment ('moof') that starts `tail_` or more before the end:
    // its offsets stay the file's own.
    void placeHole(const uint8_t* head, size_t bytes) {
        hole_.reset();
        if (bytes < 8 || (std::memcmp(head + 4, "ftyp", 4) != 0 && std::memcmp(head + 4, "styp", 4) != 0)) return;
        const int64_t end = size();
        const Mp4ReadOn on = mp4ReadOn(readAt(), end, end - tail_, kMostScan);
        if (on.fragment >= on.headEnd + 16) hole_ = Hole{on.headEnd, on.fragment};
    }

    // A packet read on: kept from the last key frame on, a motion JPEG's last whole one alone.
    void take(const AVPacket& p) {
        // The last packet of a file still being written may be cut short.
        if (p.flags & AV_PKT_FLAG_CORRUPT) return;
        ++packetsRead_;
        measureRate(p);
        if (skipOne_) {
            skipOne_ = false;
            return;
        }
        if (packets_) {
            if (!wholeJpeg(p)) return;
            av_packet_unref(newest_);
            if (av_packet_ref(newest_, &p) == 0) {
                keyed_ = fresh_ = true;
            }
            return;
        }
        if (p.flags & AV_PKT_FLAG_KEY) {
            // Those of the group before that were never decoded are passed over: the decoder
            // starts again from this one.
            if (!group_.empty()) {
                dropGroup();
                flush_ = true;
            }
            keyed_ = true;
        }
        if (!keyed_) return;
        AVPacket* copy = av_packet_clone(&p);
        if (!copy) return;
        group_.push_back(copy);
        groupBytes_ += size_t(copy->size);
        fresh_ = true;
        // A group longer than is kept (no key frame for long: a stream refreshed a part at a
        // time) is decoded on as it comes.
        if (group_.size() > kMostGroup || groupBytes_ > kMostGroupBytes) decodeGroup();
    }

    // The bytes the file takes for a second of its stream over its last 20 s, from where the
    // packets lie in it (what else it holds counted: sound, the container's own): with how much
    // a writer's step holds, how far apart its steps come (before two of them were seen).
    void measureRate(const AVPacket& p) {
        const AVStream* st = format_ && stream_ >= 0 ? format_->streams[stream_] : nullptr;
        const int64_t ts = p.dts != AV_NOPTS_VALUE ? p.dts : p.pts;
        if (!st || ts == AV_NOPTS_VALUE || p.pos < 0) return;
        const double at = double(ts) * av_q2d(st->time_base);
        if (!std::isfinite(at)) return;
        if (!placed_.empty()) {
            // Read from further back (a new head, a stream started again): measured afresh. A
            // frame shown before one decoded before it (B-frames) is passed over.
            if (p.pos < placed_.back().second || at < placed_.back().first - kReordered) placed_.clear();
            else if (at <= placed_.back().first) return;
        }
        placed_.emplace_back(at, p.pos);
        while (placed_.size() > 2 && placed_.back().first - placed_[1].first >= kRateSeconds) placed_.pop_front();
        const double span = placed_.back().first - placed_.front().first;
        if (span < kRateSeconds / 4) return;
        double rate = double(placed_.back().second - placed_.front().second) / span;
        // Over its last few seconds too: a scene gone still is written far slower from there on,
        // and its writer's next step comes that much later.
        auto from = placed_.end() - 1;
        while (from != placed_.begin() && placed_.back().first - from->first < kRecentRateSeconds) --from;
        const double recent = placed_.back().first - from->first;
        if (recent >= kRecentRateSeconds / 2)
            rate = std::min(rate, double(placed_.back().second - from->second) / recent);
        growth_.rate(rate);
    }

    void dropGroup() {
        for (AVPacket*& p : group_) av_packet_free(&p);
        group_.clear();
        groupBytes_ = 0;
    }

    // Sends the packets kept to the decoder, its newest frame kept in frame_. Whether one came.
    bool decodeGroup() {
        if (!decoder_) return false;
        if (flush_) {
            avcodec_flush_buffers(decoder_);
            flush_ = false;
        }
        bool got = false;
        AVFrame* out = av_frame_alloc();
        for (AVPacket* p : group_) {
            if (!out || ended_) break;
            const int sent = avcodec_send_packet(decoder_, p);
            if (oversized_) {
                endRefused(path_ + ": refused a frame, " + oversized_->refusal());
                break;
            }
            // Read on from where a writer was when the file was truncated or joined, the
            // stream's first packets may lack what they lean on (H.264's parameter sets come
            // with its key frames): refused packets end it only once it has decoded a frame.
            if (sent < 0 && decodedOn_ && ++refusedInRow_ >= kMaxFailedPackets) {
                endRefused(decoderRefused());
                break;
            }
            while (avcodec_receive_frame(decoder_, out) == 0) {
                refusedInRow_ = 0;
                decodedOn_ = true;
                // One made from a packet whose references were passed over is not shown.
                if (out->flags & AV_FRAME_FLAG_CORRUPT) {
                    av_frame_unref(out);
                    continue;
                }
                av_frame_unref(frame_);
                av_frame_move_ref(frame_, out);
                got = true;
            }
            if (oversized_) endRefused(path_ + ": refused a frame, " + oversized_->refusal());
        }
        av_frame_free(&out);
        dropGroup();
        return got;
    }

    // The newest whole frame read on, handed out again while the writer's next step is not due
    // (nothing newer can be in the file); nothing after that while none newer came.
    bool retrieveNewest(cv::Mat& frame) {
        if (fresh_) {
            fresh_ = false;
            // Into the picture before the last, where nobody holds it any more.
            cv::Mat made = std::move(spare_);
            const bool got = packets_ ? newest_->size > 0 && retrieveJpeg(*newest_, made)
                                      : decodeGroup() && toBgr(made);
            if (ended_) return false;
            if (got) {
                spare_ = std::move(picture_);
                picture_ = made;
                grownUnseen_ = 0;
                saidNothing_ = false;
                madeAt_ = now_();
            }
        }
        if (picture_.empty() || !live(now_())) return false;
        frame = picture_;
        return true;
    }

    // Followed, whether its writer still writes by its own measure: its next step is not
    // overdue, and it has not finished it (its last frames are read, and handed out a moment).
    bool live(Growth::Clock::time_point now) const {
        return growth_.writing(now) && (!finishedAt_ || now - *finishedAt_ < kFinishedHold);
    }

    // The file grew again and again and no new picture came of it: why, said once in the log
    // until one comes.
    void sayWhyNothingComes() {
        if (saidNothing_ || !sayLine_) return;
        saidNothing_ = true;
        const std::string at = std::to_string(position_), of = std::to_string(size());
        std::string why;
        if (headPending_ || !format_)
            why = "its head cannot be read yet (" + of + " bytes written)";
        else if (reader_ && reader_->ended())
            why = "its reader could not go on at byte " + at + " of " + of + ", it is read again from near its end";
        else if (position_ > size())
            why = "its reader waits at byte " + at + ", past its end at " + of;
        else if (!keyed_)
            why = "no key frame has come since byte " + at + " of " + of;
        else
            why = "its reader is at byte " + at + " of " + of + " and no frame in it could be decoded";
        const std::string line = path_ + ": it grows but shows nothing new: " + why;
        sayLine_(line.c_str());
    }

    void stopFollowing() {
        if (reader_ && !reader_->ended() && !reader_->running()) {
            // Taken on to its end: its reads fail now, and what the demuxer holds is let go.
            stopping_ = true;
            reader_->resume();
        }
        reader_.reset();
        stopping_ = starved_ = following_ = false;
        hole_.reset();
        dropGroup();
        if (newest_) av_packet_unref(newest_);
        picture_.release();
        spare_.release();
        fresh_ = flush_ = false;
        placed_.clear();
        grownUnseen_ = 0;
        saidNothing_ = false;
        headPending_ = false;
    }

    // Whether a motion JPEG packet holds its picture's end marker (in its last bytes: writers pad).
    static bool wholeJpeg(const AVPacket& p) {
        for (int i = std::max(0, p.size - 64); i + 1 < p.size; ++i)
            if (p.data[i] == 0xFF && p.data[i + 1] == 0xD9) return true;
        return false;
    }

    // ---- playing ----

    // Plays it from its start: its first frame read, held to the caps, then back to it.
    bool play() {
        following_ = false;
        if (!start()) return false;
        cv::Mat first;
        if (!nextFrame() || !retrieve(first)) {
            if (!told_)
                say(path_ + (stream_ < 0 ? ": unreadable, it holds no video"
                                         : ": unreadable, no frame of it could be read"));
            return false;
        }
        return rewind();
    }

    // Back to the first frame: the demuxer seeks there, or is given the file again where it
    // cannot (a bare stream with no index yet). Opening it again on every loop cost what its
    // open costs (a sample table that declares millions of frames) once for every pass.
    bool rewind() {
        if (!format_ || stream_ < 0) return start();
        held_ = decodedThisPass_ = refusedThisPass_ = false;
        refusedInRow_ = 0;
        if (decoder_) avcodec_flush_buffers(decoder_);
        const int64_t first = format_->streams[stream_]->start_time;
        if (av_seek_frame(format_, stream_, first == AV_NOPTS_VALUE ? 0 : first, AVSEEK_FLAG_BACKWARD) >= 0)
            return true;
        return start();
    }

    // Takes a stream and readies what reads its frames; false (said) when they are refused.
    bool choose(int index) {
        stream_ = index;
        const AVCodecParameters* par = format_->streams[index]->codecpar;
        if (refused(recordingFrame(par->width, par->height))) return false;
        packets_ = motionJpeg(par->codec_id);
        if (packets_) return true;
        if (!allowedCodec(par->codec_id)) {
            say(path_ + ": unreadable, its frames are in a codec the program does not read (" +
                avcodec_get_name(par->codec_id) + ")");
            return false;
        }
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        decoder_ = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (decoder_ && avcodec_parameters_to_context(decoder_, par) >= 0) {
            // The decoder refuses a frame past the cap before it makes it, whatever was
            // declared; and every frame it makes is asked of frameBuffer, which holds it to
            // the byte cap too.
            decoder_->max_pixels = kMaxJpegPixels;
            decoder_->thread_count = 1;
            decoder_->opaque = this;
            decoder_->get_buffer2 = frameBuffer;
            if (avcodec_open2(decoder_, codec, nullptr) >= 0) return true;
        }
        avcodec_free_context(&decoder_);
        say(path_ + ": unreadable, no decoder for its frames (" + avcodec_get_name(par->codec_id) + ")");
        return false;
    }

    void stop() {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&decoder_);
        if (format_) avformat_close_input(&format_);  // frees what the demuxer holds
        if (io_) av_freep(&io_->buffer);
        avio_context_free(&io_);
        stream_ = -1;
        packets_ = false;
        held_ = false;
        decodedThisPass_ = refusedThisPass_ = false;
        refusedInRow_ = 0;
        oversized_.reset();
    }

    // The open failed: its reason was said, and the file is not read again as it is.
    bool fail() {
        stopFollowing();
        stop();
        failed_ = opened_;
        return false;
    }

    // Reads the stream's next packet into packet_; false at the end of the file or on an error,
    // or once the demuxer is at `before` or past it.
    bool nextPacket(int64_t before = INT64_MAX) {
        for (;;) {
            av_packet_unref(packet_);
            if (avio_tell(io_) >= before || av_read_frame(format_, packet_) < 0) return false;
            const int i = packet_->stream_index;
            if (stream_ < 0 && i >= 0 && unsigned(i) < format_->nb_streams &&
                format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !choose(i))
                return false;
            if (i == stream_) return true;
        }
    }

    // Moves to the next frame: a motion JPEG packet, held undecoded, or a decoded picture.
    bool nextFrame() {
        held_ = false;
        if (!format_ || !packet_ || ended_) return false;
        if (stream_ >= 0 && packets_) return held_ = nextPacket();
        for (;;) {
            if (decoder_) {
                const int r = avcodec_receive_frame(decoder_, frame_);
                if (oversized_) return endRefused(path_ + ": refused a frame, " + oversized_->refusal());
                if (r == 0) {
                    decodedThisPass_ = true;
                    refusedInRow_ = 0;
                    return held_ = true;
                }
                if (r == AVERROR_EOF) break;
            }
            if (!nextPacket()) {
                if (!decoder_) return false;
                avcodec_send_packet(decoder_, nullptr);  // the frames it still holds
                continue;
            }
            // One cut short by the end of what is written (a writer's last bytes, a file played
            // as finished while its writer is held up) is never decoded: its decoder would make
            // up the rest and show it.
            if ((packet_->flags & AV_PKT_FLAG_CORRUPT) && io_->eof_reached) continue;
            if (packets_) return held_ = true;  // motion JPEG, told by its first packet
            // A frame past the caps is refused as its size is read, before it is made (and ends
            // the recording, above); damaged ones one after another, or a whole pass of them,
            // end it too.
            const int sent = avcodec_send_packet(decoder_, packet_);
            if (oversized_) return endRefused(path_ + ": refused a frame, " + oversized_->refusal());
            if (sent < 0) {
                refusedThisPass_ = true;
                if (++refusedInRow_ >= kMaxFailedPackets) return endRefused(decoderRefused());
            }
        }
        if (refusedThisPass_ && !decodedThisPass_) return endRefused(decoderRefused());
        return false;
    }

    std::string decoderRefused() const {
        return path_ + ": unreadable, its decoder refused its frames (damaged, or past " +
               std::to_string(kMaxJpegPixels / 1000000) + " megapixels)";
    }

    // The recording ends for `why` (said), until the file changes.
    bool endRefused(const std::string& why) {
        ended_ = true;
        held_ = false;
        failed_ = opened_;
        say(why);
        return false;
    }

    // Followed, its writer stopped by its own measure (its next step is overdue: paused,
    // killed, moved on to its next file; or it finished the file): what it holds is the past.
    // It ends, said, and is read again at its end once it grows.
    bool endStopped() {
        stopFollowing();
        ended_ = true;
        failed_ = FileState::of(path_);
        stoppedOn_ = failed_;
        stopped_ = std::floor(growth_.since(now_()));
        // As SourceEnding::line says it (the program's, which the module cannot reach).
        say(path_ + ": it stopped being written (" +
            (finishedAt_ ? std::string("its writer finished it")
                         : "it has not grown for " + std::to_string(int(stopped_)) + " s") +
            "): its old frames are not shown as the camera, it is read again once it grows");
        return false;
    }

    // A motion JPEG packet's picture. In a recording being written one without its end marker
    // is cut short (its last packet, as it is written): the readers would make up what is
    // missing, and it is never handed out (take). Elsewhere it is a stream's glitch, shown as
    // it comes.
    bool retrieveJpeg(const AVPacket& packet, cv::Mat& frame) {
        if (!held_ && !following_) return false;
        // The picture starts at its start marker: FFmpeg's own decoder skips what comes before
        // it, and so does this one.
        const uint8_t* const begin = packet.data;
        const uint8_t* const end = begin + packet.size;
        const uint8_t start[] = {0xFF, 0xD8};
        const uint8_t* const soi = std::search(begin, end, start, start + 2);
        if (soi == end) return false;
        const size_t size = size_t(end - soi);
        // Decoded into a pair of pictures that take turns: a fresh 2.7 MB image per frame
        // costs page faults on every frame. Its own header is held to the caps.
        cv::Size declared;
        const JpegRead r = jpeg_.read(soi, size, frame, {}, &declared);
        if (r == JpegRead::decoded) return true;
        if (r == JpegRead::tooLarge) {
            StillHeader h;
            h.width = declared.width;
            h.height = declared.height;
            return endRefused(path_ + ": refused a frame, " + h.refusal());
        }
        // What libjpeg refuses for its scans is refused for OpenCV's image reader too, which
        // has no limit on them (a picture ours does not decode, in colours it does not make).
        if (r == JpegRead::manyScans || (r == JpegRead::unreadable && !jpegScansWithinLimit(soi, size)))
            return endRefused(path_ + ": unreadable, a JPEG frame of more than " +
                              std::to_string(kMaxJpegScans) + " scans");
        if (r != JpegRead::unreadable) return false;
        const cv::Mat decoded = cv::imdecode(cv::Mat(1, int(size), CV_8U, const_cast<uint8_t*>(soi)),
                                             cv::IMREAD_COLOR);
        if (decoded.empty()) return false;
        frame = decoded;
        return true;
    }

    // The decoded picture as BGR, into the caller's picture when it is its only holder.
    bool retrieveDecoded(cv::Mat& frame) { return held_ && toBgr(frame); }
    bool toBgr(cv::Mat& frame) {
        const int w = frame_->width, h = frame_->height;
        const auto format = AVPixelFormat(frame_->format);
        const StillHeader size = decodedFrame(w, h, format);
        // Decoders that make their frames without asking (raw video, dav1d) are held to the
        // caps here.
        if (size.tooLarge()) return endRefused(path_ + ": refused a frame, " + size.refusal());
        if (w <= 0 || h <= 0 || size.heldBytes <= 0) return false;
        scale_ = sws_getCachedContext(scale_, w, h, format, w, h, AV_PIX_FMT_BGR24, SWS_POINT,
                                      nullptr, nullptr, nullptr);
        if (!scale_) return false;
        if (!(frame.u && frame.u->refcount == 1 && frame.rows == h && frame.cols == w &&
              frame.type() == CV_8UC3 && frame.isContinuous())) {
            frame.release();
            frame.create(h, w, CV_8UC3);
        }
        uint8_t* const out[] = {frame.data};
        const int steps[] = {int(frame.step)};
        return sws_scale(scale_, frame_->data, frame_->linesize, 0, h, out, steps) == h;
    }

    // Whether a frame of this size is refused (and said so).
    bool refused(const StillHeader& frame) {
        if (!frame.tooLarge()) return false;
        say(path_ + ": refused, " + frame.refusal());
        return true;
    }

    void say(std::string why) {
        told_ = true;
        refusal_.note(std::move(why));
    }

    // Every frame a decoder makes, asked for as its size is known: one past the caps is
    // refused before anything is made for it (a stream may grow far past what its container
    // declared, its decoder holding many such frames as references).
    static int frameBuffer(AVCodecContext* c, AVFrame* f, int flags) {
        auto& s = *static_cast<VideoSource*>(c->opaque);
        const StillHeader size = decodedFrame(f->width, f->height, AVPixelFormat(f->format));
        if (size.tooLarge()) {
            s.oversized_ = size;
            return AVERROR(EINVAL);
        }
        return avcodec_default_get_buffer2(c, f, flags);
    }

    static int readFile(void* self, uint8_t* buffer, int size) {
        auto& s = *static_cast<VideoSource*>(self);
        for (;;) {
            size_t want = size_t(size);
            if (s.hole_) {
                // An MP4 read on from near its end: the bytes between its head and its last
                // fragments are one box to skip (64-bit size, "free").
                const Hole h = *s.hole_;
                if (s.position_ >= h.at && s.position_ < h.at + 16) {
                    uint8_t box[16] = {0, 0, 0, 1, 'f', 'r', 'e', 'e'};
                    for (int i = 0; i < 8; ++i) box[8 + i] = uint8_t(uint64_t(h.to - h.at) >> (56 - 8 * i));
                    const size_t from = size_t(s.position_ - h.at), n = std::min(want, sizeof box - from);
                    std::memcpy(buffer, box + from, n);
                    s.position_ += int64_t(n);
                    return int(n);
                }
                if (s.position_ < h.at) want = size_t(std::min<int64_t>(int64_t(want), h.at - s.position_));
            }
            const ssize_t got = ::pread(s.fd_, buffer, want, off_t(s.position_));
            if (got < 0) return AVERROR(errno);
            if (got > 0) {
                s.position_ += got;
                return int(got);
            }
            // The end of what is written. Read on, the demuxer waits here until more is, as on
            // a slow disk: it never takes a writer's last bytes for the end.
            if (s.inHead_) s.headCut_ = true;
            if (!s.reader_ || !s.reader_->running() || s.inHead_) return AVERROR_EOF;
            if (s.stopping_) return AVERROR_EXIT;
            if (!s.reached_) {
                s.reached_ = true;
                // Reached with no key frame: from further back, or decoded on from here.
                if (!s.keyed_ && s.jumped_ && s.tail_ < kMostTail) {
                    s.widen_ = true;
                    return AVERROR_EXIT;
                }
                s.keyed_ = true;
            }
            s.starved_ = true;
            s.reader_->yield();
            s.starved_ = false;
            if (s.stopping_) return AVERROR_EXIT;
        }
    }
    static int64_t seekFile(void* self, int64_t offset, int whence) {
        auto& s = *static_cast<VideoSource*>(self);
        struct stat st {};
        if ((whence & ~AVSEEK_FORCE) == AVSEEK_SIZE) {
            if (s.unbounded_) return kUnbounded;
            return ::fstat(s.fd_, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
        }
        switch (whence & ~AVSEEK_FORCE) {
            case SEEK_SET: break;
            case SEEK_CUR: offset += s.position_; break;
            case SEEK_END:
                if (::fstat(s.fd_, &st) != 0) return AVERROR(errno);
                offset += st.st_size;
                break;
            default: return AVERROR(EINVAL);
        }
        if (offset < 0) return AVERROR(EINVAL);
        return s.position_ = offset;
    }

    // Packets the decoder refuses one after another before the recording counts as ended.
    static constexpr int kMaxFailedPackets = 64;
    // Read on from this far before the end as it is opened, then 4 and 16 times that when no
    // key frame was met on the way.
    static constexpr int64_t kFirstTail = int64_t(4) << 20;
    static constexpr int64_t kMostTail = int64_t(64) << 20;
    static constexpr std::chrono::seconds kFollowAgain{10};
    // The size an MP4 followed tells its demuxer as it opens: past any end it will reach.
    static constexpr int64_t kUnbounded = int64_t(1) << 62;
    // The stream time the bytes a second are measured over.
    static constexpr double kRateSeconds = 20;
    static constexpr double kRecentRateSeconds = 4;
    // How long one in a container that does not tell whether it is finished, never seen growing,
    // goes unwritten before it is taken for finished.
    static constexpr double kUntoldFinishedSeconds = 60;
    static constexpr double kReordered = 2;  // seconds a frame's time may lie before the last one's
    // Growths, and the time, with no new picture before the log says why.
    static constexpr int kGrowthsUnseen = 3;
    static constexpr std::chrono::seconds kUnseenSeconds{10};
    // How long the last frames of a recording its writer finished are handed out.
    static constexpr std::chrono::seconds kFinishedHold{1};
    // How far before the end an MP4's last fragment is looked for, and after it an FLV's tag.
    static constexpr int64_t kMostScan = int64_t(64) << 20;
    static constexpr int64_t kMostTagSearch = int64_t(8) << 20;
    // The most packets and bytes of one group of pictures kept undecoded; past them it is
    // decoded on as it comes.
    static constexpr size_t kMostGroup = 1200;
    static constexpr size_t kMostGroupBytes = size_t(64) << 20;
    Growth growth_;           // whether it is being written
    bool following_ = false;  // read on at its end as it is written
    std::unique_ptr<Fiber> reader_;  // its demuxer, while followed
    Growth::Clock::time_point followedAt_{};
    bool stopping_ = false;      // the reader is taken on to its end
    bool starved_ = false;       // it waits at the end of what is written
    bool readerFailed_ = false;  // its demuxer could not be given the file (said)
    bool reached_ = false;       // it reached the end of what is written since it began
    bool jumped_ = false;        // it began near the end, not at the start
    bool widen_ = false;         // it is to begin further back: no key frame on the way
    bool keyed_ = false;         // a key frame was read since it began
    bool skipOne_ = false;       // its next packet is the first after a jump
    bool inHead_ = false;        // its head is being read
    int64_t tail_ = kFirstTail;
    struct Hole {
        int64_t at, to;
    };
    std::optional<Hole> hole_;      // an MP4's, read on
    std::vector<AVPacket*> group_;  // packets since the last key frame, not yet decoded
    size_t groupBytes_ = 0;
    bool flush_ = false;            // the decoder starts again at the next one
    AVPacket* newest_ = nullptr;    // a motion JPEG's last whole packet
    bool fresh_ = false;            // a packet came since the last frame was made
    cv::Mat picture_, spare_;       // the newest frame handed out, and the one before
    int64_t packetsRead_ = 0;       // packets read since it was last followed
    std::deque<std::pair<double, int64_t>> placed_;  // recent packets' times and where they lie
    int grownUnseen_ = 0;           // growths since the last new picture
    Growth::Clock::time_point madeAt_{};  // when the last new picture was made (or it was followed)
    bool decodedOn_ = false;        // a frame was decoded since it was followed
    std::optional<Growth::Clock::time_point> finishedAt_;  // when its writer was seen to finish it
    bool saidNothing_ = false;      // why nothing comes was said
    bool headPending_ = false;      // its head is read again once it has grown
    bool headCut_ = false;          // a read of its head met the end of what is written
    bool unbounded_ = false;        // its size is not told to its demuxer (an MP4 followed)
    RecordingEnd end_ = RecordingEnd::untold;  // what its container said as it opened
    std::optional<FileState> stoppedOn_;  // the file it followed until it stopped
    bool stopsBefore_ = false;      // its file stopped before (told by the program)
    double stopped_ = 0;            // it ended, stopped being written, after so many seconds
    bool decodedThisPass_ = false;
    bool refusedThisPass_ = false;
    int refusedInRow_ = 0;

    std::string path_;
    int fd_ = -1;
    int64_t position_ = 0;  // the demuxer's place in the file
    Pacer pacer_;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* decoder_ = nullptr;
    SwsContext* scale_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int stream_ = -1;
    bool packets_ = false;  // motion JPEG: packets decoded by libjpeg
    bool held_ = false;     // a frame was reached and not yet moved past
    JpegFrames jpeg_;
    std::optional<StillHeader> oversized_;  // the frame the decoder was refused memory for
    // A frame was refused: the recording ends until it is opened again.
    bool ended_ = false;
    bool told_ = false;  // a reason was given since the open
    std::optional<FileState> opened_;  // the file as it was opened
    std::optional<FileState> failed_;  // as it was when its open failed or it ended
    Refusal refusal_;
    Refusal::Say sayLine_;  // a line for the log
    FileSourceClock now_;  // the steady time its growth is judged by
};

FrameSource* makeVideo(const char* path, double fps, Refusal::Say say, FileSourceClock now) {
    // A recording it cannot read is said by the program, not by the library on stderr.
    av_log_set_level(AV_LOG_QUIET);
    return contained(
        "video", [&]() -> FrameSource* {
            return new Contained(std::make_unique<VideoSource>(path, fps, say, now));
        },
        static_cast<FrameSource*>(nullptr));
}
FrameSource* makeCamera(const char* path) {
    return contained(
        "camera", [&]() -> FrameSource* {
            return new Contained(std::make_unique<OpenCvCamera>(path));
        },
        static_cast<FrameSource*>(nullptr));
}
// A picture past OpenCV's limit (set to the cap before the module loads) is refused by
// throwing, once its decoder has read the header and before anything is made for it; that,
// and anything else thrown, ends here as a picture not read.
template <typename Read>
ImageRead image(Read read, cv::Mat* out) {
    return contained(
        "image", [&] {
            cv::Mat picture;
            try {
                picture = read();
            } catch (const cv::Exception& e) {
                // The size check names the limits it failed (CV_IO_MAX_IMAGE_PIXELS, ...).
                if (e.err.find("CV_IO_MAX_IMAGE_") != std::string::npos) return ImageRead::tooLarge;
                throw;
            }
            if (picture.empty()) return ImageRead::unreadable;
            *out = picture;
            return ImageRead::read;
        },
        ImageRead::unreadable);
}
ImageRead readImage(const char* path, cv::Mat* out) {
    return image([&] { return cv::imread(path, cv::IMREAD_COLOR); }, out);
}
ImageRead decodeImage(const uint8_t* data, size_t size, cv::Mat* out) {
    if (!data || size == 0 || size > size_t(INT32_MAX)) return ImageRead::unreadable;
    const cv::Mat bytes(1, int(size), CV_8U, const_cast<uint8_t*>(data));
    return image([&] { return cv::imdecode(bytes, cv::IMREAD_COLOR); }, out);
}

const VideoModule kModule{kVideoModuleVersion, makeVideo, makeCamera, readImage, decodeImage};

}  // namespace

}  // namespace sv::platform

extern "C" __attribute__((visibility("default"))) const sv::platform::VideoModule* sv_video_module() {
    return &sv::platform::kModule;
}
