/*
 * Checks how an Event becomes its protobuf form through eventToPbEvent, and how Event::Equals
 * compares two events by that form. The fixture replaces the eventHostname and eventLog hooks.
 * Every conversion of an event without a host therefore gets "host-1", and every logged line lands
 * in logged, where the last test reads it. The tests cover fields left out when zero or empty, the
 * wire field picked for each metric kind, the error for integer metrics narrower than 64 bits, and
 * which Equals failures are returned and which are only logged.
 */
#include "utils/rivent/event.h"

#include <gtest/gtest.h>

#include <limits>

namespace vesk::utils::rivent {
namespace {

struct EventConversion : ::testing::Test {
    std::vector<std::string> logged;
    void SetUp() override {
        // The hooks are set again before each test, so the host is the same on any machine.
        eventHostname() = [] { return std::string("host-1"); };
        eventLog() = [this](const std::string& line) { logged.push_back(line); };
    }
};

TEST_F(EventConversion, ZeroFieldsLeftOutAndHostFilledIn) {
    Event event;
    // A tag list made only of empty strings gives no tags at all. The list in the next test has
    // one non-empty entry, and there both entries are kept, the empty one included.
    event.Tags = {"", ""};
    event.Metric = MetricValue(int64_t{0});
    const auto result = eventToPbEvent(event);
    ASSERT_TRUE(result.ok());
    // The conversion writes the host into the caller's event as well as into the result.
    EXPECT_EQ(event.Host, "host-1");
    EXPECT_EQ(result->host(), "host-1");
    EXPECT_EQ(result->tags_size(), 0);
    EXPECT_FALSE(result->has_time());
    EXPECT_FALSE(result->has_ttl());
    EXPECT_FALSE(result->has_service());
    // A zero int64 metric is still set, while the zero time and ttl are left out.
    EXPECT_TRUE(result->has_metric_sint64());
    EXPECT_EQ(result->metric_sint64(), 0);
    EXPECT_EQ(result->attributes_size(), 0);
}

TEST_F(EventConversion, FieldsAndMetricKinds) {
    Event event;
    event.Ttl = 2.5f;
    event.Time = 1700000000;
    event.Tags = {"a", ""};
    event.Host = "h";
    event.State = "ok";
    event.Service = "svc";
    event.Description = "d";
    event.Attributes = std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}};
    event.Metric = MetricValue(std::numeric_limits<uint64_t>::max());
    auto result = eventToPbEvent(event);
    ASSERT_TRUE(result.ok());
    const auto& pb = *result;
    EXPECT_FLOAT_EQ(pb.ttl(), 2.5f);
    EXPECT_EQ(pb.time(), 1700000000);
    ASSERT_EQ(pb.tags_size(), 2);
    EXPECT_EQ(pb.tags(1), "");
    EXPECT_EQ(pb.host(), "h");
    EXPECT_EQ(pb.state(), "ok");
    EXPECT_EQ(pb.service(), "svc");
    EXPECT_EQ(pb.description(), "d");
    ASSERT_EQ(pb.attributes_size(), 2);
    // Attributes come out in key order, which the std::map already holds.
    EXPECT_EQ(pb.attributes(0).key(), "a");
    EXPECT_EQ(pb.attributes(1).value(), "2");
    // The largest uint64 has all 64 bits set, so in the signed field it reads as -1.
    EXPECT_EQ(pb.metric_sint64(), -1);

    event.Metric = MetricValue(1.5f);
    EXPECT_FLOAT_EQ(eventToPbEvent(event)->metric_f(), 1.5f);
    event.Metric = MetricValue(2.25);
    const auto doubled = eventToPbEvent(event);
    EXPECT_DOUBLE_EQ(doubled->metric_d(), 2.25);
    // A double metric fills only metric_d, and the sint64 field stays unset.
    EXPECT_FALSE(doubled->has_metric_sint64());
}

TEST_F(EventConversion, NarrowIntegersFail) {
    for (const auto& [metric, kind] :
         std::vector<std::pair<MetricValue, std::string>>{{MetricValue(int32_t{1}), "int32"},
                                                          {MetricValue(uint8_t{1}), "uint8"},
                                                          {MetricValue(int16_t{1}), "int16"}}) {
        Event event;
        event.Metric = metric;
        const auto result = eventToPbEvent(event);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, "Metric of invalid type (type " + kind + ")");
        // The host is filled in even when the metric is rejected, so that step runs before the
        // type check.
        EXPECT_EQ(event.Host, "host-1");
    }
}

TEST_F(EventConversion, EqualsComparesWireForms) {
    Event a;
    a.Service = "s";
    a.Metric = MetricValue(int64_t{3});
    Event b = a;
    b.Host = "host-1";
    // The events are equal although a has no host, because a's conversion fills in "host-1".
    const auto same = a.Equals(b);
    EXPECT_TRUE(same.first);
    EXPECT_FALSE(same.second.has_value());
    // The value is the same but the metric kind differs, so the wire forms differ.
    b.Metric = MetricValue(3.0);
    EXPECT_FALSE(a.Equals(b).first);

    Event bad;
    bad.Metric = MetricValue(int32_t{1});
    // When the receiver fails to convert, the error comes back in second and nothing is logged.
    const auto first = bad.Equals(a);
    EXPECT_FALSE(first.first);
    EXPECT_TRUE(first.second);
    EXPECT_TRUE(logged.empty());
    // When the argument fails to convert, the failure is logged once with a prefix instead.
    const auto second = a.Equals(bad);
    EXPECT_FALSE(second.first);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0],
              "Failed to convert event to protobuf: Metric of invalid type (type int32)");
}

}  // namespace
}  // namespace vesk::utils::rivent
