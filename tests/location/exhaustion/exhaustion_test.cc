// The engine when memory runs out: an estimate that fails at any allocation leaves the client's
// record, its map history included, as it was; and with large allocations failing on every thread,
// the exported estimate's failure, and that of its fallback answer, stay exceptions that its
// barrier handles, with no packing thread ending the process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "location/location_json/codec.h"
#include "location/loclib/fusion/store.h"
#include "location/mobile/mobile.h"
#include "tests/location/exhaustion/allocation_failure.h"

namespace vesk::loclib {
namespace {

using Json = nlohmann::json;

constexpr const char* kDevices = R"([{"uuid":"u","major":1,"minors":[2],"map_id":"m1"},)"
                                 R"({"uuid":"u","major":1,"minors":[3],"map_id":"m2"}])";

Json request(int minor, const std::string& collection = "") {
    return Json{
        {"V", 1},
        {"Date", "2018-03-04T05:06:07.890Z"},
        {"Device", {{"OS", "iOS"}}},
        {"Marker", {{"Collection", collection}}},
        {"Beacon",
         {{{"UUID", "u"}, {"Major", "1"}, {"Minor", std::to_string(minor)}, {"RSSI", -60}}}},
        {"Sequence", {{"Id", 7}}}};
}

Json response(std::uint64_t key) {
    return Json{{"MapName", "m1"},
                {"XFloat", 12.5},
                {"YFloat", 4.25},
                {"RawEstimate", {{"X", 13}, {"Y", 3}, {"Z", 1}}},
                {"VeskID", std::string(600, 'v')},
                {"Sequence", {{"Id", key}}}};
}

// A map record whose path graph is a row of `nodes` nodes 1 m apart.
Json pathMap(const std::string& id, int nodes) {
    Json list = Json::array();
    for (int i = 0; i < nodes; ++i) {
        Json edges = Json::object();
        if (i + 1 < nodes) edges["n" + std::to_string(i + 1)] = 1.0;
        list.push_back({{"name", "n" + std::to_string(i)},
                        {"position", {{"x", 10.0 * i}, {"y", 10.0}}},
                        {"edges", edges}});
    }
    return Json{{"id", id},
                {"org_id", "o"},
                {"site_id", "s"},
                {"ppm", 10},
                {"wayfinding_path", {{"nodes", list}}}};
}

// One failed allocation at a time, over the whole of an estimate on a request with beacons: every
// failure, before or after the map choice, leaves the record whole, and the estimate that
// completes takes its map into the history.
TEST(EstimateUnderAllocationFailure, AFailureAnywhereLeavesTheRecordAndItsMapHistoryAsTheyWere) {
    const double now = 1520139967.0;
    fusion::Store s([&] { return now; }, std::string(40, 'a'));
    ASSERT_TRUE(s.InitializeDR(""));
    ASSERT_TRUE(s.StoreSiteDevices("", kDevices));
    s.GetLocationEstimate("", request(2).dump(), 0);
    ASSERT_TRUE(s.Insert("", R"({"Time":5,"Type":"walk"})"));
    s.StoreEpResponse("", response(0).dump(), 100);
    // The record as text: its state, and the rest with the map history.
    const auto snapshot = [&] {
        std::pair<std::string, std::string> text;
        s.View("", [&](const fusion::Data& d) {
            text.first = json::encode(d.State);
            text.second = d.LastCollection + "|" + std::to_string(d.NewResponses.size()) + "|" +
                          json::encode(d.TsMap);
        });
        return text;
    };
    const auto before = snapshot();
    const std::string changing = request(3, "collection is in progress").dump();

    std::int64_t failures = 0;
    bool completed = false;
    for (std::int64_t n = 0; !completed; ++n) {
        test::failOneAllocationOfThisThread(n);
        try {
            s.GetLocationEstimate("", changing, 1);
            completed = true;
        } catch (const std::bad_alloc&) {
            ++failures;
        }
        test::allowAllocations();
        if (!completed) {
            const auto after = snapshot();
            ASSERT_EQ(after.second, before.second) << "allocation " << n;
            ASSERT_TRUE(after.first == before.first) << "the state changed at allocation " << n;
        }
    }
    EXPECT_GT(failures, 0);
    s.View("", [](const fusion::Data& d) {
        ASSERT_EQ(d.TsMap.Ids.size(), 2u);
        EXPECT_EQ(d.TsMap.Ids.back(), "m2");
        EXPECT_EQ(d.LastCollection, "collection is in progress");
    });
}

// The test's stand-in for exhaustion is sound: a thread-local object with a destructor, first used
// while allocations fail, ends the process as the C library does.
TEST(ExhaustionDeathTest, AThreadLocalObjectFirstUsedWhileAllocationsFailEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            test::failAllocationsFrom(1 << 14);
            thread_local std::string text;
            text = "first use";
        },
        "failed to register TLS destructor");
}

// The address space nearly exhausted: every allocation of 16 KiB or more fails, on every thread.
// The estimate fails while its state is packed on the engine's workers; the barrier logs that and
// answers with the fallback, which fails the same way and gives the empty answer.
TEST(ExhaustionDeathTest, EstimateAndItsFallbackFailAsExceptionsTheBarrierHandles) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            mobile::MobileInitializeDR();
            // A map whose path graph makes the packed state larger than the allocations that
            // fail, while the estimate's own copies stay smaller.
            mobile::MobileStoreSiteDevices(kDevices);
            mobile::MobileStoreMapInfo(Json::array({pathMap("m1", 400)}).dump());
            const std::string text = request(2).dump();
            test::failAllocationsFrom(1 << 14);
            const std::string answer = mobile::MobileGetLocationEstimate(text);
            test::allowAllocations();
            // Memory back: the next estimate is answered in full.
            const std::string next = mobile::MobileGetLocationEstimate(text);
            std::exit(answer.empty() && !next.empty() ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "GetLocationEstimate failed");
}

}  // namespace
}  // namespace vesk::loclib
