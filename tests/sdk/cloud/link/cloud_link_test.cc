// The cloud link end to end against the stand-in cloud: location answers over the WebSocket and
// over UDP, the UDP handshake, and client messages.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "sdk/services/compression/compression.h"
#include "sdk/services/event_bus.h"
#include "sdk/services/models/map.h"
#include "tests/sdk/cloud/link/linked_session.h"
#include "tests/sdk/services/recording_listener.h"

namespace vesk::cloud::testing_support {
namespace {

using nlohmann::json;
using terminator::StandInCloud;

class CloudLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        link_ = std::make_unique<LinkedSession>();
        ASSERT_EQ(link_->startError, "");
        bus_->addDelegate(listener_);
        ASSERT_TRUE(link_->connect(bus_));
    }
    void TearDown() override { link_.reset(); }

    LinkCollector& collector() { return *link_->collector; }
    std::size_t locations() {
        std::lock_guard lock(collector().mutex);
        return collector().locations.size();
    }
    bool waitForLocations(std::size_t count) {
        return collector().waitUntil([&] { return collector().locations.size() >= count; });
    }
    void sendOnSocket(const json& request) {
        link_->session->sendWithRequestSeqNumAndWebsocketCounter(request.dump(), 1, 1);
    }
    // Runs the handshake; true once requests go over UDP.
    bool switchToUdp() {
        collector().udp.reset();
        link_->session->sendUDPSetup();
        return collector().waitUntil([&] { return !collector().udpTests.empty(); }) &&
               collector().udp.isUsingUDP();
    }
    // The handles of the location responses posted on the bus, once there are `count` (the session
    // posts right after the router's delegate call, so a test waits for the bus as well).
    std::vector<std::int32_t> busHandles(std::size_t count) {
        for (int i = 0; i < 6000 && busHandles().size() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return busHandles();
    }
    // True once the stand-in cloud has taken `count` REST queries (its fault switches apply to a
    // query as it arrives, so a test changes them only after that).
    bool cloudHasSeenQueries(std::size_t count) {
        for (int i = 0; i < 6000 && link_->cloud->counts().restQueries < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return link_->cloud->counts().restQueries >= count;
    }
    std::vector<std::int32_t> busHandles() {
        std::vector<std::int32_t> handles;
        for (const auto& call : listener_->calls()) {
            if (call.op != services::VeskCommonDelegateOp::DidReceiveLocationResponseAndHandle)
                continue;
            handles.push_back(std::stoi(call.args.substr(call.args.rfind('|') + 1)));
        }
        return handles;
    }

    std::unique_ptr<LinkedSession> link_;
    std::shared_ptr<services::VeskCommonDelegateManager> bus_ =
        std::make_shared<services::VeskCommonDelegateManager>();
    std::shared_ptr<services::testing::RecordingListener> listener_ =
        std::make_shared<services::testing::RecordingListener>();
};

TEST_F(CloudLinkTest, RestQueriesOfBothFormsAreRoutedByTypeToBusAndDelegate) {
    const auto* site = link_->cloud->site();
    link_->session->sendRESTQueryAndType("/sites", "sites");
    link_->session->sendRESTQueryAndType(std::string("/sites/") + kSite + "/stats/zones", "zones");
    link_->session->sendFullRESTQueryAndType({{"method", "GET"}, {"url", "/self"}}, "self");
    link_->session->sendRESTQueryAndType("/no/such/path", "maps");
    ASSERT_TRUE(collector().waitUntil([&] { return collector().rest.size() == 4; }));

    std::map<std::string, json> byType;
    for (const auto& reply : collector().rest) byType[reply.type] = reply.reply;
    EXPECT_EQ(byType["sites"], site->sites());
    EXPECT_EQ(byType["zones"], *site->zonesOfSite(kSite));
    EXPECT_EQ(byType["self"], site->client());
    EXPECT_EQ(byType["maps"], (json{{"status", 404}, {"detail", "Not found."}}));
    EXPECT_TRUE(link_->session->RESTHandlerToTypeMapping().empty());

    using Op = services::VeskCommonDelegateOp;
    std::multiset<Op> posted;
    for (const auto& call : listener_->calls()) posted.insert(call.op);
    EXPECT_EQ(posted.count(Op::DidReceiveSiteInformation), 1u);
    EXPECT_EQ(posted.count(Op::DidReceiveClientInformation), 1u);
    EXPECT_EQ(posted.count(Op::DidReceiveMapInformation), 1u);  // the error object is posted too
}

TEST_F(CloudLinkTest, RestRepliesFromHandle128OnFindTheirQueries) {
    for (int i = 0; i < 200; ++i) {
        link_->session->sendRESTQueryAndType("/sites", "q" + std::to_string(i));
    }
    ASSERT_TRUE(collector().waitUntil([&] { return collector().rest.size() == 200; }));
    std::set<std::string> types;
    for (const auto& reply : collector().rest) types.insert(reply.type);
    EXPECT_EQ(types.size(), 200u);
    EXPECT_TRUE(link_->session->RESTHandlerToTypeMapping().empty());
    EXPECT_EQ(link_->session->RESTHandleCounter(), 200);
}

TEST_F(CloudLinkTest, RestFaultsAndReusedHandles) {
    // A query never answered is failed when a newer query takes its handle, 256 queries later.
    link_->cloud->setFaults({.restSilent = true});
    link_->session->sendRESTQueryAndType("/sites", "unanswered");
    ASSERT_TRUE(cloudHasSeenQueries(1));
    link_->cloud->setFaults({});
    for (int i = 1; i < 256; ++i) link_->session->sendRESTQueryAndType("/sites", "sites");
    ASSERT_TRUE(collector().waitUntil([&] { return collector().rest.size() == 255; }));
    link_->session->sendRESTQueryAndType("/sites", "again");
    ASSERT_TRUE(collector().waitUntil([&] { return collector().failures.size() == 1; }));
    EXPECT_NE(collector().failures[0].find("\"unanswered\""), std::string::npos);
    ASSERT_TRUE(collector().waitUntil([&] { return collector().rest.size() == 256; }));
    EXPECT_EQ(collector().rest.back().type, "again");

    // A wrong handle finds no query (the query stays waiting); malformed JSON reaches nobody.
    // The wrong handle's reply carries the next query's handle, so it must have been read before
    // that handle is taken: the answer to a location request sent after it on the same connection
    // shows that.
    link_->cloud->setFaults({.restWrongHandle = true});
    link_->session->sendRESTQueryAndType("/sites", "wrong handle");
    ASSERT_TRUE(cloudHasSeenQueries(258));
    link_->cloud->setFaults({});
    sendOnSocket(link_->locationRequest(kFloor0, 5.0, 5.0));
    ASSERT_TRUE(waitForLocations(1));
    EXPECT_EQ(collector().rest.size(), 256u);
    link_->cloud->setFaults({.restMalformedJson = true});
    link_->session->sendRESTQueryAndType("/sites", "malformed");
    ASSERT_TRUE(cloudHasSeenQueries(259));
    link_->cloud->setFaults({});
    link_->session->sendRESTQueryAndType("/sites", "marker");
    ASSERT_TRUE(collector().waitUntil([&] { return collector().rest.size() == 257; }));
    EXPECT_EQ(collector().rest.back().type, "marker");
    EXPECT_EQ(link_->session->RESTHandlerToTypeMapping(),
              (std::map<std::string, std::string>{{"1", "wrong handle"}}));
}

TEST_F(CloudLinkTest, LocationRequestOverTheSocketIsAnsweredWithAPositionOnItsMap) {
    sendOnSocket(link_->locationRequest(kFloor1, 20.0, 25.0));
    ASSERT_TRUE(waitForLocations(1));
    const json response = collector().locations[0];
    EXPECT_TRUE(services::VSKMap::isMapObject(response));
    EXPECT_EQ(response["MapName"], kFloor1);
    EXPECT_LT(std::hypot(response["XFloat"].get<double>() - 20.0,
                         response["YFloat"].get<double>() - 25.0),
              8.0);
    // The answer carries the request's handle: the session's first location request is 1.
    EXPECT_EQ(busHandles(1), std::vector<std::int32_t>{1});
    EXPECT_EQ(link_->cloud->counts().locationAnswers, 1u);

    // A request without beams of the site is not answered.
    sendOnSocket({{"VeskID", "x"}, {"Beacon", json::array()}});
    sendOnSocket(link_->locationRequest(kFloor0, 5.0, 5.0));
    ASSERT_TRUE(waitForLocations(2));
    EXPECT_EQ(collector().locations[1]["MapName"], kFloor0);
    EXPECT_EQ(busHandles(2), (std::vector<std::int32_t>{1, 3}));
}

TEST_F(CloudLinkTest, UdpHandshakeSwitchesRequestsToDatagramsAnsweredOnTheSocket) {
    ASSERT_TRUE(switchToUdp());
    const auto setup = json::parse(collector().udpSetups.at(0));
    EXPECT_EQ(setup["address"], "127.0.0.1:" + std::to_string(link_->cloud->udpPort()));
    EXPECT_EQ(setup["Protocol"], 2);
    EXPECT_EQ(link_->cloud->counts().udpTests, 1u);

    // 130 requests: handles from 128 on are read back as negative numbers by the session and are
    // matched on their unsigned byte.
    auto channel = collector().udp.channel();
    std::vector<std::uint32_t> tags;
    const std::string request = link_->locationRequest(kFloor0, 30, 20).dump();
    for (std::size_t i = 0; i < 130; ++i) {
        // One at a time: datagrams sent faster than they are read may be lost, as UDP allows.
        tags.push_back(channel->send(request));
        ASSERT_TRUE(waitForLocations(i + 1)) << i;
    }
    EXPECT_EQ(link_->cloud->counts().udpLocationRequests, 130u);
    EXPECT_EQ(link_->cloud->counts().locationRequests, 0u);
    std::vector<std::int32_t> handles = busHandles(130);
    ASSERT_EQ(handles.size(), 130u);
    std::sort(tags.begin(), tags.end());
    std::sort(handles.begin(), handles.end(), [](std::int32_t a, std::int32_t b) {
        return static_cast<std::uint8_t>(a) < static_cast<std::uint8_t>(b);
    });
    for (std::size_t i = 0; i < tags.size(); ++i) {
        EXPECT_TRUE(VSKUDPManager::isReplyHandleOfTag(handles[i], tags[i])) << i;
    }
}

TEST_F(CloudLinkTest, CompressedRequestsAreAnsweredToo) {
    const std::string text = link_->locationRequest(kFloor0, 12, 30).dump();
    auto compressed = services::Compression::zlibDeflate(
        ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    ASSERT_TRUE(compressed.has_value());
    Bytes payload{0x01};
    payload.insert(payload.end(), compressed->begin(), compressed->end());
    link_->session->sendDataWithRequestSeqNumAndWebsocketCounter(payload, 1, 1);
    ASSERT_TRUE(switchToUdp());
    collector().udp.channel()->sendData(payload);
    ASSERT_TRUE(waitForLocations(2));
    EXPECT_EQ(collector().locations[1]["MapName"], kFloor0);
}

TEST_F(CloudLinkTest, UnusableSetupAnswersLeaveUdpOff) {
    link_->cloud->setFaults({.udpSetupRefused = true});
    link_->session->sendUDPSetup();
    ASSERT_TRUE(collector().waitUntil([&] { return !collector().udpSetups.empty(); }));
    EXPECT_FALSE(collector().udp.isUDPSetup());
    EXPECT_EQ(collector().udp.channel(), nullptr);

    link_->cloud->setFaults({.udpTestUnanswered = true});
    link_->session->sendUDPSetup();
    ASSERT_TRUE(collector().waitUntil([&] { return collector().udpSetups.size() == 2; }));
    EXPECT_TRUE(collector().udp.isUDPSetup());
    // The test arrives but is not answered: requests stay on the socket.
    for (int i = 0; i < 500 && link_->cloud->counts().udpTests == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(link_->cloud->counts().udpTests, 1u);
    EXPECT_FALSE(collector().udp.isUsingUDP());
}

TEST_F(CloudLinkTest, LocationFaultsAreSeenAsTheSdkSeesThem) {
    // Sent in this order, so the session's location handles are 1, 2, 3.
    const StandInCloud::Faults faults[] = {
        {.locationWrongHandle = true},    // answered under handle 2
        {.locationMalformedJson = true},  // reaches neither router delegate nor bus
        {.locationDelaySeconds = 0.2},    // answered late, under its own handle 3
    };
    for (std::size_t i = 0; i < std::size(faults); ++i) {
        link_->cloud->setFaults(faults[i]);
        sendOnSocket(link_->locationRequest(kFloor0, 20, 20));
        // The faults are read when the request is handled: wait for that before changing them.
        for (int wait = 0; wait < 1000 && link_->cloud->counts().locationRequests <= i; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    link_->cloud->setFaults({});
    ASSERT_TRUE(waitForLocations(2));
    EXPECT_EQ(busHandles(2), (std::vector<std::int32_t>{2, 3}));
}

TEST_F(CloudLinkTest, PushedClientMessagesReachTheRouterDelegate) {
    sendOnSocket(link_->locationRequest(kFloor0, 20, 20));  // makes the client known by its id
    ASSERT_TRUE(waitForLocations(1));
    EXPECT_EQ(link_->cloud->pushZoneEvent("zone-0-1", true), 1u);
    EXPECT_EQ(link_->cloud->pushZoneEvent("no-such-zone", true), 0u);
    link_->cloud->pushClientMessage({{"type", "note"}, {"message", {{"Extra", "hello"}}}});
    ASSERT_TRUE(collector().waitUntil([&] { return collector().notifications.size() >= 2; }));
    const json zone = *collector().notifications[0];
    EXPECT_EQ(zone["type"], "zone-event");
    EXPECT_EQ(zone["recipient"], "0e1f0000-aaaa-bbbb-cccc-123456789abc");
    EXPECT_EQ(zone["message"]["event"], "enter");
    EXPECT_EQ(zone["message"]["Extra"], "Open office west (floor 0)");
    EXPECT_EQ((*collector().notifications[1])["message"]["Extra"], "hello");
}

}  // namespace
}  // namespace vesk::cloud::testing_support
