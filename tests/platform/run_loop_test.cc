#include "platform/runtime/run_loop.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

namespace vesk::platform {
namespace {

using namespace std::chrono_literals;

// Work posted to the loop's context runs on the loop's own thread, which carries its name (cut to
// what a thread name holds); a handler that throws does not stop the loop.
TEST(RunLoop, RunsItsWorkOnItsOwnNamedThread) {
    const RunLoopPtr loop = RunLoop::make("vesk.test.run-loop-name");
    EXPECT_FALSE(loop->isCurrent());
    EXPECT_EQ(loop->name(), "vesk.test.run-loop-name");
    boost::asio::post(loop->context(), [] { throw std::runtime_error("a handler's own failure"); });
    std::promise<std::pair<bool, std::string>> seen;
    boost::asio::post(loop->context(), [&] {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seen.set_value({loop->isCurrent(), name});
    });
    auto future = seen.get_future();
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    const auto [current, name] = future.get();
    EXPECT_TRUE(current);
    EXPECT_EQ(name, "vesk.test.run-l");
}

// The last hold on a loop let go by work on the loop itself: the loop stops without waiting for
// its own thread.
TEST(RunLoop, LastHoldLetGoOnItsOwnThread) {
    auto loop = RunLoop::make("vesk.test.self");
    auto go = std::make_shared<std::promise<void>>();
    auto released = std::make_shared<std::promise<void>>();
    boost::asio::post(loop->context(),
                      [held = loop, started = go->get_future().share(), released]() mutable {
                          started.wait();
                          held.reset();  // the last hold: the loop is destroyed here
                          released->set_value();
                      });
    loop.reset();
    go->set_value();
    EXPECT_EQ(released->get_future().wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace vesk::platform
