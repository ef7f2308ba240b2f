#include "platform/camera/FrameSource.h"

#include "platform/camera/CameraSource.h"
#include "platform/camera/DecoderProcess.h"
#include "platform/camera/Jpeg.h"
#include "platform/camera/Pacer.h"
#include "platform/camera/Refusal.h"
#include "platform/files/RegularFile.h"
#include "platform/camera/StillHeader.h"
#include "platform/camera/VideoModule.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <QDebug>

namespace fs = std::filesystem;

namespace sv::platform {

namespace {

// Whether a path names a node under /dev, spelled as it may be ("/dev/../home/…" does not).
bool underDev(const std::string& path) {
    return fs::path(path).lexically_normal().string().rfind("/dev/", 0) == 0;
}

bool canCapture(const std::string& node) {
    const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return true;  // can't ask: let the open decide later
    v4l2_capability cap{};
    bool ok = ::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
    if (ok) {
        const uint32_t caps =
            (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        ok = (caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
    }
    ::close(fd);
    return ok;
}

std::string lowerExtension(const fs::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    return ext;
}

// Whether a JPEG carries Exif data (which may ask for the picture to be turned): the
// segments before the image data are searched for it.
bool hasExif(const std::vector<uint8_t>& b) {
    size_t i = 2;
    while (i + 4 <= b.size() && b[i] == 0xFF) {
        const uint8_t marker = b[i + 1];
        if (marker == 0xDA || marker == 0xD9) return false;  // image data or end: none
        const size_t length = size_t(b[i + 2]) << 8 | b[i + 3];
        if (length < 2) return false;
        if (marker == 0xE1 && i + 10 <= b.size() && std::equal(b.begin() + long(i) + 4, b.begin() + long(i) + 10,
                                                               "Exif\0\0"))
            return true;
        i += 2 + length;
    }
    return false;
}

struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

// A regular file opened to read (RegularFile.h); none otherwise, `why` saying why.
File openRegular(const std::string& path, std::string* why = nullptr) {
    const int fd = openRegularFile(path, why);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) ::close(fd);
    return File(f);
}

// How much of a still is looked at before any reader sees it: every header read here, unless
// a TIFF's directory or a JPEG's frame header lies past it (after a megabyte of metadata);
// those are sized by the readers themselves, under the same cap.
constexpr size_t kHeadBytes = size_t(1) << 20;

// Said of a stream's playlist or segments (HLS, DASH) given as the camera.
constexpr const char* kSegmentsNotRead =
    "a stream's playlist and segments (.m3u8, .ts, .m4s) are not read as a camera: give one "
    "recording (a .ts, .mp4 or .mkv file) instead";

// The first bytes of a regular file, its size on disk looked at first: a file may be far
// longer than anything in it (a sparse one takes next to no room on disk).
std::vector<uint8_t> head(std::FILE* f, size_t most) {
    struct stat st {};
    if (::fstat(::fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    std::vector<uint8_t> bytes(size_t(std::min<uint64_t>(uint64_t(st.st_size), most)));
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    return bytes;
}

std::string refusal(const std::string& path, const StillHeader& header) {
    return path + ": refused, " + header.refusal();
}

std::string refusal(const std::string& path, cv::Size declared) {
    StillHeader h;
    h.width = declared.width;
    h.height = declared.height;
    return refusal(path, h);
}

// How much of a TIFF is read where its first directory lies past the first bytes: the
// directory and the values it points to, which writers put next to it.
constexpr size_t kDirectoryBytes = size_t(64) << 10;

// The still's header as its decoder will read it, wherever it lies: a TIFF's directory is read
// where it lies, a JPEG's header (past a megabyte of metadata) by reading up to it.
StillHeader stillHeader(std::FILE* f, const std::vector<uint8_t>& bytes) {
    struct stat st {};
    const uint64_t fileSize = ::fstat(::fileno(f), &st) == 0 ? uint64_t(st.st_size) : 0;
    StillHeader header = readStillHeader(bytes.data(), bytes.size(), fileSize);
    if (header.width > 0) return header;
    if (const uint64_t at = tiffDirectoryPast(bytes.data(), bytes.size()); at > 0 && at < fileSize) {
        std::vector<uint8_t> more(size_t(std::min<uint64_t>(kDirectoryBytes, fileSize - at)));
        const ssize_t got = ::pread(::fileno(f), more.data(), more.size(), off_t(at));
        more.resize(got > 0 ? size_t(got) : 0);
        return readStillHeader(bytes.data(), bytes.size(), fileSize, more.data(), more.size(), at);
    }
    if (header.format == StillFormat::jpeg && std::fseek(f, 0, SEEK_SET) == 0) {
        const JpegLayout l = jpegLayout(f);
        header.width = l.size.width;
        header.height = l.size.height;
        header.channels = l.components;
        header.sampleBits = l.size.empty() ? 0 : 8;
        header.heldBytes = l.coefficientBytes;
    }
    return header;
}

std::string manyScans(const std::string& path) {
    return path + ": unreadable, a JPEG of more than " + std::to_string(kMaxJpegScans) + " scans";
}

// What became of a still.
enum class Still {
    read,
    refused,     // no regular file, one that cannot be read, too large to decode, of unknown
                 // size, or a JPEG of more than kMaxJpegScans scans; `refused` says so
    unreadable,  // no reader takes it
    cut,         // its picture ends before it should (a file still being written, or cut short)
    denied,      // it may not be opened (EACCES); `refused` says so. In a decoder, a still's path
                 // that names another file than the one its lock holds: a link pointed elsewhere
};

// Whether a file is of a format that says where it ends (a JPEG its end marker, a PNG its end
// chunk), told by its first bytes: a picture of one is judged whole by what it holds, whenever
// it was written.
bool tellsItsEnd(const std::string& path) {
    const int fd = openRegularFile(path);
    if (fd < 0) return false;
    uint8_t b[8] = {};
    const ssize_t n = ::pread(fd, b, sizeof b, 0);
    ::close(fd);
    const bool jpeg = n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
    static const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const bool png = n == 8 && std::equal(b, b + 8, signature);
    return jpeg || png;
}

// Whether a PNG's chunks run on to its end chunk within the file (walked by their lengths, from
// the signature, reading only their headers): a file may go on past it, but one that ends before
// it is cut short. Past kMostChunks the walk stops, and the decoder's own word decides.
bool pngEnds(std::FILE* f) {
    struct stat st {};
    if (::fstat(::fileno(f), &st) != 0) return false;
    constexpr int kMostChunks = 1 << 16;
    uint64_t at = 8;
    for (int chunks = 0; chunks < kMostChunks; ++chunks) {
        uint8_t h[8];
        if (at + 12 > uint64_t(st.st_size) || ::pread(::fileno(f), h, 8, off_t(at)) != 8) return false;
        const uint64_t length = uint64_t(h[0]) << 24 | uint64_t(h[1]) << 16 | uint64_t(h[2]) << 8 | h[3];
        at += 12 + length;  // its header, data and CRC
        if (std::equal(h + 4, h + 8, "IEND")) return at <= uint64_t(st.st_size);
    }
    return true;
}

// A photo as BGR, its format told by its content: JPEG through libjpeg, other formats (and
// photos with Exif, whose orientation OpenCV's reader applies) through the video module. No
// more of the file is read than the picture takes. A picture whose header declares more than
// kMaxJpegPixels, or more than kMaxDecodeBytes to decode, is read by neither, nor one of a
// format whose decoder holds more than rows of it when its size cannot be read; where its
// decoder reads the size otherwise than the header reader, the decoder's own limit refuses it
// (the video module sets OpenCV's to the same cap). A JPEG of more than kMaxJpegScans scans
// is read by neither: ours stops at the limit, and for OpenCV's the scans are counted first.
// `image` is left as it was unless the picture is read.
Still readImage(const std::string& path, cv::Mat& image, std::string& refused) {
    const File file = openRegular(path, &refused);
    if (!file) return errno == EACCES ? Still::denied : Still::refused;
    const std::vector<uint8_t> bytes = head(file.get(), kHeadBytes);
    const StillHeader header = stillHeader(file.get(), bytes);
    // Only formats whose decoding is bounded here are read: a file in none of them goes to no
    // reader, and DICOM's decoder has a JPEG decoder of its own with no limit on scans.
    if (header.format == StillFormat::unknown) {
        static const char playlist[] = "#EXTM3U";
        if (bytes.size() >= 7 && std::equal(playlist, playlist + 7, bytes.begin())) {
            refused = path + ": " + kSegmentsNotRead;
            return Still::refused;
        }
        return Still::unreadable;
    }
    if (header.tooLarge() || header.unsized()) {
        refused = refusal(path, header);
        return Still::refused;
    }
    if (header.format == StillFormat::dicom) {
        refused = path + ": refused, a DICOM image: its decoder reads JPEG with no limit on scans";
        return Still::refused;
    }
    if (header.format == StillFormat::png && !pngEnds(file.get())) return Still::cut;
    if (header.format == StillFormat::jpeg && !hasExif(bytes) &&
        std::fseek(file.get(), 0, SEEK_SET) == 0) {
        cv::Size declared;
        const JpegRead r = readJpegFile(file.get(), image, &declared);
        if (r == JpegRead::decoded) return Still::read;
        if (r == JpegRead::cutShort) return Still::cut;
        if (r == JpegRead::tooLarge) {
            refused = refusal(path, declared);
            return Still::refused;
        }
        if (r == JpegRead::manyScans) {
            refused = manyScans(path);
            return Still::refused;
        }
    }
    // OpenCV's JPEG reader has no limit on scans: they are counted in memory first, and it is
    // handed those very bytes (the file may be rewritten between two reads of it).
    std::vector<uint8_t> picture;
    if (header.format == StillFormat::jpeg) {
        if (std::fseek(file.get(), 0, SEEK_SET) != 0) return Still::unreadable;
        bool whole = false;
        if (!readJpegBytes(file.get(), kMaxJpegFileBytes, picture, &whole)) {
            refused = path + ": refused, a JPEG longer than " +
                      std::to_string(kMaxJpegFileBytes >> 20) + " MB";
            return Still::refused;
        }
        if (!whole) return Still::cut;
        if (!jpegScansWithinLimit(picture.data(), picture.size())) {
            refused = manyScans(path);
            return Still::refused;
        }
    }
    const VideoModule* m = videoModule();
    if (!m) return Still::unreadable;
    // The file looked at, whatever has taken its name since.
    const ImageRead read = picture.empty()
                               ? m->readImage(descriptorPath(::fileno(file.get())).c_str(), &image)
                               : m->decodeImage(picture.data(), picture.size(), &image);
    switch (read) {
        case ImageRead::read:
            return Still::read;
        case ImageRead::tooLarge:
            refused = refusal(path, cv::Size());
            return Still::refused;
        case ImageRead::unreadable:
            break;
    }
    return Still::unreadable;
}

constexpr const char* kPictureNames[] = {".png", ".jpg", ".jpeg", ".bmp", ".webp",
                                         ".tif", ".tiff", ".ppm", ".pgm"};

bool isImageFile(const fs::path& p) {
    const std::string ext = lowerExtension(p);
    for (const char* e : kPictureNames)
        if (ext == e) return true;
    return false;
}

// What is said of a folder with no pictures to play yet; `segments` when it holds a stream's
// segments or playlists instead.
std::string noPictures(const std::string& folder, bool segments = false) {
    std::string names;
    for (const char* e : kPictureNames) names += std::string(names.empty() ? "" : " ") + e;
    return folder + ": no pictures in the folder yet (" + names + ")" +
           (segments ? std::string("; ") + kSegmentsNotRead : std::string());
}

// A stream's segments (.ts, .m4s) and playlists (.m3u8, .m3u): a player's, never read as a camera.
bool isSegmentFile(const fs::path& p) {
    const std::string ext = lowerExtension(p);
    return ext == ".ts" || ext == ".m4s" || ext == ".m3u8" || ext == ".m3u";
}

// Whether a JPEG file goes on past its picture's end marker with another picture of its size: a
// motion JPEG stream (a camera's frames, all of one size, written one after another), a
// recording. A picture that says it is one of several (a multi-picture file's index, its previews
// or depth maps after it) is a still, and so is one followed by a picture of another size (a
// preview appended without an index) or by anything else.
bool jpegStream(std::FILE* f) {
    std::vector<uint8_t> first;
    bool whole = false;
    if (std::fseek(f, 0, SEEK_SET) != 0 || !readJpegBytes(f, kMaxJpegFileBytes, first, &whole) || !whole)
        return false;
    static const uint8_t multi[] = {'M', 'P', 'F', 0};
    if (std::search(first.begin(), first.end(), multi, multi + 4) != first.end()) return false;
    std::vector<uint8_t> next(size_t(64) << 10);
    const ssize_t got = ::pread(::fileno(f), next.data(), next.size(), off_t(first.size()));
    if (got < 3 || next[0] != 0xFF || next[1] != 0xD8 || next[2] != 0xFF) return false;
    const StillHeader a = readStillHeader(first.data(), first.size(), first.size());
    const StillHeader b = readStillHeader(next.data(), size_t(got), uint64_t(got));
    return a.width > 0 && a.width == b.width && a.height == b.height;
}

// A recording is told by its content (its container, or JPEG pictures one after another),
// whatever its name; any other file is a still, read only by the image readers.
bool isRecordingFile(const std::string& path) {
    const File file = openRegular(path);
    if (!file) return false;
    const std::vector<uint8_t> bytes = head(file.get(), 512);
    if (isRecording(bytes.data(), bytes.size())) return true;
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF && jpegStream(file.get());
}

void sayInLog(const char* line) { qWarning().noquote() << QString::fromUtf8(line); }

// How long a file must have stood unwritten before it is read: a writer may be part-way through
// it (a PPM, a JPEG or a recording written in place while it is read), and what a reader makes
// of a picture cut short is part grey, not refused.
constexpr double kSettleSeconds = 0.5;
// A picture refused, or one still being written, whose file keeps changing is read again at
// most this often: each read of one may cost seconds (its hundred scans, say).
constexpr std::chrono::seconds kRetry{60};
// A folder source given no notes of its folder makes its own (outside a decoder, which may not).
constexpr int kOwnNotes = -2;

// Times a folder is listed again in one frame while its listing keeps changing under the reads
// (a snapshot tool adding, removing and renaming pictures): past them, no frame this time.
constexpr int kListingsAFrame = 3;
// A folder's play that comes round to its first picture lists it again at most this often.
constexpr std::chrono::seconds kListEvery{1};

std::chrono::steady_clock::time_point steadyNow() { return std::chrono::steady_clock::now(); }

// A file as it is now: its identity, and whether it was written within kSettleSeconds by the
// wall clock (either way: a clock set back since counts too). Its write time, not its change
// time: a finished picture renamed into place has a new change time, not a new write time.
struct Look {
    FileState state;
    bool beingWritten = false;
    bool empty = false;  // a regular file with nothing in it yet
};
std::optional<Look> lookAt(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const double age = double(now.tv_sec - st.st_mtim.tv_sec) + double(now.tv_nsec - st.st_mtim.tv_nsec) / 1e9;
    // Only a regular file is written into; anything else is refused as it is.
    return Look{FileState{st.st_dev, st.st_ino, st.st_size, st.st_ctim},
                S_ISREG(st.st_mode) && age < kSettleSeconds && age > -kSettleSeconds,
                S_ISREG(st.st_mode) && st.st_size == 0};
}

// Whether `file` is a link whose target lies outside `folder`. Nothing but links and the
// working folder's are read: no other call than a locked decoder makes.
bool linksOutside(const std::string& file, const std::string& folder) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    const auto absolute = [](const std::string& p) -> std::string {
        if (!p.empty() && p[0] == '/') return p;
        char cwd[PATH_MAX];
        const ssize_t n = ::readlink("/proc/self/cwd", cwd, sizeof cwd);
        return n > 0 && size_t(n) < sizeof cwd ? std::string(cwd, size_t(n)) + "/" + p : std::string();
    };
    const std::string f = absolute(file), d = absolute(folder);
    char target[PATH_MAX], root[PATH_MAX];
    if (f.empty() || d.empty() || !::realpath(f.c_str(), target) || !::realpath(d.c_str(), root))
        return false;
    const std::string t(target), r(root);
    return t.compare(0, r.size(), r) != 0 || (t.size() > r.size() && t[r.size()] != '/' && r != "/");
}

// A still photo or a folder of images, replayed at the frame rate. A still is read once and
// handed on as that very picture (the same pixels, never copied) for as long as its file stays
// as it is; changed, it is read again once it has stood unwritten for kSettleSeconds (the last
// picture handed on meanwhile). A picture written since it was last looked at is read only
// once it has stood unwritten that long, and any is kept only when its file stayed the same
// file through the read: none is handed on cut short. A picture that cannot be read is remembered as the file it was: one no reader takes
// while it is still changing is not called unreadable, and is read again once it has stood
// still; one refused is read again only once it has changed, and at most once every kRetry.
// A folder is listed as it opens, again at most once a second, when a listed picture has gone
// and when none listed can be read: one that gains pictures shows its newest from then on, one
// that stays as it is is played in name order and looped. It ends only when a listing that
// stands holds no picture that can be read nor one being written, and that ending passes
// (SourceEnding::Why::emptied) when it held pictures before; a still refused, or a folder whose
// pictures none can be read, ends as `refused`: read again once it has changed.
class ImageSource final : public SteppedSource {
public:
    using SteppedSource::read;  // a frame; read(file, image) below reads one picture
    ImageSource(std::string path, double fps, FileSourceClock now, int notes)
        : path_(std::move(path)), pacer_(fps), now_(now ? now : steadyNow), notes_(notes), ownNotes_(notes == kOwnNotes) {}
    ~ImageSource() override {
        if (notes_ >= 0) ::close(notes_);
    }
    bool open() override {
        std::error_code ec;
        folder_ = fs::is_directory(path_, ec);
        // A folder is followed by the kernel's notes of what changes in it (a decoder, which may
        // make none, is given them): it is not listed again every second.
        if (folder_ && notes_ == kOwnNotes) notes_ = watchFolder(path_);
        files_.clear();
        list();
        broken_ = false;
        if (files_.empty()) {
            // A folder a snapshot tool fills later: it is opened again while pictures are wanted.
            refusal_.note(noPictures(path_, segments_));
            // One emptied since it held pictures keeps saying so.
        if (folder_ && !ending_) ending_ = {SourceEnding::Why::noPictures, path_, 0};
            return false;
        }
        hadPictures_ = true;
        ending_ = {};
        if (files_.size() > 1) return true;
        // A still refused before is read again only as due (said then, or as it was first).
        const std::string& still = files_[0];
        Read r = Read::refused;
        if (due(still, FileState::of(still)))
            r = readStill(still);
        else if (failed_.at(still).pending)
            r = Read::pending;
        // One written just now is given the moment a writer takes to finish it.
        for (int i = 0; i < 2 && r == Read::pending; ++i) {
            std::this_thread::sleep_for(std::chrono::duration<double>(kSettleSeconds));
            if (due(still, FileState::of(still))) r = readStill(still);
        }
        // A folder's one picture gone is no refusal: the folder is listed again as it is read.
        // One refused is the file as it is now: read again once it has changed.
        if (r == Read::refused) ending_ = {SourceEnding::Why::refused, path_, 0};
        return r != Read::refused;
    }
    bool grab() override {
        if (files_.empty() && !folder_) return false;
        if (broken_) return false;
        pacer_.wait();
        current_ = files_.empty() ? 0 : next_++ % files_.size();
        return true;
    }
    bool retrieve(cv::Mat& frame) override {
        if (broken_) return false;
        // A folder is listed again at most once a second: pictures added since are played too,
        // and one that gets pictures shows its newest.
        if (folder_ && notes_ >= 0) {
            takeNotes();
        } else if (folder_ && now_() - listedAt_ >= kListEvery) {
            // A folder made again after its watch went with the one before: watched anew.
            if (ownNotes_ && notes_ < 0) notes_ = watchFolder(path_);
            list();
        }
        for (int listings = 0;; ++listings) {
            const Pass pass = files_.size() == 1 ? stillPass(frame) : folderPass(frame);
            if (pass == Pass::read) return true;
            if (!folder_) {
                if (pass != Pass::waiting) {
                    broken_ = true;
                    ending_ = {SourceEnding::Why::refused, path_, 0};
                }
                return false;
            }
            // A listed picture gone, or none that reads: the folder as it is now.
            if (pass == Pass::waiting) return false;
            const bool changed = list();
            if (changed && listings < kListingsAFrame) continue;
            // Still changing under the reads: no frame this time, and none looked for.
            if (changed || pass == Pass::gone) return false;
            break;
        }
        // The listing stands, and no picture in it can be read nor is being written.
        if (!saidNone_) {
            // Said whatever was said of its pictures before.
            saidNone_ = true;
            refusal_.clear();
            refusal_.note(path_ + ": no picture in it can be read");
        }
        ending_ = {hadPictures_ && listChanged_ ? SourceEnding::Why::emptied : SourceEnding::Why::refused,
                   path_, 0};
        broken_ = true;
        return false;
    }
    void close() override {
        still_.release();
        files_.clear();
        broken_ = false;
        next_ = current_ = 0;
    }
    std::string describe() const override { return refusal_.describe("images " + path_); }
    SourceEnding ending() const override { return ending_; }

private:
    enum class Read { read, pending, refused, gone };
    // What one frame's look through the pictures found.
    enum class Pass {
        read,
        waiting,  // none read, one at least still being written (or refused and not due)
        gone,     // none read, one at least no longer there
        none,     // none read, none being written, none gone
    };

    // A picture not read, as its file was when it was last tried.
    struct Failed {
        std::optional<FileState> state;
        std::chrono::steady_clock::time_point at;
        bool pending = false;  // no reader took it while it was still changing: not said
        bool cut = false;      // its picture ended before it should: read again once it grew
        bool said = false;     // and it stood so: said
    };

    // Lists the folder's pictures (a still: its one file). Whether the listing changed.
    bool list() {
        std::vector<std::string> files;
        if (folder_) {
            std::error_code ec;
            segments_ = false;
            for (const auto& e : fs::directory_iterator(path_, ec)) {
                if (!isImageFile(e.path())) {
                    segments_ = segments_ || isSegmentFile(e.path());
                    continue;
                }
                const std::string name = e.path().string();
                std::error_code typeEc;
                if (e.is_regular_file(typeEc)) {
                    files.push_back(name);
                } else if (const std::string kind = specialFileKind(name); !kind.empty()) {
                    refusal_.note(notRegularFile(name, kind));
                }
            }
            std::sort(files.begin(), files.end());
        } else {
            // A still; one that is no regular file, or cannot be read, says why as it is read.
            files.push_back(path_);
        }
        listedAt_ = now_();
        const bool changed = files != files_;
        if (changed && !files_.empty()) listChanged_ = true;
        // Pictures put in since it was last listed: a folder another program keeps writing.
        if (changed && !files_.empty() && !std::includes(files_.begin(), files_.end(), files.begin(), files.end()))
            live_ = true;
        // Where the play is stays with its picture, as far as it is still listed.
        if (changed && !files_.empty() && !files.empty()) {
            const std::string at = files_[current_ % files_.size()];
            current_ = size_t(std::lower_bound(files.begin(), files.end(), at) - files.begin());
            next_ = current_ + 1;
        }
        files_ = std::move(files);
        // What is remembered of pictures no longer there goes.
        for (auto it = failed_.begin(); it != failed_.end();)
            it = std::binary_search(files_.begin(), files_.end(), it->first) ? std::next(it) : failed_.erase(it);
        for (auto it = seen_.begin(); it != seen_.end();)
            it = std::binary_search(files_.begin(), files_.end(), it->first) ? std::next(it) : seen_.erase(it);
        if (live_) byAge();
        return changed;
    }

    // What the kernel noted of the folder since: pictures put in or written (the newest now),
    // taken away or renamed, each changing the listing where it stands; a folder whose notes
    // overflowed, or that went, is listed again.
    void takeNotes() {
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t got = ::read(notes_, buffer, sizeof buffer);
            if (got <= 0) return;
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + e->len);
                if (e->mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                    // The folder went (removed, or renamed away with the watch on it): a watch of
                    // its own is made again on what the path names now, or once it names a
                    // folder again (listed once a second meanwhile). A decoder, which may make
                    // none, is replaced by the program once the path names another folder.
                    if (ownNotes_ && (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))) {
                        ::close(notes_);
                        notes_ = watchFolder(path_);
                        list();
                        return;
                    }
                    list();
                    continue;
                }
                if (!e->len || !isImageFile(e->name)) continue;
                const std::string file = (fs::path(path_) / e->name).string();
                if (e->mask & (IN_DELETE | IN_MOVED_FROM))
                    takenAway(file);
                else
                    putIn(file);
            }
        }
    }

    void putIn(const std::string& file) {
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) {
            // Said as a listing says it.
            if (const std::string kind = specialFileKind(file); !kind.empty()) refusal_.note(notRegularFile(file, kind));
            return;
        }
        const auto at = std::lower_bound(files_.begin(), files_.end(), file);
        if (at == files_.end() || *at != file) {
            // Pictures put in after it was first listed: a folder another program keeps writing.
            if (!files_.empty()) {
                listChanged_ = true;
                if (!live_) {
                    live_ = true;
                    byAge();
                }
            }
            const size_t i = size_t(at - files_.begin());
            files_.insert(at, file);
            if (!files_.empty() && current_ >= i && files_.size() > 1) ++current_, ++next_;
        }
        if (!live_) return;
        std::erase(newestFirst_, file);
        newestFirst_.insert(newestFirst_.begin(), file);
    }

    void takenAway(const std::string& file) {
        const auto at = std::lower_bound(files_.begin(), files_.end(), file);
        if (at == files_.end() || *at != file) return;
        const size_t i = size_t(at - files_.begin());
        files_.erase(at);
        listChanged_ = true;
        if (current_ > i) --current_, --next_;
        failed_.erase(file);
        seen_.erase(file);
        std::erase(newestFirst_, file);
    }

    // A live folder's pictures, newest first by their write time (then by name).
    void byAge() {
        std::vector<std::pair<struct timespec, size_t>> ages;
        ages.reserve(files_.size());
        for (size_t i = 0; i < files_.size(); ++i) {
            struct stat st {};
            ages.push_back({::stat(files_[i].c_str(), &st) == 0 ? st.st_mtim : timespec{}, i});
        }
        std::sort(ages.begin(), ages.end(), [](const auto& a, const auto& b) {
            if (a.first.tv_sec != b.first.tv_sec) return a.first.tv_sec > b.first.tv_sec;
            if (a.first.tv_nsec != b.first.tv_nsec) return a.first.tv_nsec > b.first.tv_nsec;
            return a.second > b.second;
        });
        newestFirst_.clear();
        for (const auto& a : ages) newestFirst_.push_back(files_[a.second]);
    }

    // The still (or a folder's one picture) as it was read while its file is as it was; changed,
    // it is read again once written (the last picture handed out meanwhile, and let go before
    // the read: two at once are more than may be held).
    Pass stillPass(cv::Mat& frame) {
        const std::string& file = files_[0];
        const std::optional<Look> look = lookAt(file);
        // Written in place just now, the picture before is handed out meanwhile; another file
        // put in its place (a rename) is read at once.
        const bool inPlace = look && look->state.device == stillState_.device &&
                             look->state.inode == stillState_.inode;
        if (!still_.empty() && look && (look->state == stillState_ || (look->beingWritten && inPlace))) {
            frame = still_;
            return Pass::read;
        }
        frame.release();
        still_.release();
        if (!look && folder_) return Pass::gone;
        if (!due(file, FileState::of(file))) return failed_.at(file).pending ? Pass::waiting : Pass::none;
        switch (readStill(file)) {
            case Read::read:
                frame = still_;
                return Pass::read;
            case Read::pending:
                return Pass::waiting;
            case Read::gone:
                return Pass::gone;
            case Read::refused:
                break;
        }
        return Pass::none;
    }

    // The pictures from the one due, the first that reads handed out. A picture that cannot be
    // read is skipped.
    Pass folderPass(cv::Mat& frame) {
        bool waiting = false, gone = false;
        // A live folder tries its newest first, then the ones before it: never back to its
        // oldest as a play would.
        const bool live = live_ && newestFirst_.size() == files_.size();
        for (size_t tries = 0; tries < files_.size(); ++tries) {
            const std::string file = live ? newestFirst_[tries] : files_[(current_ + tries) % files_.size()];
            const std::optional<FileState> state = FileState::of(file);
            if (!state) {
                gone = true;
                continue;
            }
            if (!due(file, state)) {
                waiting = waiting || failed_.at(file).pending;
                continue;
            }
            const Read r = read(file, frame);
            if (r == Read::read) {
                next_ = current_ + tries + 1;
                saidNone_ = false;
                // One gone on the way: listed again for the next frame.
                if (gone) list();
                return Pass::read;
            }
            waiting = waiting || r == Read::pending;
            gone = gone || r == Read::gone;
        }
        return gone ? Pass::gone : waiting ? Pass::waiting : Pass::none;
    }

    // Whether a picture is to be read (again): one not tried, one no reader took while it was
    // changing once it has stood still, one refused once it has changed; either at most once
    // every kRetry while it keeps changing.
    bool due(const std::string& file, const std::optional<FileState>& state) {
        const auto it = failed_.find(file);
        if (it == failed_.end()) return true;
        const Failed& f = it->second;
        // One cut short is read again once it has grown, at most twice a second while it grows,
        // and once more when it has stood still (to be said).
        if (f.cut) {
            if (!state) return false;
            if (*state == f.state) return !f.said && now_() - f.at >= std::chrono::duration<double>(kSettleSeconds);
            return !state->changedWithin(kSettleSeconds) ||
                   now_() - f.at >= std::chrono::duration<double>(kSettleSeconds);
        }
        const bool retry = now_() - f.at >= kRetry;
        if (f.pending) return retry || (state && !state->changedWithin(kSettleSeconds));
        return retry && state != f.state;
    }

    // Reads a picture into `image` (left as it was unless it is read): not one written since it
    // was last looked at and within kSettleSeconds (still being written: read once it has stood
    // still), and kept only if its file stayed the same file through the read.
    Read read(const std::string& file, cv::Mat& image) {
        const std::optional<Look> before = lookAt(file);
        // A folder's picture gone (its rotation): no refusal. A still that is not there is
        // refused as its read says why.
        if (!before && folder_) return Read::gone;
        // An empty file is one being written (truncated to be written over, or made before its
        // picture is): waited for, never refused.
        if (before && before->empty) {
            failed_[file] = Failed{before->state, now_(), true};
            return Read::pending;
        }
        const auto last = seen_.find(file);
        // Looked at for the first time, a picture may be part-way written as well.
        const bool moved = before && (last == seen_.end() || last->second != before->state);
        if (before) seen_[file] = before->state;
        // A picture refused goes by its own retries, whatever is written into it.
        const auto failed = failed_.find(file);
        const bool refusedBefore = failed != failed_.end() && !failed->second.pending;
        // A picture whose end tells whether it is whole (JPEG, PNG) is read at once, however
        // new (renamed into place, it is whole): its content decides. Any other waits until it
        // has stood still.
        if (moved && before->beingWritten && !refusedBefore && !tellsItsEnd(file)) {
            failed_[file] = Failed{before->state, now_(), true};
            return Read::pending;
        }
        std::string refused;
        cv::Mat picture;
        Still r = readImage(file, picture, refused);
        // A still denied in a decoder names another file than its lock holds (a link pointed
        // elsewhere as it was read, and maybe back): the next grab finds it renamed over, or
        // reads it. A still the user may not read is refused before any decoder starts (the
        // camera's permission); a folder's picture is refused as it is.
        if (r == Still::denied && !folder_) {
            failed_[file] = Failed{FileState::of(file), now_(), true};
            return Read::pending;
        }
        if (r == Still::denied) r = Still::refused;
        const std::optional<FileState> after = FileState::of(file);
        if (!after && folder_) return Read::gone;
        const std::optional<FileState> was = before ? std::optional<FileState>(before->state) : std::nullopt;
        if (r == Still::read && after && after == was) {
            failed_.erase(file);
            image = picture;
            return Read::read;
        }
        if (r == Still::cut) {
            // Never handed out: one still being written is read again as it grows; one that
            // stands cut short is said, and read again once it changes.
            // Stood so: unchanged through the read and not written for half a second.
            const bool stands = after && after == was && !before->beingWritten;
            failed_[file] = Failed{after, now_(), true, true, stands};
            if (stands) refusal_.note(file + ": not read, its picture is cut short (its end is missing)");
            return Read::pending;
        }
        // A picture written, or put in its place (a link pointed elsewhere, which the decoder's
        // lock refuses), as it was read; or one cut short, which reads as one no reader takes.
        const bool changing =
            r == Still::read || (r == Still::refused && after && was != after) ||
            (r == Still::unreadable && after && (was != after || after->changedWithin(kSettleSeconds)));
        failed_[file] = Failed{after, now_(), changing};
        if (changing) return Read::pending;
        // A folder's decoder may read the folder only: a link out of it is refused for that.
        if (r == Still::refused && file != path_ && linksOutside(file, path_))
            refused = file + ": not read, a link that leads outside the folder";
        if (r == Still::unreadable) refused = file + ": unreadable, no reader takes it";
        refusal_.note(std::move(refused));
        return Read::refused;
    }

    Read readStill(const std::string& file) {
        stillState_ = FileState::of(file).value_or(FileState{});
        return read(file, still_);
    }

    std::string path_;
    Pacer pacer_;
    FileSourceClock now_;
    Refusal refusal_{sayInLog};
    bool folder_ = false;
    std::vector<std::string> files_;
    // The pictures not read, as they were; kept while closed, as the files do not change by it.
    std::map<std::string, Failed> failed_;
    // Each picture's file as it was last looked at before a read.
    std::map<std::string, FileState> seen_;
    cv::Mat still_;
    FileState stillState_;  // its file as it was before it was read
    size_t next_ = 0;
    size_t current_ = 0;
    bool broken_ = false;
    std::chrono::steady_clock::time_point listedAt_{};
    bool saidNone_ = false;     // that no picture of the folder can be read
    bool hadPictures_ = false;  // a listing held pictures
    bool listChanged_ = false;  // a listing differed from the one before
    bool live_ = false;         // pictures were put in after it was first listed
    bool segments_ = false;     // it holds a stream's segments or playlists
    std::vector<std::string> newestFirst_;  // while live: files_ by write time, newest first
    int notes_;  // the kernel's notes of the folder's changes, or kOwnNotes, or none (-1)
    const bool ownNotes_;  // made here (not a decoder's, given): made again as the folder comes back
    SourceEnding ending_;
};

// A recording, given a moment to be finished as it is opened. One still being written after
// that (a camera recording into it, a copy under way) is read at its end and followed there as
// it grows (the video module's source does that): never replayed from its first seconds. One put
// in its place, or written over from its start (smaller than it was), is set aside, its pace
// kept with no frame, and opened again.
class SettledRecording final : public SteppedSource {
public:
    SettledRecording(std::string path, double fps, std::unique_ptr<FrameSource> video)
        : path_(std::move(path)), pacer_(fps), video_(std::move(video)) {}
    bool open() override {
        for (int i = 0; i < 2 && written(); ++i)
            std::this_thread::sleep_for(std::chrono::duration<double>(kSettleSeconds));
        return openVideo();
    }
    bool grab() override {
        if (open_) {
            if (onFromOpened()) {
                if (video_->grab()) return true;
                if (onFromOpened()) return false;
            }
            video_->close();
            open_ = false;
        }
        pacer_.wait();
        // Opened again: one that fails as it is written is set aside again, not ended.
        const std::optional<FileState> was = FileState::of(path_);
        if (openVideo() && video_->grab()) return true;
        if (FileState::of(path_) == was && !written()) return false;
        video_->close();
        open_ = false;
        return true;
    }
    bool retrieve(cv::Mat& frame) override { return open_ && video_->retrieve(frame); }
    void close() override {
        video_->close();
        open_ = false;
    }
    std::string describe() const override { return video_->describe(); }
    SourceEnding ending() const override { return video_->ending(); }
    void stoppedBefore() override { video_->stoppedBefore(); }

private:
    bool written() const {
        const std::optional<Look> look = lookAt(path_);
        return look && look->beingWritten;
    }
    // Whether the path still names the file opened, as it was last looked at or grown: one
    // smaller than that was written over from its start (truncated in place, and written again
    // since, maybe past the size it had as it opened).
    bool onFromOpened() {
        const std::optional<FileState> now = FileState::of(path_);
        const bool on = now && openedAs_ && now->device == openedAs_->device && now->inode == openedAs_->inode &&
                        now->size >= openedAs_->size;
        if (on) openedAs_->size = now->size;
        return on;
    }
    bool openVideo() {
        openedAs_ = FileState::of(path_);
        open_ = video_->open();
        return open_;
    }

    const std::string path_;
    Pacer pacer_;
    const std::unique_ptr<FrameSource> video_;
    std::optional<FileState> openedAs_;
    bool open_ = false;
};

// A recording, or a source that never opens where the video module is missing.
std::unique_ptr<FrameSource> makeRecording(const std::string& path, double fps, FileSourceClock now);

// A regular file empty as it is first looked at: a recorder makes it before its first write
// (ffmpeg's first 256 KiB come seconds later, a low bit rate's far later), a snapshot tool
// before its picture. It waits as an empty still does, and is told a still or a recording by
// its content once its bytes come (enough of them to tell, or all, standing still): a
// recording is then read as one at once, not refused as a still no reader takes. Told a still
// on fewer bytes than that, it is told again as it grows.
class EmptyAtFirst final : public SteppedSource {
public:
    EmptyAtFirst(std::string path, double fps, FileSourceClock now, int notes)
        : path_(std::move(path)), fps_(fps), now_(now), inner_(std::make_unique<ImageSource>(path_, fps, now, notes)) {}
    bool open() override {
        tell();
        return inner_->open();
    }
    bool grab() override {
        if (tell() && !inner_->open()) return false;
        return inner_->grab();
    }
    bool retrieve(cv::Mat& frame) override { return inner_->retrieve(frame); }
    void close() override { inner_->close(); }
    std::string describe() const override { return inner_->describe(); }
    SourceEnding ending() const override { return inner_->ending(); }
    void stoppedBefore() override {
        stoppedBefore_ = true;
        inner_->stoppedBefore();
    }

private:
    // Whether it was told a recording just now, its source put in the waiting one's place.
    bool tell() {
        if (recording_ || toldOn_ >= kTellBytes) return false;
        const std::optional<Look> look = lookAt(path_);
        if (!look || look->empty || look->state.size == toldOn_ || (look->state.size < kTellBytes && look->beingWritten))
            return false;
        toldOn_ = look->state.size;
        if (!isRecordingFile(path_)) return false;
        recording_ = true;
        inner_->close();
        inner_ = makeRecording(path_, fps_, now_);
        if (stoppedBefore_) inner_->stoppedBefore();
        return true;
    }
    // What a container is told by (isRecordingFile's look).
    static constexpr int64_t kTellBytes = 512;
    const std::string path_;
    const double fps_;
    const FileSourceClock now_;
    std::unique_ptr<FrameSource> inner_;
    bool recording_ = false;
    bool stoppedBefore_ = false;
    int64_t toldOn_ = 0;  // its size as it was last told
};

// A source that never opens: a path that is neither a regular file nor a folder (a FIFO, a
// socket, a device other than a camera's node), or a recording with no reader to play it (the
// video module is missing, which is said as it loads).
class NeverOpens final : public FrameSource {
public:
    NeverOpens(std::string name, std::string refusal = {})
        : name_(std::move(name)), why_(std::move(refusal)) {}
    bool open() override {
        refusal_.note(why_);
        return false;
    }
    bool read(cv::Mat&) override { return false; }
    void close() override {}
    std::string describe() const override { return name_.empty() ? why_ : refusal_.describe(name_); }

private:
    const std::string name_;
    const std::string why_;
    Refusal refusal_{sayInLog};
};

}  // namespace

// The kernel's notes of what changes in a folder (inotify), read without waiting; -1 when none.
int watchFolder(const std::string& folder) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return -1;
    if (::inotify_add_watch(fd, folder.c_str(),
                            IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::unique_ptr<FrameSource> makeCameraSource(const std::string& devicePath) {
    return std::make_unique<CameraSource>(devicePath);
}

bool SourceEnding::decodersWord() const {
    return why == Why::memory || why == Why::unlocked || why == Why::noLandlock || why == Why::lock;
}

bool SourceEnding::passes() const {
    switch (why) {
        case Why::stalled:    // the folder answers again (a network mount's server back)
        case Why::noDecoder:  // the decoder mode was busy or paused as the decoder was asked for
        case Why::replaced:   // the writer that renames over the file slows down or stops
        case Why::emptied:    // pictures are written into the folder again
        case Why::noPictures: // its first picture is put in
        case Why::gone:       // the camera is plugged in again, or wakes up after a suspend
            return true;
        case Why::cpu:        // a picture that costs more than the limit, which the next try raises
        case Why::time:
            return raised;
        default:
            return false;
    }
}

std::string SourceEnding::line() const {
    char amount_[32];
    std::snprintf(amount_, sizeof amount_, "%g", amount);
    const std::string n = amount_;
    std::string why_;
    switch (why) {
    case Why::none: return {};
    case Why::memory: why_ = "it says it needed more than " + n + " MB"; break;
    case Why::cpu: why_ = "a frame cost more than " + n + " s of CPU"; break;
    case Why::time: why_ = "a frame took more than " + n + " s"; break;
    case Why::signal: why_ = "ended on signal " + n; break;
    case Why::unlocked: why_ = "it says its lock could not be engaged, so it read nothing"; break;
    case Why::noLandlock: why_ = "it says this kernel has no Landlock to lock it with, so it read nothing"; break;
    case Why::lock: why_ = "it says its lock refused its calls without end"; break;
    case Why::status: why_ = amount < 0 ? "ended" : "ended with status " + n; break;
    case Why::lines: why_ = "it said more than " + n + " lines"; break;
    case Why::misfit: why_ = "it handed over a frame that does not fit"; break;
    case Why::descriptor: why_ = "it handed over a descriptor, which it never may"; break;
    case Why::gapCpu: why_ = "it used CPU between frames, past " + n + " s"; break;
    case Why::noDecoder: return path + ": refused, no decoder process could be started";
    case Why::replaced: why_ = "its file was put in its place more than " + n + " times in a row before a frame was read"; break;
    case Why::wrongReply: why_ = "it answered a request with a reply of another kind"; break;
    case Why::shortMessage: why_ = "it sent a message shorter than any reply"; break;
    case Why::longMessage: why_ = "it sent a message longer than " + n + " bytes"; break;
    case Why::unanswered: why_ = "it ended while a request waited for its answer"; break;
    case Why::stalled:
        why_ = "the file's folder stopped answering (a decoder it holds in the kernel goes only once "
               "it answers, even after the program has quit)";
        break;
    case Why::gone: return path + ": the capture node went away or failed";
    case Why::emptied: return path + ": no picture in it can be read now, its pictures went away";
    case Why::noPictures: return noPictures(path);
    case Why::refused: return path + ": not read as it is now, it is read again once it changes";
    case Why::stopped:
        // The video module says the same of its own (OpenCvSources.cpp).
        return path + ": it stopped being written (it has not grown for " + n +
               " s): its old frames are not shown as the camera, it is read again once it grows";
    }
    return path + ": the decoder " + (why_.rfind("ended", 0) == 0 ? "" : "ended, ") + why_;
}

std::unique_ptr<FrameSource> makeFileSource(const std::string& path, double fps, FileSourceClock now,
                                            int folderNotes) {
    if (const std::string kind = specialFileKind(path); !kind.empty())
        return std::make_unique<NeverOpens>("", notRegularFile(path, kind));
    std::error_code ec;
    if (fs::is_regular_file(path, ec) && fs::file_size(path, ec) == 0 && !ec)
        return std::make_unique<EmptyAtFirst>(path, fps, now, folderNotes);
    const bool images = fs::is_directory(path, ec) ||
                        (fs::is_regular_file(path, ec) ? !isRecordingFile(path) : isImageFile(path));
    if (images) return std::make_unique<ImageSource>(path, fps, now, folderNotes);
    return makeRecording(path, fps, now);
}

namespace {

std::unique_ptr<FrameSource> makeRecording(const std::string& path, double fps, FileSourceClock now) {
    if (const VideoModule* m = videoModule())
        if (FrameSource* video = m->makeVideo(path.c_str(), fps, sayInLog, now))
            return std::make_unique<SettledRecording>(path, fps, std::unique_ptr<FrameSource>(video));
    return std::make_unique<NeverOpens>("video " + path + " (no reader)");
}

}  // namespace

std::vector<std::string> captureDevices(const std::string& devRoot) {
    std::vector<std::pair<int, std::string>> nodes;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(devRoot, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("video", 0) != 0) continue;
        const std::string digits = name.substr(5);
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), ::isdigit)) continue;
        nodes.emplace_back(std::atoi(digits.c_str()), e.path().string());
    }
    std::sort(nodes.begin(), nodes.end());
    std::vector<std::string> out;
    for (const auto& [n, path] : nodes)
        if (canCapture(path)) out.push_back(path);
    return out;
}

bool usingStandIn() {
    const char* env = std::getenv("SORVELIMAK_CAMERA");
    return env && *env;
}

bool cameraNodeStandIn() { return usingStandIn() && underDev(std::getenv("SORVELIMAK_CAMERA")); }

std::unique_ptr<FrameSource> defaultSource() {
    if (usingStandIn()) {
        const std::string path = std::getenv("SORVELIMAK_CAMERA");
        if (cameraNodeStandIn()) return makeCameraSource(path);
        // The program's camera files are decoded only in a process of their own.
        return decodersWanted() ? makeDecodedSource(path) : makeFileSource(path);
    }
    const auto devices = captureDevices();
    if (devices.empty()) return nullptr;
    return makeCameraSource(devices.front());
}

StandInLook lookAtStandIn(const std::string& path) {
    const bool device = underDev(path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || (!device && ::access(path.c_str(), R_OK) != 0)) {
        const int error = errno;
        return {unreadableFile(path, error),
                error == ENOENT || error == ENOTDIR ? Permission::missing : Permission::denied};
    }
    if (device) {
        // A node that captures no video (/dev/zero, a disk) is no camera; one that cannot be
        // asked is left to its open.
        if (!S_ISCHR(st.st_mode) || !canCapture(path))
            return {path + ": not a camera, it is " + fileKind(st.st_mode) + " that captures no video",
                    Permission::missing};
        return {};
    }
    // A folder with no pictures yet is a camera still: its source waits for them.
    return {};
}

namespace {

// The stand-in as the permission check sees it. A file the program's decoders read is looked
// at in a process of its own, never on the caller's thread (the window's): a look that has not
// answered leaves it not readable yet, and the next check looks again once that look is in.
StandInLook standInNow(const std::string& path) {
    if (underDev(path) || !decodersWanted()) return lookAtStandIn(path);
    static std::mutex lock;
    static std::unique_ptr<FileLook> look;
    std::lock_guard<std::mutex> g(lock);
    if (!look || look->path() != path) look = std::make_unique<FileLook>(path);
    // A look under way from before is not waited for again: its answer is taken if it came.
    const bool fresh = !look->underWay();
    if (fresh && !look->start())
        return {path + ": refused, no decoder process could be started", Permission::missing};
    const FileLook::Now now =
        fresh ? look->settle(kLookAnswer, kLookBegin) : look->wait(std::chrono::steady_clock::now());
    switch (now) {
        case FileLook::Now::answered:
            return look->standIn();
        case FileLook::Now::looking:
            // What looks at it stays, held by the kernel, until the mount answers: said here,
            // as nothing can say it after the quit.
            return {path + ": not readable yet, the file's folder does not answer (what looks at "
                           "it waits in the kernel until it does, even after the program has quit)",
                    Permission::undetermined};
        case FileLook::Now::unstarted:
            return {path + ": not looked at yet, the process that looks at it has not begun",
                    Permission::undetermined};
        case FileLook::Now::failed:
            break;
    }
    return {path + ": not looked at, the process that looked at it ended", Permission::undetermined};
}

}  // namespace

StandInLook cameraAccess() {
    std::string node;
    if (usingStandIn()) {
        node = std::getenv("SORVELIMAK_CAMERA");
        const StandInLook s = standInNow(node);
        if (!s.why.empty()) return s;
        if (!underDev(node)) return {};
    } else {
        const auto devices = captureDevices();
        if (devices.empty()) return {{}, Permission::missing};
        node = devices.front();
    }
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    if (errno == EACCES || errno == EPERM) return {{}, Permission::denied};
    if (errno == ENOENT || errno == ENODEV || errno == ENXIO) return {{}, Permission::missing};
    return {{}, Permission::undetermined};
}

StandInLook standIn() {
    if (!usingStandIn()) return {};
    return standInNow(std::getenv("SORVELIMAK_CAMERA"));
}

std::string standInRefusal() { return standIn().why; }

Permission cameraPermission() { return cameraAccess().permission; }

bool deviceInUseByOthers(const std::string& devicePath, const std::string& procRoot) {
    if (devicePath.empty()) return false;
    std::error_code ec;
    const fs::path target = fs::weakly_canonical(devicePath, ec);
    const std::string self = std::to_string(::getpid());
    for (const auto& proc : fs::directory_iterator(procRoot, ec)) {
        const std::string pid = proc.path().filename().string();
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit) || pid == self) continue;
        std::error_code fdEc;
        for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fdEc)) {
            std::error_code linkEc;
            const fs::path link = fs::read_symlink(fd.path(), linkEc);
            if (!linkEc && (link == target || link == fs::path(devicePath))) return true;
        }
    }
    return false;
}

}  // namespace sv::platform
