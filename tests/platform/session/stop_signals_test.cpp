// Stop signals sent to the process arrive as a Qt signal on the main thread, and the handlers
// that were there before come back when the listener goes.
#include "platform/session/StopSignals.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <vector>

namespace sv::platform {
namespace {

std::atomic<int> gOwnHandlerSaw{0};
void ownHandler(int signo) { gOwnHandlerSaw = signo; }

TEST(StopSignals, EachStopSignalArrivesAndTheEarlierHandlerReturns) {
    struct sigaction own = {}, before[3] = {};
    own.sa_handler = ownHandler;
    sigemptyset(&own.sa_mask);
    const int signals[3] = {SIGTERM, SIGINT, SIGHUP};
    for (int i = 0; i < 3; ++i) ::sigaction(signals[i], &own, &before[i]);

    {
        StopSignals stop;
        ASSERT_TRUE(stop.listening());
        StopSignals second;  // one listener at a time
        EXPECT_FALSE(second.listening());
        std::vector<int> heard;
        QObject::connect(&stop, &StopSignals::received, [&](int s) { heard.push_back(s); });
        for (int s : signals) {
            ::raise(s);
            ASSERT_TRUE(test::waitUntil([&] { return !heard.empty() && heard.back() == s; }))
                << "signal " << s;
        }
        EXPECT_EQ(heard, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
        EXPECT_EQ(gOwnHandlerSaw.load(), 0);
    }
    for (int s : signals) {
        gOwnHandlerSaw = 0;
        ::raise(s);
        EXPECT_EQ(gOwnHandlerSaw.load(), s);
    }
    for (int i = 0; i < 3; ++i) ::sigaction(signals[i], &before[i], nullptr);
}

}  // namespace
}  // namespace sv::platform
