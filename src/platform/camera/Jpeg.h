#pragma once
// Motion JPEG frames decoded with libjpeg alone. OpenCV's image decoder, on its first use,
// registers every driver of a geodata library it links and keeps about 10 MB resident for it.
#include <opencv2/core/mat.hpp>

#include <cstddef>
#include <cstdint>

namespace sv::platform {

// Decodes a baseline or progressive JPEG (colour or grey) into 8-bit BGR, into `bgr`'s own
// buffer when it fits. False, with `bgr` untouched, for data it cannot read (CMYK, damaged).
bool decodeJpeg(const uint8_t* data, size_t size, cv::Mat& bgr);

}  // namespace sv::platform
