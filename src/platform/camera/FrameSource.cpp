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
};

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
    if (!file) return Still::refused;
    const std::vector<uint8_t> bytes = head(file.get(), kHeadBytes);
    const StillHeader header = stillHeader(file.get(), bytes);
    // Only formats whose decoding is bounded here are read: a file in none of them goes to no
    // reader, and DICOM's decoder has a JPEG decoder of its own with no limit on scans.
    if (header.format == StillFormat::unknown) return Still::unreadable;
    if (header.tooLarge() || header.unsized()) {
        refused = refusal(path, header);
        return Still::refused;
    }
    if (header.format == StillFormat::dicom) {
        refused = path + ": refused, a DICOM image: its decoder reads JPEG with no limit on scans";
        return Still::refused;
    }
    if (header.format == StillFormat::jpeg && !hasExif(bytes) &&
        std::fseek(file.get(), 0, SEEK_SET) == 0) {
        cv::Size declared;
        const JpegRead r = readJpegFile(file.get(), image, &declared);
        if (r == JpegRead::decoded) return Still::read;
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
        if (!readJpegBytes(file.get(), kMaxJpegFileBytes, picture)) {
            refused = path + ": refused, a JPEG longer than " +
                      std::to_string(kMaxJpegFileBytes >> 20) + " MB";
            return Still::refused;
        }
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

// What is said of a folder with no pictures to play.
std::string noPictures(const std::string& folder) {
    std::string names;
    for (const char* e : kPictureNames) names += std::string(names.empty() ? "" : " ") + e;
    return folder + ": not a camera, a folder with no pictures (" + names + ")";
}

// Whether a folder holds a file named as a picture.
bool hasPictures(const std::string& folder) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (isImageFile(e.path())) return true;
    return false;
}

// A recording is told by its content (its container), whatever its name; any other file is a
// still, read only by the image readers.
bool isRecordingFile(const std::string& path) {
    const File file = openRegular(path);
    if (!file) return false;
    const std::vector<uint8_t> bytes = head(file.get(), 512);
    return isRecording(bytes.data(), bytes.size());
}

void sayInLog(const char* line) { qWarning().noquote() << QString::fromUtf8(line); }

// How long a file that no reader takes must have stood unchanged before it is called
// unreadable: a writer may be part-way through it (a PPM written while it is read).
constexpr double kSettleSeconds = 0.5;
// A picture refused, or one still being written, whose file keeps changing is read again at
// most this often: each read of one may cost seconds (its hundred scans, say).
constexpr std::chrono::seconds kRetry{60};

std::chrono::steady_clock::time_point steadyNow() { return std::chrono::steady_clock::now(); }

// A still photo or a folder of images, replayed at the frame rate. A still is read once and
// handed on as that very picture (the same pixels, never copied) for as long as its file stays
// as it is; changed, it is read again. A picture that cannot be read is remembered as the file
// it was: one no reader takes while it is still changing is not called unreadable, and is read
// again once it has stood still for kSettleSeconds; one refused is read again only once it has
// changed, and at most once every kRetry.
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

class ImageSource final : public SteppedSource {
public:
    using SteppedSource::read;  // a frame; read(file, image) below reads one picture
    ImageSource(std::string path, double fps, FileSourceClock now)
        : path_(std::move(path)), pacer_(fps), now_(now ? now : steadyNow) {}
    bool open() override {
        files_.clear();
        std::error_code ec;
        if (fs::is_directory(path_, ec)) {
            for (const auto& e : fs::directory_iterator(path_, ec)) {
                if (!isImageFile(e.path())) continue;
                const std::string name = e.path().string();
                if (e.is_regular_file()) {
                    files_.push_back(name);
                } else if (const std::string kind = specialFileKind(name); !kind.empty()) {
                    refusal_.note(notRegularFile(name, kind));
                }
            }
            std::sort(files_.begin(), files_.end());
        } else {
            // A still; one that is no regular file, or cannot be read, says why as it is read.
            files_.push_back(path_);
        }
        // What is remembered of pictures no longer there goes.
        for (auto it = failed_.begin(); it != failed_.end();)
            it = std::binary_search(files_.begin(), files_.end(), it->first) ? std::next(it) : failed_.erase(it);
        if (files_.empty()) {
            refusal_.note(noPictures(path_));
            return false;
        }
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
        return r != Read::refused;
    }
    bool grab() override {
        if (files_.empty() || broken_) return false;
        pacer_.wait();
        current_ = next_++ % files_.size();
        return true;
    }
    bool retrieve(cv::Mat& frame) override {
        if (files_.empty() || broken_) return false;
        if (files_.size() == 1) {
            // The still as it was read while its file is as it was; changed, it is read again
            // (the picture handed out let go first: two at once are more than may be held).
            const std::optional<FileState> state = FileState::of(files_[0]);
            if (!still_.empty() && state && *state == stillState_) {
                frame = still_;
                return true;
            }
            frame.release();
            still_.release();
            if (!due(files_[0], state)) return false;
            const Read r = readStill(files_[0]);
            if (r == Read::refused) broken_ = true;
            if (r != Read::read) return false;
            frame = still_;
            return true;
        }
        // A picture that cannot be read is skipped; when none can be, and none is still being
        // written, the source has failed.
        bool waiting = false;
        for (size_t tries = 0; tries < files_.size(); ++tries) {
            const std::string& file = files_[(current_ + tries) % files_.size()];
            if (!due(file, FileState::of(file))) {
                waiting = waiting || failed_.at(file).pending;
                continue;
            }
            const Read r = read(file, frame);
            if (r == Read::read) {
                next_ = current_ + tries + 1;
                saidNone_ = false;
                return true;
            }
            waiting = waiting || r == Read::pending;
        }
        if (waiting) return false;
        if (!saidNone_) {
            // Said whatever was said of its pictures before.
            saidNone_ = true;
            refusal_.clear();
            refusal_.note(path_ + ": no picture in it can be read");
        }
        broken_ = true;
        return false;
    }
    void close() override {
        still_.release();
        files_.clear();
        broken_ = false;
    }
    std::string describe() const override { return refusal_.describe("images " + path_); }

private:
    enum class Read { read, pending, refused };

    // A picture not read, as its file was when it was last tried.
    struct Failed {
        std::optional<FileState> state;
        std::chrono::steady_clock::time_point at;
        bool pending = false;  // no reader took it while it was still changing: not said
    };

    // Whether a picture is to be read (again): one not tried, one no reader took while it was
    // changing once it has stood still, one refused once it has changed; either at most once
    // every kRetry while it keeps changing.
    bool due(const std::string& file, const std::optional<FileState>& state) {
        const auto it = failed_.find(file);
        if (it == failed_.end()) return true;
        const Failed& f = it->second;
        const bool retry = now_() - f.at >= kRetry;
        if (f.pending) return retry || (state && !state->changedWithin(kSettleSeconds));
        return retry && state != f.state;
    }

    // Reads a picture into `image` (left as it was unless it is read).
    Read read(const std::string& file, cv::Mat& image) {
        const std::optional<FileState> before = FileState::of(file);
        std::string refused;
        const Still r = readImage(file, image, refused);
        // A folder's decoder may read the folder only: a link out of it is refused for that.
        if (r == Still::refused && file != path_ && linksOutside(file, path_))
            refused = file + ": not read, a link that leads outside the folder";
        if (r == Still::read) {
            failed_.erase(file);
            return Read::read;
        }
        const std::optional<FileState> after = FileState::of(file);
        // A picture cut short reads as one no reader takes.
        const bool changing =
            r == Still::unreadable && after && (before != after || after->changedWithin(kSettleSeconds));
        failed_[file] = Failed{after, now_(), changing};
        if (changing) return Read::pending;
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
    std::vector<std::string> files_;
    // The pictures not read, as they were; kept while closed, as the files do not change by it.
    std::map<std::string, Failed> failed_;
    cv::Mat still_;
    FileState stillState_;  // its file as it was before it was read
    size_t next_ = 0;
    size_t current_ = 0;
    bool broken_ = false;
    bool saidNone_ = false;  // that no picture of the folder can be read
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

std::unique_ptr<FrameSource> makeCameraSource(const std::string& devicePath) {
    return std::make_unique<CameraSource>(devicePath);
}

bool SourceEnding::decodersWord() const {
    return why == Why::memory || why == Why::unlocked || why == Why::noLandlock || why == Why::lock;
}

bool SourceEnding::passes() const {
    return why == Why::stalled || why == Why::noDecoder || why == Why::gone;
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
    }
    return path + ": the decoder " + (why_.rfind("ended", 0) == 0 ? "" : "ended, ") + why_;
}

std::unique_ptr<FrameSource> makeFileSource(const std::string& path, double fps, FileSourceClock now) {
    if (const std::string kind = specialFileKind(path); !kind.empty())
        return std::make_unique<NeverOpens>("", notRegularFile(path, kind));
    std::error_code ec;
    const bool images = fs::is_directory(path, ec) ||
                        (fs::is_regular_file(path, ec) ? !isRecordingFile(path) : isImageFile(path));
    if (images) return std::make_unique<ImageSource>(path, fps, now);
    if (const VideoModule* m = videoModule())
        if (FrameSource* video = m->makeVideo(path.c_str(), fps, sayInLog))
            return std::unique_ptr<FrameSource>(video);
    return std::make_unique<NeverOpens>("video " + path + " (no reader)");
}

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
    if (S_ISDIR(st.st_mode) && !hasPictures(path)) return {noPictures(path), Permission::missing};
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
