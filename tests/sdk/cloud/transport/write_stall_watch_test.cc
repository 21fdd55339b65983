// The write stall watch on its own, with a count of acknowledged bytes of the test's: what keeps a
// write under way alive, and the one call of `stalled` otherwise.
#include "sdk/cloud/transport/write_stall_watch.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <functional>
#include <optional>

namespace vesk::cloud {
namespace {

using namespace std::chrono_literals;

constexpr auto kTimeout = 20ms;

struct WatchCase {
    const char* name;
    // The count at the watch's n-th look (0-based); nothing: it cannot be read.
    std::function<std::optional<std::uint64_t>(int n)> acknowledged;
    bool stalls;
};

void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }

class WriteStallWatchCases : public ::testing::TestWithParam<WatchCase> {};

// A write starts and never completes; the watch looks at the count once per time-out.
TEST_P(WriteStallWatchCases, StallsOnceWhenThePeerTakesNothingForAWholeTimeout) {
    const WatchCase& c = GetParam();
    boost::asio::io_context io;
    int stalls = 0;
    int looks = 0;
    auto watch = WriteStallWatch::make(
        boost::asio::make_strand(io), kTimeout, [&] { ++stalls; },
        [&] { return c.acknowledged(looks++); });
    watch->started();

    // Until it stalls, or has looked a few times (however late the timer runs on a loaded
    // machine); a stall comes within two time-outs of the peer's last taking.
    const auto done = [&] { return c.stalls ? stalls > 0 : looks >= 6; };
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!done() && std::chrono::steady_clock::now() < end) io.run_one_for(1s);
    EXPECT_TRUE(done());
    EXPECT_EQ(stalls, c.stalls ? 1 : 0);
    io.run_for(3 * kTimeout);
    if (c.stalls) {
        EXPECT_EQ(stalls, 1) << "stalled more than once";
    }
    watch->stop();
    io.run_for(3 * kTimeout);
    EXPECT_EQ(stalls, c.stalls ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteStallWatchCases,
    ::testing::Values(
        WatchCase{"peerTakesBytes", [](int n) { return std::optional<std::uint64_t>(1000 + n); },
                  false},
        WatchCase{"peerTakesNothing", [](int) { return std::optional<std::uint64_t>(1000); }, true},
        WatchCase{"peerStopsTaking",
                  [](int n) { return std::optional<std::uint64_t>(1000 + std::min(n, 3)); }, true},
        // No count to read: as before there was one, only a completed write is progress.
        WatchCase{"countUnknown", [](int) { return std::optional<std::uint64_t>(); }, true}),
    [](const ::testing::TestParamInfo<WatchCase>& p) { return std::string(p.param.name); });

// Stopped, the watch calls neither `stalled` nor the count again, and a write that completes with
// none left ends its time-out.
TEST(WriteStallWatch, EndsWithItsWritesOrWhenStopped) {
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "write completed");
        boost::asio::io_context io;
        int stalls = 0;
        int looks = 0;
        auto watch = WriteStallWatch::make(
            boost::asio::make_strand(io), kTimeout, [&] { ++stalls; },
            [&] { return std::optional<std::uint64_t>(++looks); });
        watch->started();
        if (stop) {
            watch->stop();
        } else {
            watch->completed();
        }
        const int looksBefore = looks;
        io.run_for(5 * kTimeout);
        EXPECT_EQ(stalls, 0);
        EXPECT_EQ(looks, looksBefore);
    }
}

}  // namespace
}  // namespace vesk::cloud
