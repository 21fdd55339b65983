// What the EP senders do on the caller's thread: handle counters and the event-bus post of location
// requests. No connection is made.
#include <gtest/gtest.h>

#include <variant>

#include "sdk/cloud/transport/kq_web_socket.h"
#include "sdk/services/event_bus.h"

namespace vesk::cloud {
namespace {

// One delivery from the bus, holding the arguments exactly as the location-request callback
// received them.
struct Posted {
    services::VeskLocationRequestPayload request;
    services::VeskDate sentAt;
    std::int32_t handle;
    std::int64_t requestSeqNum;
    std::int64_t websocketCounter;
};

class RequestListener : public services::VeskCommonDelegateProtocol {
public:
    RequestListener()
        : VeskCommonDelegateProtocol(services::implementedCommonDelegateOps<RequestListener>()) {}
    void managerDidSendLocationRequestAtTimeAndSequenceNumberAndRequestSeqNumAndWebsocketCounter(
        services::VeskCommonDelegateManager&, const services::VeskLocationRequestPayload& request,
        services::VeskDate sentAt, std::int32_t handle, std::int64_t requestSeqNum,
        std::int64_t websocketCounter) override {
        // The tests read `posted` right after each send, with no waiting or locking, so they rely
        // on the bus calling this inside the send call itself.
        posted.push_back(Posted{request, sentAt, handle, requestSeqNum, websocketCounter});
    }
    std::vector<Posted> posted;
};

class Senders : public ::testing::Test {
protected:
    void SetUp() override {
        bus_->addDelegate(listener_);
        // The bus is attached only after the listener joins it, so no post made through this
        // socket can miss the listener.
        socket_->setVeskCommonDelegateManagerInstance(bus_);
    }
    // The socket is never opened in these tests; closing it ends whatever the sends queued.
    void TearDown() override { socket_->close(); }

    std::shared_ptr<services::VeskCommonDelegateManager> bus_ =
        std::make_shared<services::VeskCommonDelegateManager>();
    std::shared_ptr<RequestListener> listener_ = std::make_shared<RequestListener>();
    std::shared_ptr<KQWebSocket> socket_ = KQWebSocket::initWithURL("wss://127.0.0.1:1/ws");
};

// Carries both a Beacon and a LinearAcc key; the request sent first in the next test has Beacon
// alone and is not posted.
constexpr std::string_view kLocationRequest = R"({"Beacon":[{"Minor":3}],"LinearAcc":[]})";

TEST_F(Senders, TextLocationRequestIsPostedOnlyWhenItLooksLikeOne) {
    // Not posted, yet it still takes handle 1, which is why the posted request below carries
    // handle 2.
    socket_->sendRequestWithRequestSeqNumAndWebsocketCounter(R"({"Beacon":[{"Minor":3}]})", 10, 20);
    EXPECT_TRUE(listener_->posted.empty());
    socket_->sendRequestWithRequestSeqNumAndWebsocketCounter(kLocationRequest, 11, 21);
    ASSERT_EQ(listener_->posted.size(), 1u);
    const Posted& p = listener_->posted[0];
    EXPECT_EQ(std::get<std::string>(p.request), kLocationRequest);
    EXPECT_EQ(p.handle, 2);
    EXPECT_EQ(p.requestSeqNum, 11);
    EXPECT_EQ(p.websocketCounter, 21);
    // Only a lower bound, enough to show that a real clock reading was taken and not a zero date.
    EXPECT_GT(p.sentAt, 1.5e9);
    EXPECT_EQ(socket_->getHandleCounter(), 2);
}

TEST_F(Senders, CompressedLocationRequestIsAlwaysPosted) {
    const Bytes compressed = {0x01, 0x02, 0x03};
    socket_->sendRequestDataWithRequestSeqNumAndWebsocketCounter(compressed, 5, 6);
    ASSERT_EQ(listener_->posted.size(), 1u);
    EXPECT_EQ(std::get<Bytes>(listener_->posted[0].request), compressed);
    // First send on a fresh socket, so the compressed request takes handle 1 and is posted without
    // any check of its bytes.
    EXPECT_EQ(listener_->posted[0].handle, 1);
}

TEST_F(Senders, UdpSetupTakesTheNextLocationRequestHandle) {
    for (int i = 0; i < 6; ++i) {
        socket_->sendRequestWithRequestSeqNumAndWebsocketCounter("{}", i, i);
    }
    socket_->sendRequestWithRequestSeqNumAndWebsocketCounter("{}", 7, 7);
    EXPECT_EQ(socket_->getHandleCounter(), 7);
    // Seven location requests left the counter at 7; the UDP setup takes the next value, 8, from
    // the same counter, and the request after it gets 9.
    socket_->sendUDPSetup(Bytes{'{', '}'});
    EXPECT_EQ(socket_->getHandleCounter(), 8);
    socket_->sendRequestWithRequestSeqNumAndWebsocketCounter("{}", 9, 9);
    EXPECT_EQ(socket_->getHandleCounter(), 9);
}

TEST_F(Senders, WithoutABusNothingIsPosted) {
    socket_->setVeskCommonDelegateManagerInstance(nullptr);
    socket_->sendRequestWithRequestSeqNumAndWebsocketCounter(kLocationRequest, 1, 1);
    EXPECT_TRUE(listener_->posted.empty());
    // With no bus nothing is posted, but the counter still advances from 0 to 1.
    EXPECT_EQ(socket_->getHandleCounter(), 1);
}

TEST_F(Senders, FamilyIsRecordedButRestPayloadsLeaveIt) {
    // Zero before any send; each send records its family, except that sendRESTPayloadAndHandle
    // leaves the metrics family from the call before it in place.
    EXPECT_EQ(socket_->veskMessageType(), 0);
    socket_->sendMetrics("m");
    EXPECT_EQ(socket_->veskMessageType(), kFamilyMetrics);
    socket_->sendRESTPayloadAndHandle("p", 1);
    EXPECT_EQ(socket_->veskMessageType(), kFamilyMetrics);
    socket_->sendUDPSetup(Bytes{});
    EXPECT_EQ(socket_->veskMessageType(), kFamilyUdpSetup);
}

}  // namespace
}  // namespace vesk::cloud
