#pragma once
// ffmpeg recording the frames it is handed (BGR, one by one) into a file, as a camera recorder
// writes: H.264 at 15 frames a second, a key frame every 2 s, with what `options` say of the
// container, its writes as it makes them by default.
#include <opencv2/core.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace sv::test {

class Recorder {
public:
    // With `append`, its output goes on at the file's end as a shell's `>>` puts it (O_APPEND: a
    // file truncated under it is written from its start again, as logrotate's copytruncate
    // leaves it).
    Recorder(const std::string& path, cv::Size size, const std::string& options, bool append = false) {
        const std::string command = "exec ffmpeg -nostdin -hide_banner -loglevel error -f rawvideo -pix_fmt bgr24 -s " +
                                    std::to_string(size.width) + "x" + std::to_string(size.height) +
                                    " -r 15 -i pipe:0 -c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p " +
                                    options + (append ? " pipe:1 >> '" + path + "'" : " -y '" + path + "'");
        pipe_ = ::popen(command.c_str(), "w");
    }
    ~Recorder() { finish(); }
    static bool available() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }
    bool ok() const { return pipe_ != nullptr; }
    bool give(const cv::Mat& frame) {
        return pipe_ && std::fwrite(frame.data, 1, frame.total() * 3, pipe_) == frame.total() * 3 &&
               std::fflush(pipe_) == 0;
    }
    // Ends the recording (its trailer written).
    void finish() {
        if (pipe_) ::pclose(pipe_);
        pipe_ = nullptr;
    }

private:
    std::FILE* pipe_ = nullptr;
};

}  // namespace sv::test
