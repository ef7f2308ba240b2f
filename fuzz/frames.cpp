// A frame as a camera driver hands it over: the format and size the driver settled on, then
// the buffer's bytes. Layout: one byte picks motion JPEG (even) or YUYV (odd); width, height
// and bytes per line follow as 16-bit little-endian numbers; the rest is the frame. A frame
// that cannot be read leaves the picture it would have replaced as it was.
#include "Support.h"
#include "platform/camera/FakeDriver.h"
#include "platform/camera/V4l2Camera.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

uint32_t word(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sv::fuzz::start();
    if (size < 7) return 0;
    // The capture's tests' driver, offering one format at one size and holding two buffers.
    sv::test::FakeDriver driver;
    driver.offered = {data[0] % 2 ? V4L2_PIX_FMT_YUYV : V4L2_PIX_FMT_MJPEG};
    driver.width = word(data + 1);
    driver.height = word(data + 3);
    driver.stride = word(data + 5);
    driver.granted = 2;
    // The buffer a driver maps holds at least a whole frame of the size it named (a driver
    // that maps less is broken beyond what the capture can judge); the frame may be shorter.
    const size_t line = std::max<size_t>(driver.stride, size_t(driver.width) * 2);
    if (line * driver.height > (size_t(8) << 20)) return 0;  // room for a 1920×1080 YUYV frame
    driver.minSizeImage = uint32_t(std::max<size_t>(size - 7, 1));
    sv::platform::V4l2Camera camera("/dev/video-fuzz", driver, 1000);
    if (!camera.open()) return 0;
    // The frame loop's picture, holding the last frame at the negotiated size, read into twice
    // (the second time into pictures the capture reuses): a frame that cannot be read leaves
    // it as it was.
    cv::Mat picture(camera.height(), camera.width(), CV_8UC3, cv::Scalar::all(5));
    for (int i = 0; i < 2; ++i) {
        driver.deliver(std::vector<uchar>(data + 7, data + size), 0, size - 7);
        const cv::Mat last = picture.clone();
        if (camera.read(picture)) {
            if (picture.empty() || picture.type() != CV_8UC3) abort();
        } else if (picture.size() != last.size() || cv::norm(picture, last, cv::NORM_INF) != 0) {
            abort();
        }
    }
    camera.close();
    return 0;
}
