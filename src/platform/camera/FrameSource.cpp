#include "platform/camera/FrameSource.h"

#include "platform/camera/CameraSource.h"
#include "platform/camera/DecoderProcess.h"
#include "platform/camera/Jpeg.h"
#include "platform/camera/Pacer.h"
#include "platform/camera/Refusal.h"
#include "platform/camera/RegularFile.h"
#include "platform/camera/StillHeader.h"
#include "platform/camera/VideoModule.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include <QDebug>

namespace fs = std::filesystem;

namespace sv::platform {

namespace {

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

// A still photo or a folder of images, replayed at the frame rate.
class ImageSource final : public SteppedSource {
public:
    ImageSource(std::string path, double fps) : path_(std::move(path)), pacer_(fps) {}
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
        if (files_.empty()) {
            refusal_.note(noPictures(path_));
            return false;
        }
        if (files_.size() == 1) {
            std::string refused;
            if (readImage(files_[0], still_, refused) == Still::unreadable)
                refused = files_[0] + ": unreadable, no reader takes it";
            refusal_.note(std::move(refused));
            return !still_.empty();
        }
        return true;
    }
    bool grab() override {
        if (files_.empty() || broken_) return false;
        pacer_.wait();
        current_ = next_++ % files_.size();
        return true;
    }
    bool retrieve(cv::Mat& frame) override {
        if (files_.empty()) return false;
        if (!still_.empty()) {
            // The last copy goes before the next is made: two copies of a large still at once
            // are more than the program may hold.
            frame.release();
            frame = still_.clone();
            return true;
        }
        // An unreadable file is skipped; when none can be read the source has failed. One
        // refused is not read again on the next pass unless it has changed.
        for (size_t tries = 0; tries < files_.size(); ++tries) {
            const std::string& file = files_[(current_ + tries) % files_.size()];
            const std::optional<FileState> state = FileState::of(file);
            if (const auto it = refused_.find(file); it != refused_.end()) {
                if (state && it->second == *state) continue;
                refused_.erase(it);
            }
            std::string refused;
            const Still read = readImage(file, frame, refused);
            refusal_.note(std::move(refused));
            if (read == Still::read) {
                next_ = current_ + tries + 1;
                return true;
            }
            if (state) refused_.emplace(file, *state);
        }
        broken_ = true;
        return false;
    }
    void close() override {
        still_.release();
        files_.clear();
        refused_.clear();
        broken_ = false;
    }
    std::string describe() const override { return refusal_.describe("images " + path_); }

private:
    std::string path_;
    Pacer pacer_;
    Refusal refusal_{sayInLog};
    std::vector<std::string> files_;
    std::map<std::string, FileState> refused_;  // the folder's pictures refused, as they were
    cv::Mat still_;
    size_t next_ = 0;
    size_t current_ = 0;
    bool broken_ = false;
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

std::unique_ptr<FrameSource> makeFileSource(const std::string& path, double fps) {
    if (const std::string kind = specialFileKind(path); !kind.empty())
        return std::make_unique<NeverOpens>("", notRegularFile(path, kind));
    std::error_code ec;
    const bool images = fs::is_directory(path, ec) ||
                        (fs::is_regular_file(path, ec) ? !isRecordingFile(path) : isImageFile(path));
    if (images) return std::make_unique<ImageSource>(path, fps);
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

bool cameraNodeStandIn() {
    return usingStandIn() && std::string(std::getenv("SORVELIMAK_CAMERA")).rfind("/dev/", 0) == 0;
}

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

namespace {

// What the stand-in names as a camera: why it is none (empty when it may be one) and the
// permission that follows.
struct StandIn {
    std::string why;
    Permission permission = Permission::granted;
};

StandIn lookAtStandIn(const std::string& path) {
    const bool device = path.rfind("/dev/", 0) == 0;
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

}  // namespace

std::string standInRefusal() {
    if (!usingStandIn()) return {};
    return lookAtStandIn(std::getenv("SORVELIMAK_CAMERA")).why;
}

Permission cameraPermission() {
    std::string node;
    if (usingStandIn()) {
        node = std::getenv("SORVELIMAK_CAMERA");
        const StandIn s = lookAtStandIn(node);
        if (!s.why.empty()) return s.permission;
        if (node.rfind("/dev/", 0) != 0) return Permission::granted;
    } else {
        const auto devices = captureDevices();
        if (devices.empty()) return Permission::missing;
        node = devices.front();
    }
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return Permission::granted;
    }
    if (errno == EACCES || errno == EPERM) return Permission::denied;
    if (errno == ENOENT || errno == ENODEV || errno == ENXIO) return Permission::missing;
    return Permission::undetermined;
}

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
