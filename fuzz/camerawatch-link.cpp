// The app's side of the camera-watch protocol: whatever the helper child writes back, split
// into chunks where the input has a 0xff byte, while requests of every kind wait for answers
// (and "?" lines name portal callers, which the link answers); the same chunks as its log.
#include "Support.h"
#include "camerawatch/LogLink.h"

#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sv::fuzz::start();
    int in[2], out[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) abort();
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out) != 0) abort();
    close(out[1]);
    int answered = 0;
    {
        sv::LogLink link(in[0], out[0]);
        // A portal caller's process, found at once.
        link.peerPid = [](const QString&, QObject*, std::function<void(long long)> done) {
            done(7);
        };
        link.onIndicator = [](const sv::IndicatorUpdate& u) {
            if (auto o = u.toJson()) sv::jsonLine(*o);
        };
        link.query(1, 2, false, [&](QList<sv::CameraRecord> records) {
            ++answered;
            for (const sv::CameraRecord& r : records)
                if (auto o = r.toJson()) sv::jsonLine(*o);
        });
        link.indicator(3, 4, [&](std::optional<sv::IndicatorUpdate>) { ++answered; });
        link.stream(true);
        link.query(5, 6, true, [&](QList<sv::CameraRecord>) { ++answered; });
        for (const QByteArray& chunk : sv::fuzz::bytes(data, size).split('\xff')) {
            if (chunk.isEmpty()) continue;
            link.receive(chunk);
            link.receiveLog(chunk);
        }
        link.receive({});
        link.receiveLog({});
        // Once the child's output ended every request has had its answer, even an empty one.
        if (answered != 3) abort();
    }
    close(in[1]);
    return 0;
}
