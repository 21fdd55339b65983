/*
 * Tests the metric Telemetry layer on a ManualClock, which moves only through advance, so
 * time-based results are exact. Counters and gauges publish their values into a statsock Registry.
 * A change is queued only while ENABLED is set, and a metric is queued at most once. Rates fold
 * finished intervals into a stored average, and defineFlags plus flag parsing fill CONFIG.
 */
#include "utils/metric/telemetry.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/utils/manual_clock.h"

namespace vesk::utils::metric {
namespace {

struct TelemetryFixture : ::testing::Test {
    statsock::Registry registry;
    testing::ManualClock clock;
    // Declared after registry and clock, so both exist when it is constructed.
    Telemetry telemetry{registry, clock};
};

using Counters = TelemetryFixture;

TEST_F(Counters, CountersAndGaugesArePublishedWithTheirValues) {
    auto counter = telemetry.NewCounter("requests");
    auto gauge = telemetry.NewGauge("level");
    counter->Inc();
    counter->Add(41);
    gauge->Add(5);
    // 5 - 10 + 1 - 1 leaves the gauge at -5.
    gauge->Sub(10);
    gauge->Inc();
    gauge->Dec();
    EXPECT_EQ(counter->Value(), 42u);
    EXPECT_EQ(counter->String(), "42");
    EXPECT_DOUBLE_EQ(counter->FValue(), 42.0);
    EXPECT_EQ(gauge->String(), "-5");
    // The counter is published as an unsigned JSON number.
    EXPECT_EQ(registry.value("requests")(), nlohmann::json(42u));
    EXPECT_EQ(registry.value("level")(), nlohmann::json(-5));
    gauge->Set(-3);
    EXPECT_EQ(gauge->String(), "-3");
}

TEST_F(Counters, TrackTimeMeasuresOnTheTelemetryClock) {
    auto gauge = telemetry.NewGauge("elapsed");
    const auto start = clock.now();
    clock.advance(1.5);
    gauge->TrackTime(start);
    // 1.5 s on the manual clock is stored as 1,500,000,000, that is, nanoseconds since `start`.
    EXPECT_EQ(gauge->Value(), 1'500'000'000);
}

TEST_F(Counters, SwitchMayBeSetWhileOtherThreadsUpdate) {
    // Every update reads the switch; under ThreadSanitizer a plain flag shows a race here.
    auto counter = telemetry.NewCounter("c");
    flag::FlagSet flags("t", flag::ErrorHandling::ContinueOnError);
    telemetry.defineFlags(flags, "staging", "vesk.net", "box");
    std::atomic<bool> stop{false};
    std::thread updater([&] {
        while (!stop.load()) counter->Inc();
    });
    // The switch flips 200 times while the updater increments: odd i sets "true", even i sets "0".
    // A falsy result from Set means the value was accepted.
    for (int i = 0; i < 200; ++i) ASSERT_FALSE(flags.Set("metric.enabled", i % 2 ? "true" : "0"));
    ASSERT_FALSE(flags.Set("metric.enabled", "true"));
    stop.store(true);
    updater.join();
    // The switch was left on, so this increment must be queued.
    counter->Inc();
    EXPECT_TRUE(telemetry.isQueued(counter.get()));
    // Setting the flag leaves its default at "false".
    EXPECT_EQ(flags.Lookup("metric.enabled")->DefValue, "false");
}

TEST_F(Counters, ChangesAreQueuedOnlyWhenEnabledAndOnce) {
    auto counter = telemetry.NewCounter("c");
    auto gauge = telemetry.NewGauge("g");
    counter->Inc();
    gauge->Set(1);
    // ENABLED is still false, so neither change was queued.
    EXPECT_EQ(telemetry.queuedCount(), 0u);
    telemetry.ENABLED = true;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i) counter->Inc();
        });
    }
    for (auto& thread : threads) thread.join();
    // The one increment made earlier plus 4 × 250.
    EXPECT_EQ(counter->Value(), 1001u);
    // A thousand increments from four threads still leave one queue entry for the counter.
    EXPECT_EQ(telemetry.queuedCount(), 1u);
    EXPECT_TRUE(telemetry.isQueued(counter.get()));
    gauge->Dec();
    EXPECT_EQ(telemetry.queuedCount(), 2u);
}

TEST(DecayingAverageTest, Weights) {
    DecayingAverage a;
    a.Init(0);
    a.Add(128);
    // Starting from 0, one Add of 128 gives exactly 1.0.
    EXPECT_DOUBLE_EQ(a.Value(), 1.0);
    DecayingAverage w;
    w.WeightedAdd(10, 1);
    // One WeightedAdd of 10 with weight 1 on a fresh average gives 5.0.
    EXPECT_DOUBLE_EQ(w.Value(), 5.0);
    w.Init(123456.789);
    // String prints five significant digits in exponent form.
    EXPECT_EQ(w.String(), "1.2346e+05");
}

using Rates = TelemetryFixture;

TEST_F(Rates, FirstTickOnlyStartsTheClock) {
    auto rate = telemetry.NewRate("r");
    EXPECT_EQ(rate->Count(), 0u);
    rate->Tick();
    EXPECT_EQ(rate->Count(), 1u);
    const auto events = rate->appendToRiemann({});
    ASSERT_EQ(events.size(), 2u);
    // With no Service prefix set, event names start with the separating dot.
    EXPECT_EQ(events[0].Service, ".r.count");
    EXPECT_EQ(std::get<uint64_t>(*events[0].Metric), 1u);
    EXPECT_EQ(events[1].Service, ".r.rate");
    EXPECT_EQ(std::get<double>(*events[1].Metric), 0.0);
    clock.advance(2.5);
    // After only the starting tick, no interval has finished and the rate stays 0 however much
    // time passes.
    EXPECT_EQ(rate->Value(), 0.0);
    EXPECT_EQ(rate->String(), "0/s");
}

TEST_F(Rates, IntervalsFoldIntoTheStoredRate) {
    auto rate = telemetry.NewRate("r");
    rate->Tick();  // t = 0: starts the clock
    clock.advance(0.5);
    rate->Tick();
    clock.advance(0.5);
    rate->Tick();  // t = 1: 2 ticks over 1 s, the first fold sets the rate to 2
    auto storedRate = [&] { return std::get<double>(*rate->appendToRiemann({})[1].Metric); };
    // In this test, ticks at 1 s and 2 s into an interval fold it, while ticks 0.3 s and 0.5 s in
    // do not.
    EXPECT_DOUBLE_EQ(storedRate(), 2.0);
    // Asked right at the start of an interval, the stored rate.
    EXPECT_DOUBLE_EQ(rate->Value(), 2.0);
    clock.advance(0.3);
    rate->Tick();
    clock.advance(1.7);
    rate->Tick();  // t = 3: 2 ticks over 2 s, blended with weight 2: (2 + 2 * 1) / 3
    EXPECT_DOUBLE_EQ(storedRate(), 4.0 / 3.0);
    EXPECT_EQ(rate->Count(), 5u);
    clock.advance(0.5);
    rate->Tick();  // in progress: 1 tick over 0.5 s, not stored
    // The stored rate at weight 1 is blended with the interval in progress (1 tick / 0.5 s = 2) at
    // weight 0.5, giving 14/9.
    EXPECT_DOUBLE_EQ(rate->Value(), (4.0 / 3.0 + 0.5 * 2.0) / 1.5);
    EXPECT_DOUBLE_EQ(storedRate(), 4.0 / 3.0);
    EXPECT_EQ(rate->Count(), 6u);
}

using Events = TelemetryFixture;

TEST_F(Events, MetricsDescribeThemselvesWithTheServicePrefix) {
    // The Service prefix is joined to each metric name with a dot.
    telemetry.CONFIG.Service = "engine";
    auto counter = telemetry.NewCounter("hits");
    auto gauge = telemetry.NewGauge("depth");
    counter->Add(3);
    gauge->Set(-2);
    // appendToRiemann returns the list it was given with its own event added, so chaining keeps
    // the counter first and the gauge second.
    auto events = gauge->appendToRiemann(counter->appendToRiemann({}));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Service, "engine.hits");
    EXPECT_EQ(std::get<uint64_t>(*events[0].Metric), 3u);
    EXPECT_EQ(events[1].Service, "engine.depth");
    // Gauges report a signed value, counters an unsigned one.
    EXPECT_EQ(std::get<int64_t>(*events[1].Metric), -2);
}

TEST_F(Events, FlagsFillTheConfiguration) {
    flag::FlagSet flags("t", flag::ErrorHandling::ContinueOnError);
    // The defaults are filled in as soon as the flags are defined, before any parsing: the
    // hostname from the environment and domain, the client hostname as given, port 5555 and
    // runtime metrics on.
    telemetry.defineFlags(flags, "staging", "vesk.net", "box");
    EXPECT_EQ(telemetry.CONFIG.Hostname, "monitor-000-staging.vesk.net");
    EXPECT_EQ(telemetry.CONFIG.ClientHostname, "box");
    EXPECT_EQ(telemetry.CONFIG.Port, 5555);
    EXPECT_TRUE(telemetry.CONFIG.RuntimeMetrics);
    ASSERT_FALSE(
        flags.PartialParse({"-metric.enabled", "-metric.port=6000", "-metric.runtime=false"}));
    EXPECT_TRUE(telemetry.ENABLED);
    EXPECT_EQ(telemetry.CONFIG.Port, 6000);
    EXPECT_FALSE(telemetry.CONFIG.RuntimeMetrics);
}

}  // namespace
}  // namespace vesk::utils::metric
