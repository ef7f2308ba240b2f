#pragma once
// Where camera frames come from: the built-in camera (V4L2), or a recorded video, an image
// sequence or a still photo standing in for it. Frames are BGR images that live only in memory.
#include <opencv2/core.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace sv::platform {

// Why a camera file's decoder ended badly: what the log says in one line, and what the
// camera page says in its own words.
struct SourceEnding {
    enum class Why {
        none,
        memory,
        cpu,
        time,
        signal,
        unlocked,
        noLandlock,
        lock,
        status,
        lines,
        misfit,
        descriptor,
        gapCpu,
        noDecoder,
        replaced,      // its file was put in its place again and again before a frame was read
        wrongReply,    // a reply of another kind than its request asks for
        shortMessage,  // a message shorter than any reply
        longMessage,   // a message longer than any reply
        unanswered,    // it ended while a request waited for its answer
        stalled,       // its file's folder stopped answering
        gone,          // the capture node went away or failed mid-stream (an unplug, a suspend)
        emptied,       // its folder's pictures went away, none that can be read left in it
        noPictures,    // its folder holds no picture yet
        refused,       // its file cannot be read as it is now (refused, or no reader takes it)
        stopped        // its recording, followed as it was written, stopped being written
    };
    Why why = Why::none;
    std::string path;
    double amount = 0;  // megabytes, seconds, the signal, the status, the lines or the times, by `why`
    // A limit on a frame's cost (`cpu`, `time`) that the next try raises: tried again.
    bool raised = false;
    // A file read again once it had changed, and again to no avail (`refused`, `stopped`): the
    // next tries wait longer. Until then a try only looks at the file.
    bool retried = false;
    explicit operator bool() const { return why != Why::none; }
    // Whether the reason is only the decoder's word (a status it chose to end with), which a
    // decoder that misbehaves can choose too: said as such.
    bool decodersWord() const;
    // Whether the cause can pass by itself (a folder that stopped answering, a decoder that
    // could not be started in time, a file renamed over faster than it could be read, a folder
    // whose pictures went away or that has none yet, a capture node that went away or failed,
    // a read that did not return in time): the source is worth
    // opening again while pictures are wanted, whether or not its file changes. The one place
    // that decides it. Any other ending is a file's as it is now: the source is opened again
    // while pictures are wanted too, but reads its file again only once it has changed.
    bool passes() const;
    // "<path>: the decoder ended, <why>".
    std::string line() const;
};

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Opens the source; false when it cannot deliver frames (missing, unreadable, no device).
    virtual bool open() = 0;
    // Blocks until the next frame and returns it; false when the source has ended or failed.
    // The source paces itself to its frame rate.
    virtual bool read(cv::Mat& frame) = 0;
    // The same in two steps, so that a frame nobody will look at is never decoded: grab()
    // waits for the next frame (false when the source has ended or failed), retrieve() decodes
    // the frame last grabbed (false when it holds no image). Sources that cannot split the
    // steps read the whole frame in grab().
    virtual bool grab() {
        held_.release();
        return read(held_);
    }
    virtual bool retrieve(cv::Mat& frame) {
        frame = held_;
        return !frame.empty();
    }
    virtual void close() = 0;
    // The device node behind a camera source ("" for files).
    virtual std::string device() const { return {}; }
    // A short description for logs.
    virtual std::string describe() const = 0;
    // Why the source ended (a file whose decoder ended badly, a folder emptied, a capture node
    // that went away); `Why::none` while it has not. Kept through close() and a failed open(),
    // until an open() succeeds.
    virtual SourceEnding ending() const { return {}; }
    // Its file was followed as it was written and ended once it stopped (SourceEnding's
    // `stopped`): whatever it holds when opened again is never played from its start (the
    // writer's last frames, or its trailer, came after the camera left it), only followed at
    // its end.
    virtual void stoppedBefore() {}

private:
    cv::Mat held_;
};

// A source that reads in the two steps of its own: read() is grab() then retrieve().
class SteppedSource : public FrameSource {
public:
    bool read(cv::Mat& frame) final { return grab() && retrieve(frame); }
    bool grab() override = 0;
    bool retrieve(cv::Mat& frame) override = 0;
};

// The camera, 1280×720 at 15 fps where offered; newest frame only (late frames dropped).
// Read by the own V4L2 capture (motion JPEG or YUYV), else by OpenCV's in the video module
// (see CameraSource.h).
std::unique_ptr<FrameSource> makeCameraSource(const std::string& devicePath);
// What a file source tells the time by (steady time; steady_clock's when none is given).
using FileSourceClock = std::chrono::steady_clock::time_point (*)();

// A video file, a folder of images (played in name order) or one still image, paced at fps
// and looped, so a recording stands in for a live camera; a recording still being written is
// followed at its end, and a folder that keeps getting pictures shows its newest. A still is decoded once: every frame
// is that same picture (the same pixels: read it, never write to it) until its file changes. A video is told by its container,
// whatever its name; any other file is a still, never handed to the video reader. Videos, and
// images other than JPEG, are read by the video module (VideoModule.h); without it a video
// source never opens. Only regular files are read (RegularFile.h): a path that is neither one
// nor a folder (a FIFO, a socket, a device) gives a source that never opens and says why.
// A folder is followed by the kernel's notes of its changes (inotify): `folderNotes`, a watch on
// it made beforehand (by a decoder before its lock, which forbids making one), which the source
// then owns; -1 for none (listed again every second); by default the source makes its own.
std::unique_ptr<FrameSource> makeFileSource(const std::string& path, double fps = 15,
                                            FileSourceClock now = nullptr, int folderNotes = -2);
// A watch on a folder's changes for makeFileSource, -1 when none can be made.
int watchFolder(const std::string& folder);

// Video capture nodes in /dev, built-in camera first (the first node that can capture).
std::vector<std::string> captureDevices(const std::string& devRoot = "/dev");

// The source the app uses: $SORVELIMAK_CAMERA when set (a file or a device path), else the
// first capture node; nullptr when there is none. A file is read in a decoder process once
// the program has asked for those (DecoderProcess.h).
std::unique_ptr<FrameSource> defaultSource();
// Whether $SORVELIMAK_CAMERA names a stand-in source; and whether it names a camera's node
// under /dev rather than a file.
bool usingStandIn();
bool cameraNodeStandIn();
// Why what $SORVELIMAK_CAMERA names is no camera, its path first: it is not there or cannot be
// read ("…: cannot be read, No such file or directory"), it is a node under /dev that captures
// no video (/dev/zero); or, while the look at a file has not
// answered, that it is not readable yet ("…: not readable yet, the file's folder does not
// answer"). Empty when it may be one (a folder with no pictures yet is one: its source waits
// for them), or when there is no stand-in.
std::string standInRefusal();

enum class Permission { undetermined, granted, denied, missing };

// What $SORVELIMAK_CAMERA names, looked at now on the calling thread: why it is no camera (empty
// when it may be one) and the permission that follows. A file's look may wait on its file
// system for as long as that stalls: the program looks at its camera file only in a process of
// its own (DecoderProcess.h: FileLook).
struct StandInLook {
    std::string why;
    Permission permission = Permission::granted;
};
StandInLook lookAtStandIn(const std::string& path);
// The stand-in as the permission check looks at it (standInRefusal): its why and the
// permission that follows (undetermined while a file's look has not answered); an empty why
// and granted when there is none. A node under /dev is not opened here.
StandInLook standIn();

// Camera access: the device node opens for reading and writing (a member of its group, or a
// portal grant); denied when this user may not open it; missing when there is no capture node
// (or the stand-in is no camera: standInRefusal). A stand-in file counts as granted when
// readable, and undetermined while its look has not answered.
Permission cameraPermission();
// Both at once, from one look (what the permission check asks).
StandInLook cameraAccess();

// Whether another process holds the device node open (scans /proc/<pid>/fd).
bool deviceInUseByOthers(const std::string& devicePath, const std::string& procRoot = "/proc");

}  // namespace sv::platform
