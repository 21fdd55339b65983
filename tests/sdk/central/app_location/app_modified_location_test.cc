// App-modified locations: stored for the next request, and sent at once while connected over the
// transport that requests use.
#include "sdk/central/app_location/app_modified_location.h"

#include <gtest/gtest.h>

#include "sdk/central/uploads/message_topics.h"
#include "sdk/cloud/frames/ep_frame.h"
#include "tests/sdk/central/request/request_fixture.h"

namespace vesk::central::testing {
namespace {

using nlohmann::json;

// Fixture that builds a request manager at set-up and reads back every app-modified message the
// fake transports sent.
class AppModifiedLocationTest : public RequestTest {
protected:
    void SetUp() override {
        RequestTest::SetUp();
        makeRequestManager();
    }
    // Gathers both message kinds from every transport, so a test sees a message whichever link
    // carried it; parsing with exceptions off turns unreadable text into a discarded value instead
    // of throwing.
    std::vector<json> appModified() const {
        std::vector<json> out;
        for (const auto& t : transports_) {
            for (const auto& s : t->sent) {
                if (s.kind == "appModified" || s.kind == "appModifiedData") {
                    out.push_back(json::parse(requestText(s.text), nullptr, false));
                }
            }
        }
        return out;
    }
};

TEST_F(AppModifiedLocationTest, AMapCorrectionIsSentAndCarriedByTheNextRequestOnce) {
    connect();
    fields().mapID.set("map-1");
    manager_->sendAppModifiedLocationXY(3.5, 7.25);
    const auto sent = appModified();
    ASSERT_EQ(sent.size(), 1u);
    const json& m = sent[0];
    EXPECT_EQ(m["Topic"], "ondemand-location-zone-production");
    EXPECT_EQ(m["Type"], "BLE");
    EXPECT_EQ(m["MapName"], "map-1");
    EXPECT_EQ(m["UniqueId"], kDeviceUuid);
    EXPECT_EQ(m["Estimate"], json({{"X", 3.5}, {"Y", 7.25}}));
    for (const char* key : {"Latitude", "Longitude", "EstimateLatLong"}) {
        EXPECT_FALSE(m.contains(key)) << key;
    }
    EXPECT_TRUE(m.contains("Device"));

    // Two ticks give two requests: the correction must appear in the first and be gone from the
    // second, so it is carried exactly once.
    setBeams(1);
    tick();
    tick();
    const auto requests = sentRequests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[requests.size() - 2]["ModifiedEstimate_App"],
              json({{"X", 3.5}, {"Y", 7.25}}));
    EXPECT_FALSE(requests.back().contains("ModifiedEstimate_App"));
    // No request counter moved for the message.
    EXPECT_EQ(fields().totalRequests, 2);
}

// With no connection nothing is sent at once, yet the correction still waits for the first request
// after connecting.
TEST_F(AppModifiedLocationTest, AGeographicCorrectionWhileDownIsOnlyStored) {
    manager_->sendAppModifiedLocation({48.137, 11.575});
    EXPECT_TRUE(appModified().empty());
    connect();
    setBeams(1);
    tick();
    tick();
    const auto requests = sentRequests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_TRUE(requests[requests.size() - 2].contains("ModifiedEstimateLatLong_App"));
    EXPECT_FALSE(requests.back().contains("ModifiedEstimateLatLong_App"));
    EXPECT_TRUE(appModified().empty());
}

TEST_F(AppModifiedLocationTest, AGeographicCorrectionCarriesBothFormsAndGoesOverUdpWhenRequestsDo) {
    connect();
    // The map origin equals the corrected point, so its map-relative estimate is X 0, Y 0, as
    // checked below.
    fields().mapOrigin.set({48.0, 11.0});
    // Uncompressed, so the datagram's payload can be parsed below as JSON text.
    fields().shouldCompressData = false;
    manager_->sendAppModifiedLocation({48.0, 11.0});
    auto sent = appModified();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["Latitude"], 48.0);
    EXPECT_EQ(sent[0]["EstimateLatLong"], json({{"Latitude", 48.0}, {"Longitude", 11.0}}));
    EXPECT_EQ(sent[0]["Estimate"], json({{"X", 0.0}, {"Y", 0.0}}));

    // Once requests go over UDP, the next correction must leave as a datagram; the message count
    // stays at 1, the earlier one, so the transports carried nothing new.
    impl().replaceUdpChannel("127.0.0.1", 9999, json::object());
    fields().isUsingUDP = true;
    manager_->sendAppModifiedLocationXY(1.0, 2.0);
    runtime_.runUntilIdle();
    EXPECT_EQ(appModified().size(), 1u);
    // The fake socket's datagrams are guarded by its mutex.
    std::lock_guard lock(udpSocket->mutex);
    ASSERT_EQ(udpSocket->datagrams.size(), 1u);
    const auto frame = cloud::parseEpFrame(
        cloud::ByteView(udpSocket->datagrams[0].data(), udpSocket->datagrams[0].size()));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->subject, "ep-req");
    const json body = json::parse(frame->payloadText());
    EXPECT_EQ(body["Estimate"], json({{"X", 1.0}, {"Y", 2.0}}));
}

// In micro-location mode the correction is stored for the next request but no message is handed to
// any transport.
TEST_F(AppModifiedLocationTest, NothingIsHandedOverInMicroLocationMode) {
    connect();
    fields().shouldDoJustMicroLocation = true;
    manager_->sendAppModifiedLocationXY(1.0, 2.0);
    EXPECT_TRUE(appModified().empty());
    EXPECT_TRUE(fields().appMapCorrection.get());
}

TEST(MessageTopics, EveryOccurrenceIsReplacedAndOtherTopicsStayAsTheyAre) {
    EXPECT_EQ(
        replacedInTopic("mobile-client-production", "mobile-client", "ondemand-location-zone"),
        "ondemand-location-zone-production");
    EXPECT_EQ(replacedInTopic("my-topic", "mobile-client", "ondemand-location-zone"), "my-topic");
    // Both occurrences are replaced, and the replacement's own "client" is not matched again.
    EXPECT_EQ(replacedInTopic("client-client", "client", "client-diags"),
              "client-diags-client-diags");
    EXPECT_EQ(replacedInTopic("app-logs-app", "app", "sdk"), "sdk-logs-sdk");
}

}  // namespace
}  // namespace vesk::central::testing
