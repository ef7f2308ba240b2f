// Recordings written as people's recorders write them, at their own cadence, followed by the
// program's file source on a clock the test moves on (a writer's minutes cost the test
// seconds). The rule has two sides, both measured on every generated writer: a picture is shown
// for as long as the writer writes (the share of its seconds with a picture, after its first
// flush), and no frame stands for the present once a newer one could have been written (the
// oldest frame shown; none shown long after the writer stopped).
#include "platform/camera/FrameSource.h"
#include "platform/camera/VideoModule.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kFps = 15;
constexpr int kWidth = 128, kHeight = 64, kBits = 16;

// Frame n carries its number in 16 cells, 8 pixels wide each, light for a 1.
int numberOf(const cv::Mat& frame) {
    if (frame.cols != kWidth || frame.rows != kHeight) return -1;
    int n = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        const double m = cv::mean(frame(cv::Rect(bit * 8 + 2, 8, 4, kHeight - 16)))[1];
        if (m > 90 && m < 150) return -1;
        if (m >= 150) n |= 1 << bit;
    }
    return n;
}

// An encoder that hands each frame out as it is given (no frames held back), the codec's header
// apart for a container that carries it once (H.264 in FLV).
class Encoder {
public:
    Encoder(const char* name, bool header) {
        const AVCodec* codec = avcodec_find_encoder_by_name(name);
        c_ = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!c_) return;
        c_->width = kWidth;
        c_->height = kHeight;
        c_->pix_fmt = AV_PIX_FMT_YUV420P;
        c_->time_base = AVRational{1, kFps};
        c_->gop_size = 600;
        c_->max_b_frames = 0;
        c_->bit_rate = 400000;
        if (header) c_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = nullptr;
        if (std::strcmp(name, "libx264") == 0) {
            av_dict_set(&options, "tune", "zerolatency", 0);
            av_dict_set(&options, "preset", "ultrafast", 0);
        }
        ok_ = avcodec_open2(c_, codec, &options) >= 0;
        av_dict_free(&options);
        h264_ = std::strcmp(name, "libx264") == 0;
        frame_ = av_frame_alloc();
        frame_->width = kWidth;
        frame_->height = kHeight;
        frame_->format = AV_PIX_FMT_YUV420P;
        ok_ = ok_ && av_frame_get_buffer(frame_, 0) >= 0;
        packet_ = av_packet_alloc();
    }
    ~Encoder() {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&c_);
    }
    bool ok() const { return ok_; }
    std::vector<uint8_t> header() const {
        return c_ && c_->extradata ? std::vector<uint8_t>(c_->extradata, c_->extradata + c_->extradata_size)
                                   : std::vector<uint8_t>();
    }
    AVCodecID codec() const { return c_ ? c_->codec_id : AV_CODEC_ID_NONE; }
    // Frame n, a key frame or not, padded with bytes its decoder passes over up to `size` (its
    // bit rate; a near-still scene's frames are left as small as they come).
    std::vector<uint8_t> encode(int n, bool key, size_t size) {
        av_frame_make_writable(frame_);
        for (int plane = 0; plane < 3; ++plane)
            std::memset(frame_->data[plane], plane ? 128 : 30, size_t(frame_->linesize[plane]) * (plane ? kHeight / 2 : kHeight));
        for (int bit = 0; bit < kBits; ++bit)
            if (n >> bit & 1)
                for (int y = 0; y < kHeight; ++y) std::memset(frame_->data[0] + y * frame_->linesize[0] + bit * 8, 220, 8);
        frame_->pts = n;
        frame_->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        std::vector<uint8_t> out;
        if (avcodec_send_frame(c_, frame_) < 0) return out;
        while (avcodec_receive_packet(c_, packet_) == 0) {
            out.insert(out.end(), packet_->data, packet_->data + packet_->size);
            av_packet_unref(packet_);
        }
        if (out.size() + 8 < size) {
            const size_t more = size - out.size() - 6;
            // H.264's filler data, MPEG-4's stuffing.
            if (h264_) out.insert(out.end(), {0, 0, 0, 1, 12});
            out.insert(out.end(), more, h264_ ? 0xFF : 0);
            if (h264_) out.push_back(0x80);
        }
        return out;
    }

private:
    AVCodecContext* c_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    bool ok_ = false, h264_ = false;
};

// A muxer writing into the image of its file in memory, seekable as a file is (a muxer writes
// its sizes back into its head as it finishes).
class Muxer {
public:
    Muxer(const char* name, const char* movflags, const Encoder& encoder) {
        if (avformat_alloc_output_context2(&out_, nullptr, name, nullptr) < 0) return;
        AVStream* s = avformat_new_stream(out_, nullptr);
        s->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        s->codecpar->codec_id = encoder.codec();
        s->codecpar->width = kWidth;
        s->codecpar->height = kHeight;
        const std::vector<uint8_t> header = encoder.header();
        if (!header.empty()) {
            s->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(header.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            std::memcpy(s->codecpar->extradata, header.data(), header.size());
            s->codecpar->extradata_size = int(header.size());
        }
        s->time_base = AVRational{1, kFps};
        constexpr int kBuffer = 4096;
        out_->pb = avio_alloc_context(static_cast<unsigned char*>(av_malloc(kBuffer)), kBuffer, 1, this, nullptr,
                                      &Muxer::write, &Muxer::seek);
        AVDictionary* options = nullptr;
        if (movflags) av_dict_set(&options, "movflags", movflags, 0);
        fragments_ = movflags != nullptr;
        ok_ = avformat_write_header(out_, &options) >= 0;
        av_dict_free(&options);
        avio_flush(out_->pb);
    }
    ~Muxer() {
        if (!out_) return;
        if (out_->pb) {
            av_freep(&out_->pb->buffer);
            avio_context_free(&out_->pb);
        }
        avformat_free_context(out_);
    }
    bool ok() const { return ok_; }
    // Gives packet n; a fragmented MP4 puts a fragment out as its next key frame comes, any
    // other muxer each packet at once.
    void give(const std::vector<uint8_t>& data, int n, bool key) {
        AVPacket* p = av_packet_alloc();
        av_new_packet(p, int(data.size()));
        std::memcpy(p->data, data.data(), data.size());
        p->pts = p->dts = n;
        p->duration = 1;
        if (key) p->flags |= AV_PKT_FLAG_KEY;
        av_packet_rescale_ts(p, AVRational{1, kFps}, out_->streams[0]->time_base);
        av_write_frame(out_, p);
        av_packet_free(&p);
        if (!fragments_) av_write_frame(out_, nullptr);
        avio_flush(out_->pb);
    }
    void finish() {
        av_write_trailer(out_);
        avio_flush(out_->pb);
    }
    const std::vector<uint8_t>& image() const { return image_; }
    // The lowest byte written since it was last asked, and from then on.
    size_t takeLowest() {
        const size_t l = lowest_;
        lowest_ = SIZE_MAX;
        return l;
    }

private:
    static int write(void* o, uint8_t* b, int n) {
        auto& m = *static_cast<Muxer*>(o);
        if (m.at_ + size_t(n) > m.image_.size()) m.image_.resize(m.at_ + size_t(n));
        std::memcpy(m.image_.data() + m.at_, b, size_t(n));
        m.lowest_ = std::min(m.lowest_, m.at_);
        m.at_ += size_t(n);
        return n;
    }
    static int64_t seek(void* o, int64_t offset, int whence) {
        auto& m = *static_cast<Muxer*>(o);
        if (whence == AVSEEK_SIZE) return int64_t(m.image_.size());
        if (whence == SEEK_CUR) offset += int64_t(m.at_);
        if (whence == SEEK_END) offset += int64_t(m.image_.size());
        if (offset < 0) return -1;
        m.at_ = size_t(offset);
        return offset;
    }
    AVFormatContext* out_ = nullptr;
    std::vector<uint8_t> image_;
    size_t at_ = 0, lowest_ = SIZE_MAX;
    bool ok_ = false, fragments_ = false;
};

// The readers' steady time: real time and what the test skipped on top of it, one clock for
// each of the writers followed at once.
constexpr int kAtOnce = 4;
std::atomic<int64_t> gSkippedNs[kAtOnce];
template <int I>
std::chrono::steady_clock::time_point skippingClock() {
    return std::chrono::steady_clock::now() + std::chrono::nanoseconds(gSkippedNs[I].load());
}
constexpr sv::platform::FileSourceClock kClocks[kAtOnce] = {skippingClock<0>, skippingClock<1>, skippingClock<2>,
                                                            skippingClock<3>};

// The camera looks once a second of the writer's.
constexpr double kLook = 1;

struct Container {
    const char* name;
    const char* muxer;
    const char* encoder = "mpeg4";
    const char* movflags = nullptr;  // fragments at key frames
    bool header = false;
    bool midStream = false;  // read from anywhere: a copy truncated in place goes on readable
};

// One writer's life on the test's clock: the frames it gives at 15 a second, their bytes (its
// bit rate, lower in near-still stretches), and how its bytes reach the file: in 256 KiB steps as
// ffmpeg writes, or a fragment at a time; a truncation in place (logrotate's copytruncate), a
// restart over the same file (`-y`) or a rotation (renamed away, a new file in its place).
struct Life {
    const Container* container;
    double seconds;      // how long it writes
    size_t frameBytes;   // a frame's bytes at its usual bit rate
    size_t stillBytes;   // in a near-still stretch
    int keyEvery;
    std::vector<std::pair<double, double>> still;  // stretches: from, to
    enum class Event { none, truncate, restart, rotate } event = Event::none;
    double eventAt = 0;
    double openAt;       // when the camera is opened
    bool finishes;       // its trailer written at the end, or killed
};

// The file as the writer has it, and what of it a frame needs.
class Writer {
public:
    Writer(std::string path, const Life& life) : path_(std::move(path)), life_(life) { begin(); }
    bool ok() const { return muxer_ && muxer_->ok() && encoder_->ok(); }
    // Writes on up to time t.
    void to(double t) {
        while (ok() && !done_ && next_ / double(kFps) <= std::min(t, life_.seconds)) {
            const double at = next_ / double(kFps);
            if (life_.event != Life::Event::none && !evented_ && at >= life_.eventAt) event(at);
            const bool still = std::any_of(life_.still.begin(), life_.still.end(),
                                           [&](const auto& s) { return at >= s.first && at < s.second; });
            const bool key = sinceKey_ % life_.keyEvery == 0;
            ++sinceKey_;
            const std::vector<uint8_t> packet = encoder_->encode(next_, key, still ? life_.stillBytes : life_.frameBytes);
            const size_t before = muxer_->image().size();
            muxer_->give(packet, next_, key);
            given_.push_back({next_, key, before});
            pending_.push_back(given_.size() - 1);
            if (!life_.container->movflags) {
                out(given_.size() - 1);
            } else if (key && pending_.size() > 1) {
                // The fragment before it is out.
                for (size_t i = 0; i + 1 < pending_.size(); ++i) out(pending_[i]);
                pending_.erase(pending_.begin(), pending_.end() - 1);
            }
            ++next_;
            flush(at, false);
        }
        if (!done_ && t >= life_.seconds && ok()) {
            done_ = true;
            if (life_.finishes) {
                muxer_->finish();
                for (size_t i : pending_) out(i);
                pending_.clear();
                flush(life_.seconds, true);
            }
        }
    }
    // The newest frame that can be shown from the file as it is: whole in it, after a key frame
    // in it; -1 for none.
    int newestShowable() const {
        int newest = -1;
        bool keyed = false;
        for (const Given& g : given_) {
            if (g.file != file_ || g.through == SIZE_MAX || g.through > written_ || g.start < base_) continue;
            keyed = keyed || g.key;
            if (keyed) newest = g.n;
        }
        return newest;
    }
    double givenAt(int n) const { return n / double(kFps); }
    // Growths of the file: when.
    const std::vector<double>& grewAt() const { return grewAt_; }
    double lastStart() const { return startedAt_; }  // the current file's start (or truncation)
    bool done() const { return done_; }

private:
    struct Given {
        int n;
        bool key;
        size_t start, through = SIZE_MAX;
        int file = 0;
    };
    void begin() {
        encoder_ = std::make_unique<Encoder>(life_.container->encoder, life_.container->header);
        if (!encoder_->ok()) return;
        muxer_ = std::make_unique<Muxer>(life_.container->muxer, life_.container->movflags, *encoder_);
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        written_ = base_ = 0;
        sinceKey_ = 0;
        muxer_->takeLowest();
        flush(next_ / double(kFps), false);
    }
    void out(size_t i) {
        given_[i].through = muxer_->image().size();
        given_[i].file = file_;
    }
    void event(double at) {
        evented_ = true;
        startedAt_ = at;
        switch (life_.event) {
            case Life::Event::truncate:
                // The copy is taken and the file truncated; the writer goes on at its start.
                base_ = written_ = muxer_->image().size() / kStep * kStep;
                ::ftruncate(fd_, 0);
                break;
            case Life::Event::restart:
                ::close(fd_);
                ++file_;
                for (size_t i : pending_) given_[i].file = -1;
                pending_.clear();
                begin();
                break;
            case Life::Event::rotate:
                ::close(fd_);
                fs::rename(path_, path_ + ".1");
                ++file_;
                for (size_t i : pending_) given_[i].file = -1;
                pending_.clear();
                begin();
                break;
            case Life::Event::none:
                break;
        }
    }
    // What ffmpeg writes out: whole 256 KiB steps of what it has made (a fragmented MP4 a
    // fragment at a time), all of it as it finishes.
    void flush(double at, bool all) {
        const size_t made = muxer_->image().size();
        const size_t upto = all || life_.container->movflags ? made : made / kStep * kStep;
        const size_t lowest = std::min(muxer_->takeLowest(), written_);
        if (upto <= written_ && lowest >= written_) return;
        const size_t from = std::max(lowest, base_);
        const size_t to = std::max(upto, written_);
        if (to > from) {
            const ssize_t put = ::pwrite(fd_, muxer_->image().data() + from, to - from, off_t(from - base_));
            (void)put;
        }
        if (upto > written_) {
            grewAt_.push_back(at);
            lastWrite_ = at;
        }
        written_ = std::max(written_, upto);
    }

    static constexpr size_t kStep = 256 << 10;
    const std::string path_;
    const Life life_;
    std::unique_ptr<Encoder> encoder_;
    std::unique_ptr<Muxer> muxer_;
    int fd_ = -1;
    int next_ = 0, sinceKey_ = 0, file_ = 0;
    size_t written_ = 0, base_ = 0;
    std::vector<Given> given_;
    std::vector<size_t> pending_;
    std::vector<double> grewAt_;
    double lastWrite_ = 0, startedAt_ = 0;
    bool evented_ = false, done_ = false;

public:
    ~Writer() {
        if (fd_ >= 0) ::close(fd_);
    }
    double lastWrite() const { return lastWrite_; }
};

// A file's write time set as the test's clock has it: written `ago` seconds before.
void writtenAgo(const std::string& path, double ago) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {}};
    ::clock_gettime(CLOCK_REALTIME, &times[1]);
    const int64_t ns = int64_t(times[1].tv_sec) * 1000000000 + times[1].tv_nsec - int64_t(std::max(ago, 1.0) * 1e9);
    times[1].tv_sec = ns / 1000000000;
    times[1].tv_nsec = ns % 1000000000;
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// One generated writer followed from its open to two and a half minutes after it stopped.
struct Followed {
    std::string name, line, said;
    double share = 1, oldest = 0, longest = 0, stoppedShown = 0;  // oldest: while it wrote
    int older = 0, early = 0;
    bool ok = false;
};

Followed follow(int seed, const fs::path& dir, int slot) {
    static const Container containers[] = {
        {"Matroska", "matroska"},
        {"MPEG-TS", "mpegts", "mpeg4", nullptr, false, true},
        {"AVI", "avi"},
        {"fragmented MP4", "mp4", "mpeg4", "frag_keyframe+empty_moov"},
        {"FLV", "flv", "libx264", nullptr, true},
    };
    Followed f;
    std::mt19937 rng{uint32_t(seed)};
    const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    Life life{};
    life.container = &containers[rng() % std::size(containers)];
    f.name = life.container->name;
    const bool fragments = life.container->movflags != nullptr;
    life.seconds = uniform(100, 150);
    const double gap = uniform(2, 16);  // seconds between the writer's steps
    life.keyEvery = fragments ? int(gap * kFps) : int(uniform(1, 17) * kFps);
    // A fragment's bytes: a few kB to 8 MB; 256 KiB steps `gap` apart otherwise.
    life.frameBytes = fragments ? size_t(uniform(200, 55000)) : size_t((256 << 10) / (gap * kFps));
    // A near-still scene: its bit rate a half or a third, its steps that much further apart.
    life.stillBytes = fragments ? life.frameBytes : life.frameBytes / size_t(2 + rng() % 2);
    if (!fragments && rng() % 2) {
        const double from = uniform(20, life.seconds - 40);
        life.still.emplace_back(from, from + uniform(20, 35));
    }
    const int event = int(rng() % 4);
    if (event == 1 && life.container->midStream) life.event = Life::Event::truncate;
    if (event == 2) life.event = Life::Event::restart;
    if (event == 3) life.event = Life::Event::rotate;
    life.eventAt = uniform(40, life.seconds - 30);
    life.openAt = uniform(0, 40);
    life.finishes = rng() % 2;
    const std::string path = (dir / ("rec-" + std::to_string(seed))).string();

    Writer writer(path, life);
    if (!writer.ok()) return f;
    f.ok = true;
    // A second of the writer's at every step: what a second holds is looked at once.
    constexpr double kStep = kLook;
    double t = 0;
    const auto step = [&] {
        t += kStep;
        gSkippedNs[slot] += int64_t(kStep * 1e9);
        writer.to(t);
    };
    while (t < life.openAt) step();
    writtenAgo(path, t - writer.lastWrite());
    std::unique_ptr<sv::platform::FrameSource> source = sv::platform::makeFileSource(path, 1000, kClocks[slot]);
    bool open = source->open();
    std::set<int> withPicture, counted;
    int shown = -1, endings = 0;
    double showableSince = -1, headAt = writer.lastStart();
    cv::Mat frame;
    while (t < life.seconds + 150) {
        step();
        // The file first holds a frame (after the open, or a new head): counted a few seconds on.
        if (writer.lastStart() != headAt) {
            headAt = writer.lastStart();
            showableSince = -1;
        }
        const int showable = writer.newestShowable();
        if (showable >= 0 && showableSince < 0) showableSince = t;
        if (showableSince >= 0 && t >= showableSince + 3 && t < life.seconds) counted.insert(int(t));
        // One that ended is looked at again a second later, as the capture does.
        if (!open) {
            source->close();
            if (!(open = source->open())) continue;
        }
        if (!source->grab()) {
            ++endings;
            f.said = source->describe();
            open = false;
            continue;
        }
        if (!source->retrieve(frame)) continue;
        const int n = numberOf(frame);
        if (n < 0) continue;
        withPicture.insert(int(t));
        if (n < shown) ++f.older;
        if (n > showable && showable >= 0 && life.event == Life::Event::none) ++f.early;
        shown = std::max(shown, n);
        if (t < life.seconds) f.oldest = std::max(f.oldest, t - writer.givenAt(n));
        if (t > life.seconds) f.stoppedShown = std::max(f.stoppedShown, t - writer.lastWrite());
    }
    int seen = 0;
    for (int s : counted) seen += withPicture.count(s) ? 1 : 0;
    f.share = counted.empty() ? 1 : double(seen) / double(counted.size());
    for (size_t i = 1; i < writer.grewAt().size(); ++i)
        f.longest = std::max(f.longest, writer.grewAt()[i] - writer.grewAt()[i - 1]);
    static const char* const events[] = {"", ", truncated in place", ", started again over its file", ", rotated"};
    std::ostringstream line;
    line << "seed " << seed << ": " << f.name << ", steps " << int(gap * 10) / 10.0 << " s apart"
         << (life.still.empty() ? "" : ", a near-still stretch") << events[int(life.event)] << ", opened at "
         << int(life.openAt) << " s, " << (life.finishes ? "finished" : "killed") << ": a picture in "
         << int(f.share * 100 + 0.5) << " % of " << counted.size() << " s, the oldest frame shown while it wrote " << f.oldest
         << " s old (longest step " << f.longest << " s), its last frame shown " << f.stoppedShown
         << " s after its last write, " << endings << " endings" << (f.said.empty() ? "" : ": " + f.said);
    f.line = line.str();
    fs::remove(path);
    fs::remove(path + ".1");
    return f;
}

}  // namespace

// Generated writers at the cadences real ones write at: ffmpeg's 256 KiB steps seconds apart (a
// low bit rate's 2 to 16 s), near-still stretches where its bit rate drops (steps two or three
// times as far apart), a fragmented MP4 a fragment per key frame (2 to 16 s, a few kB to 8 MB,
// opened before its first fragment is out), a copy truncated in place, a writer started again
// over its own file, a file rotated away with a new one in its place; finished or killed; the
// camera opened at any point of it, and opened again a second after it ended, as the capture
// does. For each: the share of the seconds with a picture while the writer writes (after the
// file first holds a frame, and a few seconds after each new head), the oldest frame shown, and,
// once it stopped for good, how long its last frame was still shown. Four are followed at once.
// SV_CADENCE_SEED replays one seed, SV_CADENCE_SEEDS runs more.
TEST(FileSource, generatedWritersAtRealCadencesShowAPictureWhileTheyWrite) {
    const fs::path dir = fs::temp_directory_path() / ("sv_cadence_test_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const char* one = std::getenv("SV_CADENCE_SEED");
    const char* many = std::getenv("SV_CADENCE_SEEDS");
    const int first = one ? std::atoi(one) : 1, seeds = one ? 1 : many ? std::atoi(many) : 12;
    std::vector<Followed> followed{size_t(seeds)};
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int slot = 0; slot < kAtOnce; ++slot)
        workers.emplace_back([&, slot] {
            for (int i; (i = next++) < seeds;) followed[size_t(i)] = follow(first + i, dir, slot);
        });
    for (std::thread& w : workers) w.join();
    double worst = 1, oldest = 0, longestHeld = 0;
    int below = 0;
    for (int i = 0; i < seeds; ++i) {
        const Followed& f = followed[size_t(i)];
        const int seed = first + i;
        SCOPED_TRACE("seed " + std::to_string(seed) + " (SV_CADENCE_SEED=" + std::to_string(seed) + ")");
        ASSERT_TRUE(f.ok) << "no writer";
        std::cout << f.line << "\n";
        worst = std::min(worst, f.share);
        oldest = std::max(oldest, f.oldest);
        longestHeld = std::max(longestHeld, f.stoppedShown);
        below += f.share < 0.9 ? 1 : 0;
        EXPECT_GE(f.share, 0.9) << f.name << ": " << f.said;
        EXPECT_EQ(f.older, 0) << f.name << ": a frame older than one shown before";
        EXPECT_EQ(f.early, 0) << f.name << ": a frame shown before it was written whole";
        // Never older than the writer's own steps allow: its newest frame held while its next
        // step is due (one and a half times its longest and 2 s, 5 s to two minutes; a step is
        // seen up to a look late), and no longer once it stopped.
        const double held = std::clamp(1.5 * (f.longest + kLook) + 2, 5.0, 120.0) + 2 * kLook;
        EXPECT_LE(f.oldest, held) << f.name;
        EXPECT_LE(f.stoppedShown, held) << f.name << ": its last frame stood for the present too long";
    }
    std::cout << below << " of " << seeds << " writers below 90 %, the worst " << int(worst * 100 + 0.5)
              << " %, the oldest frame shown while written " << oldest << " s old, the last frame shown up to "
              << longestHeld << " s after the writer stopped\n";
    fs::remove_all(dir);
}
