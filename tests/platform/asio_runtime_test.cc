/*
 * Tests AsioRuntime's queues and timers on a thread pool: a serial queue runs tasks one at a time
 * in posting order even with four threads, a throwing task is logged with its queue's name without
 * stopping later tasks or repeating ticks, and the main queue runs on a thread of its own. Timers
 * stop when cancelled or when their handle is dropped, and queues and timers kept past the
 * runtime's destruction drop their tasks without running them. Every wait is bounded by 10 s, so a
 * hang fails the test instead of blocking it.
 */
#include "platform/runtime/asio_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vesk::platform {
namespace {

using namespace std::chrono_literals;

TEST(AsioRuntime, SerialQueueRunsOneTaskAtATimeInOrder) {
    // Four threads give tasks the chance to overlap if the queue did not serialise them.
    AsioRuntime runtime(4);
    auto queue = runtime.makeQueue("serial");
    std::atomic<int> running{0};
    bool overlapped = false;
    std::vector<int> order;
    std::promise<void> done;
    constexpr int kTasks = 200;
    for (int i = 0; i < kTasks; ++i) {
        queue->post([&, i] {
            // fetch_add returns the previous count, so a nonzero value means another task was
            // still running; order is a plain vector written without a lock and relies on that
            // serialisation.
            if (running.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);
            running.fetch_sub(1);
            // Only the last task fulfils the promise; with in-order execution all 200 have run by
            // then.
            if (i == kTasks - 1) done.set_value();
        });
    }
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kTasks));
    for (int i = 0; i < kTasks; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(AsioRuntime, TaskThatThrowsIsLoggedAndTheQueueAndTimerGoOn) {
    AsioRuntime runtime(2);
    auto queue = runtime.makeQueue("engine.requests");
    std::promise<void> after, ticked;
    std::atomic<int> ticks{0};
    ::testing::internal::CaptureStderr();
    queue->post([] { throw std::length_error("vector::reserve"); });
    queue->post([&] { after.set_value(); });
    // The tick throws every time; reaching a third tick shows the timer keeps firing after a
    // throw.
    auto timer = runtime.makeRepeatingTimer(queue, 0.01, 0.0, true, [&] {
        if (++ticks == 3) ticked.set_value();
        throw std::runtime_error("tick");
    });
    EXPECT_EQ(after.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(ticked.get_future().wait_for(10s), std::future_status::ready);
    timer->cancel();
    std::promise<void> drained;
    // A task posted after the cancel and awaited lets ticks already queued finish before the log
    // is read.
    queue->post([&] { drained.set_value(); });
    ASSERT_EQ(drained.get_future().wait_for(10s), std::future_status::ready);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("engine.requests"), std::string::npos) << log;
    EXPECT_NE(log.find("vector::reserve"), std::string::npos) << log;
}

TEST(AsioRuntime, MainQueueHasItsOwnThreadAndKnowsItIsCurrent) {
    AsioRuntime runtime(2);
    std::promise<std::pair<bool, std::thread::id>> seen;
    runtime.mainQueue()->post([&] {
        // isCurrent is read inside the task, where it must be true; on the test thread it must be
        // false.
        seen.set_value({runtime.mainQueue()->isCurrent(), std::this_thread::get_id()});
    });
    auto future = seen.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    auto [current, thread] = future.get();
    EXPECT_TRUE(current);
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_FALSE(runtime.mainQueue()->isCurrent());
}

TEST(AsioRuntime, RepeatingTimerTicksUntilCancelledOnItsQueue) {
    AsioRuntime runtime(2);
    auto queue = runtime.makeQueue("timer");
    std::atomic<int> ticks{0};
    std::promise<void> third;
    bool onQueue = true;
    TimerPtr timer;
    std::mutex handleMutex;
    {
        // The tick reads timer, which this thread assigns; holding the lock while creating it
        // makes a tick that fires early wait until the assignment is done.
        std::lock_guard lock(handleMutex);
        timer = runtime.makeRepeatingTimer(queue, 0.01, 0.0, true, [&] {
            if (!queue->isCurrent()) onQueue = false;
            if (++ticks == 3) {
                std::lock_guard inner(handleMutex);
                // The timer is cancelled from inside its own tick.
                timer->cancel();
                third.set_value();
            }
        });
    }
    ASSERT_EQ(third.get_future().wait_for(10s), std::future_status::ready);
    // Give a cancelled timer the chance to misbehave, then check it did not tick again.
    std::promise<void> flushed;
    // 0.05 s is five tick intervals on the same queue, so a cancel that failed would push ticks
    // past 3 before this runs.
    runtime.postAfter(queue, 0.05, [&] { flushed.set_value(); });
    ASSERT_EQ(flushed.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(ticks.load(), 3);
    EXPECT_TRUE(onQueue);
}

TEST(AsioRuntime, OneShotTimerDroppedBeforeItFiresNeverRuns) {
    AsioRuntime runtime(2);
    auto queue = runtime.makeQueue("oneshot");
    std::atomic<bool> fired{false};
    // The returned handle is discarded at once, so the timer must never fire.
    runtime.makeOneShotTimer(queue, 0.02, [&] { fired = true; });  // handle dropped at once
    std::promise<void> later;
    // 0.1 s is well past the 0.02 s the one-shot would have needed.
    runtime.postAfter(queue, 0.1, [&] { later.set_value(); });
    ASSERT_EQ(later.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(fired);
}

// A socket or a manager may hold queues and timers past the runtime's end, and a task still
// pending then may hold those of the other context (a worker queue's timer holding the main queue).
TEST(AsioRuntime, QueuesAndTimersOutlivingTheRuntimeDropTheirTasks) {
    auto runtime = std::make_unique<AsioRuntime>(2);
    auto main = runtime->mainQueue();
    auto worker = runtime->makeQueue("worker");
    std::atomic<int> ran{0};
    // Every wait below captures pending, so its weak pointer shows whether any of their closures
    // is still held.
    auto pending = std::make_shared<int>(0);
    std::weak_ptr<int> pendingAlive = pending;
    auto timer =
        runtime->makeRepeatingTimer(worker, 100.0, 0.0, false, [&ran, main, pending] { ++ran; });
    auto oneShot = runtime->makeOneShotTimer(main, 100.0, [&ran, worker, pending] { ++ran; });
    runtime->postAfter(worker, 100.0, [&ran, main, pending] { ++ran; });
    runtime->postAfter(main, 100.0, [&ran, worker, pending] { ++ran; });
    // From here only the copies captured by the waits keep pending alive.
    pending.reset();
    // Started on their queues before the runtime ends.
    std::promise<void> started;
    // The round trip through worker and then main makes both queues' threads run before the
    // runtime is destroyed.
    worker->post([&] { main->post([&] { started.set_value(); }); });
    ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
    runtime.reset();

    // The timers' handles still hold their ticks; the waits without a handle are gone.
    EXPECT_FALSE(pendingAlive.expired());
    auto marker = std::make_shared<int>(0);
    std::weak_ptr<int> markerAlive = marker;
    // Posting to a queue whose runtime is gone drops the task at once, so marker is freed without
    // the task running.
    main->post([&ran, marker] { ++ran; });
    worker->post([&ran, marker = std::move(marker)] { ++ran; });
    EXPECT_TRUE(markerAlive.expired());  // dropped at once, never run
    // The main queue's thread is gone, and the test thread is not it.
    EXPECT_FALSE(main->isCurrent());
    timer->cancel();
    EXPECT_FALSE(timer->isActive());
    timer.reset();
    oneShot.reset();
    // With both timer handles cancelled or released, no closure holding pending remains.
    EXPECT_TRUE(pendingAlive.expired());
    main.reset();
    worker.reset();
    // None of the tasks, timers or delayed waits ever ran.
    EXPECT_EQ(ran.load(), 0);
}

}  // namespace
}  // namespace vesk::platform
