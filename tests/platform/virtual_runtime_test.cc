/*
 * Checks VirtualRuntime, whose queues and timers run only when the test drives virtual time with
 * advance or runUntilIdle. Tasks run in order of due time, then in posting order across all
 * queues. Its clock reads the virtual instant, and a queue's isCurrent is true only inside that
 * queue's own tasks. Timers tick on schedule, stop when cancelled or when their handle is dropped,
 * and a zero interval still lets time pass.
 */
#include "platform/runtime/virtual_runtime.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::platform {
namespace {

// What escapes a task (posted, delayed or a timer's tick) is logged with its queue's label and
// goes no further: the queue and the timer go on.
TEST(VirtualRuntime, TaskThatThrowsIsLoggedAndTheQueueGoesOn) {
    VirtualRuntime runtime;
    auto queue = runtime.makeQueue("engine.requests");
    std::vector<std::string> order;
    int ticks = 0;
    ::testing::internal::CaptureStderr();
    // Exceptions of any type are caught, even a thrown int; the captured stderr must show the
    // queue label and the messages.
    queue->post([] { throw std::length_error("vector::reserve"); });
    queue->post([&] { order.push_back("after"); });
    runtime.postAfter(queue, 1.0, [] { throw 7; });
    auto timer = runtime.makeRepeatingTimer(queue, 1.0, 0.0, false, [&] {
        ++ticks;
        throw std::runtime_error("tick");
    });
    runtime.advance(3.5);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(order, std::vector<std::string>{"after"});
    // The timer, with an interval of 1 and no immediate tick, ticks at 1, 2 and 3 within 3.5 s,
    // throwing each time yet staying scheduled.
    EXPECT_EQ(ticks, 3);
    EXPECT_NE(log.find("engine.requests"), std::string::npos) << log;
    EXPECT_NE(log.find("vector::reserve"), std::string::npos) << log;
    EXPECT_NE(log.find("tick"), std::string::npos) << log;
}

TEST(VirtualRuntime, RunsTasksInTimeThenPostingOrder) {
    VirtualRuntime runtime;
    auto a = runtime.makeQueue("a");
    auto b = runtime.makeQueue("b");
    std::vector<std::string> order;
    runtime.postAfter(a, 2.0, [&] { order.push_back("a@2"); });
    b->post([&] { order.push_back("b@0"); });
    a->post([&] {
        order.push_back("a@0");
        b->post([&] { order.push_back("b@0 from a"); });
    });
    runtime.postAfter(b, 1.0, [&] { order.push_back("b@1"); });

    runtime.runUntilIdle();
    // runUntilIdle runs only what is due now. b@0 comes first because it was posted before a's
    // task, the task posted from inside a's task follows them, and the delayed tasks wait.
    EXPECT_EQ(order, (std::vector<std::string>{"b@0", "a@0", "b@0 from a"}));
    runtime.advance(5.0);
    EXPECT_EQ(order, (std::vector<std::string>{"b@0", "a@0", "b@0 from a", "b@1", "a@2"}));
    // elapsed counts from the start of the runtime, whatever its clock's initial reading.
    EXPECT_DOUBLE_EQ(runtime.elapsed(), 5.0);
}

TEST(VirtualRuntime, ClockFollowsVirtualTimeAndTasksSeeTheirOwnInstant) {
    // The argument sets the clock's starting reading, so 10 s of advance brings it to 1010.
    VirtualRuntime runtime(1000.0);
    auto queue = runtime.makeQueue("q");
    double seen = 0;
    runtime.postAfter(queue, 2.5, [&] { seen = runtime.clock().now(); });
    runtime.advance(10.0);
    // The task sees its own due time, 1000 + 2.5, not the end of the advance.
    EXPECT_DOUBLE_EQ(seen, 1002.5);
    EXPECT_DOUBLE_EQ(runtime.clock().now(), 1010.0);
    // nowNanos is the same instant in nanoseconds: 1010 × 10^9.
    EXPECT_EQ(runtime.clock().nowNanos(), 1010'000'000'000LL);
}

TEST(VirtualRuntime, IsCurrentOnlyInsideTheQueuesOwnTasks) {
    VirtualRuntime runtime;
    auto a = runtime.makeQueue("a");
    auto b = runtime.makeQueue("b");
    bool aInA = false, bInA = true;
    a->post([&] {
        aInA = a->isCurrent();
        bInA = b->isCurrent();
    });
    runtime.runUntilIdle();
    EXPECT_TRUE(aInA);
    EXPECT_FALSE(bInA);
    EXPECT_FALSE(a->isCurrent());
}

TEST(VirtualRuntime, RepeatingTimerTicksOnScheduleWithOrWithoutFireNow) {
    struct Case {
        bool fireNow;
        double advance;
        int ticks;
    };
    for (const Case& c :
         {Case{true, 0.0, 1}, Case{true, 3.0, 4}, Case{false, 0.5, 0}, Case{false, 3.0, 3}}) {
        VirtualRuntime runtime;
        int ticks = 0;
        auto timer = runtime.makeRepeatingTimer(runtime.makeQueue("t"), 1.0, 0.1, c.fireNow,
                                                [&] { ++ticks; });
        runtime.advance(c.advance);
        EXPECT_EQ(ticks, c.ticks) << "fireNow=" << c.fireNow << " advance=" << c.advance;
    }
}

TEST(VirtualRuntime, CancelledOrDroppedTimersStopTicking) {
    VirtualRuntime runtime;
    auto queue = runtime.makeQueue("t");
    int kept = 0, cancelled = 0, dropped = 0;
    auto keptTimer = runtime.makeRepeatingTimer(queue, 1.0, 0, false, [&] { ++kept; });
    TimerPtr cancelTimer;
    cancelTimer = runtime.makeRepeatingTimer(queue, 1.0, 0, false, [&] {
        if (++cancelled == 2) cancelTimer->cancel();
    });
    // The handle is discarded at once, and the timer never ticks.
    runtime.makeRepeatingTimer(queue, 1.0, 0, false, [&] { ++dropped; });  // handle dropped at once
    runtime.advance(5.0);
    EXPECT_EQ(kept, 5);
    EXPECT_EQ(cancelled, 2);
    // A timer cancelled from inside its own tick reports itself inactive.
    EXPECT_FALSE(cancelTimer->isActive());
    EXPECT_EQ(dropped, 0);
}

TEST(VirtualRuntime, OneShotTimerFiresOnceAndMayReleaseItselfInItsTask) {
    VirtualRuntime runtime;
    int fired = 0;
    TimerPtr timer;
    timer = runtime.makeOneShotTimer(runtime.mainQueue(), 10.0, [&] {
        ++fired;
        timer.reset();  // the task's own handle goes away while it runs
    });
    runtime.advance(9.9);
    EXPECT_EQ(fired, 0);
    runtime.advance(100.0);
    EXPECT_EQ(fired, 1);
    // The handle was reset inside the task, and the timer did not fire again over the further 100
    // s.
    EXPECT_EQ(timer, nullptr);
}

TEST(VirtualRuntime, ZeroIntervalTimerStillLetsTimeMove) {
    VirtualRuntime runtime;
    int ticks = 0;
    TimerPtr timer;
    timer = runtime.makeRepeatingTimer(runtime.makeQueue("z"), 0.0, 0, true, [&] {
        if (++ticks == 5) timer->cancel();
    });
    runtime.advance(1.0);
    // With a zero interval, the five ticks still happen within the advance, and the advance
    // returns once the timer cancels itself.
    EXPECT_EQ(ticks, 5);
}

}  // namespace
}  // namespace vesk::platform
