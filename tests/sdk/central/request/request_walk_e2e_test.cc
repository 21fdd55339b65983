// The location requests of a phone walking through the office site, as the stand-in cloud receives
// them over loopback TLS: one a second, each inflated and complete, and an outage in the middle of
// the walk cached and sent afterwards in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>

#include "platform/sim/radio.h"
#include "tests/sdk/central/end_to_end_fixture.h"
#include "tests/sdk/central/request/request_fixture.h"
#include "tools/sim/walk.h"

namespace vesk::central::testing {
namespace {

using json = nlohmann::json;

// The location requests the stand-in cloud received over the WebSocket, inflated, in order.
class ReceivedRequests {
public:
    void add(const cloud::Bytes& message) {
        const auto frame = cloud::parseEpFrame(message);
        if (!frame || frame->subject != "ep-req") return;
        json request = json::parse(requestText(std::string(frame->payloadText())), nullptr, false);
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }
    std::vector<json> all() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<json> requests_;
};

class RequestWalkEndToEnd : public CentralEndToEnd {
protected:
    RequestWalkEndToEnd() : CentralEndToEnd({.organisation = kOrg, .secret = kSecret}) {
        location_ = platform::location::SimulatedLocationService::create(
            platform::location::AuthorizationStatus::AuthorizedWhenInUse);
    }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CentralEndToEnd::SetUp());
        services::VeskLogEvent::setClock(&runtime_.clock());
        cloud().terminator().setFrameObserver(
            [this](const cloud::Bytes& message) { received_.add(message); });

        site_ = sim::SiteFile::load(siteFile()).value();
        ASSERT_TRUE(radio_.addSiteFile(siteFile()));
        sim::WalkOptions walkOptions;
        walkOptions.seed = 7;
        walkOptions.legs = 4;
        walk_ = sim::Walk::plan(*site_, walkOptions).value();
    }
    void TearDown() override {
        if (walk_) walk_->stop();
        radio_.stop();
        CentralEndToEnd::TearDown();
        services::VeskLogEvent::setClock(nullptr);
    }

    ReceivedRequests received_;
    std::optional<sim::SiteFile> site_;
    platform::sim::SimulatedRadio radio_{runtime_, adapter_, 11};
    std::shared_ptr<sim::Walk> walk_;
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

TEST_F(RequestWalkEndToEnd, OneCompleteRequestASecondAndAnOutageSentAfterwardsInOrder) {
    CentralPlatform p = platform();
    p.engine = std::make_shared<ScriptedEngine>();
    makeManager(delegate_, std::move(p));
    manager_->setShouldUseUDP(false);
    manager_->setShouldSendMillibars(true);

    // The organisation's beacons, as the site data's device list would give them to the scanner.
    auto filter = std::make_shared<sensing::VeskFilterListManager>();
    const std::string siteId = site_->sites().at(0).at("id").get<std::string>();
    filter->procuredBeaconResponseAndOrgID(*site_->devicesOfSite(siteId), site_->organisationId());
    const auto scanner = manager_->getBeaconManagerInstance();
    scanner->setVeskFilterListManager(filter);
    scanner->setQBleList(filter->listOfQBLEs().value_or(services::VeskQBLEList{}));

    walk_->drive(runtime_, &radio_, motion_, location_);
    radio_.start();
    ASSERT_NO_FATAL_FAILURE(startAndWaitForLink());

    // Virtual time moves on only once nothing from the cloud is on its way (settled()), so that
    // each answer is taken at the instant of the tick it answers. An answer taken a simulated
    // second late counts as unanswered meanwhile; from the eighth in a row the manager pings the
    // cloud, and the pong, a report of the link being up, starts the request timer afresh at
    // whatever instant of a second it is taken: that request comes early, with a part of a
    // second's samples. During the outage: once the manager has heard that the link is down.
    const auto quiet = [&](bool reachable) {
        return reachable ? settled() : !manager_->getConnectionStatus();
    };
    // Each simulated second is one tick, which sends (or caches) one request: the cloud has it,
    // and the manager its answer, before the next. The tick's time is kept for each request
    // number.
    std::map<std::int64_t, double> tickTimes;
    std::size_t cached = 0;
    const auto second = [&](bool reachable) {
        const std::int64_t seqNum = fields().seqNum;
        runtime_.advance(1.0);
        runtime_.runUntilIdle();
        if (fields().seqNum != seqNum + 1) {
            ADD_FAILURE() << "the tick made no request; beams: "
                          << fields().beaconInformation.get().dump().substr(0, 200);
            return false;
        }
        tickTimes[seqNum] = runtime_.clock().now();
        if (!reachable) ++cached;
        return pumpUntil([&] { return quiet(reachable); });
    };
    // The scanner has heard nothing yet at the connection's instant: the first request may come
    // with the first second.
    ASSERT_TRUE(pumpUntil([&] { return settled(); }));
    for (std::int64_t s = 1; s < fields().seqNum; ++s) tickTimes[s] = runtime_.clock().now();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(second(true)) << "second " << i;

    // The network goes down for five seconds: nothing reaches the cloud, the requests are kept.
    network_->setStatus(platform::NetworkStatus::NotReachable);
    const std::size_t beforeOutage = received_.size();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(second(false)) << "second " << i << " of the outage";
    EXPECT_EQ(fields().jsonCache.size(), 5u);
    EXPECT_EQ(received_.size(), beforeOutage);

    // It comes back and the link is opened again (the connection check's work); the first tick
    // that finds it up sends the five, oldest first, then its own.
    network_->setStatus(platform::NetworkStatus::ReachableViaWiFi);
    ASSERT_TRUE(pumpUntil([&] { return !linkUp(); }));
    impl().session().connectWebSocket();
    ASSERT_TRUE(pumpUntil([&] { return linkUp() && settled(); })) << "no reconnection";
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(second(true)) << "second " << i << " after the outage";
    manager_->stopLocationUpdates();
    runtime_.runUntilIdle();

    const auto requests = received_.all();
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(fields().seqNum - 1));
    ASSERT_EQ(cached, 5u);
    EXPECT_EQ(fields().jsonCache.size(), 0u);
    std::set<std::string> siteUuids;
    for (const auto& device : site_->devices()) siteUuids.insert(device.uuid);
    const auto formatter = impl().getDateFormatterInstance();
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const json& r = requests[i];
        SCOPED_TRACE("request " + std::to_string(i));
        ASSERT_TRUE(r.is_object()) << "not inflated";
        for (const char* key : kRequestKeys) EXPECT_TRUE(r.contains(key)) << key;
        // Nothing lost or repeated: the request numbers run on through the outage, and each
        // request carries the time of the tick that made it.
        const auto seqNum = static_cast<std::int64_t>(i + 1);
        EXPECT_EQ(r["SeqNum"], seqNum);
        EXPECT_EQ(r["Date"], formatter->getDateFormatter().stringFromDate(tickTimes[seqNum]));
        // The walk's beams and samples.
        ASSERT_TRUE(r["Beacon"].is_array());
        EXPECT_FALSE(r["Beacon"].empty());
        EXPECT_LE(r["Beacon"].size(), RequestTick::kMaxBeams);
        for (const auto& beam : r["Beacon"]) {
            std::string uuid = beam.value("UUID", std::string());
            std::transform(uuid.begin(), uuid.end(), uuid.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            EXPECT_TRUE(siteUuids.count(uuid)) << beam.dump();
        }
        if (i == 0) continue;  // the first may come at the instant the link opened
        // A second of the sampler's 62.5 Hz: acceleration cut to the last 60, attitude whole,
        // rotation cut to the last 10; the compass's five a second; the mean pressure at the
        // site's altitude.
        EXPECT_EQ(r["LinearAcc"].size(), 60u);
        EXPECT_GE(r["Quaternion"].size(), 61u);
        EXPECT_LE(r["Quaternion"].size(), 64u);
        EXPECT_EQ(r["Gyroscope"].size(), 10u);
        EXPECT_GE(r["Compass"].size(), 4u);
        EXPECT_LE(r["Compass"].size(), 6u);
        EXPECT_GT(r["MilliBars"].get<double>(), 940.0);
        EXPECT_LT(r["MilliBars"].get<double>(), 960.0);
        // Each request's samples are those of the second before its tick.
        for (const auto& sample : r["Quaternion"]) {
            const double time = sample.value("Time", 0.0);
            EXPECT_GT(time, tickTimes[seqNum] - 1.05);
            EXPECT_LE(time, tickTimes[seqNum] + 1e-6);
        }
    }
    EXPECT_EQ(requests[beforeOutage]["WebsocketNum"], 1);
    EXPECT_EQ(requests[beforeOutage + 5]["WebsocketNum"], 2);
}

}  // namespace
}  // namespace vesk::central::testing
