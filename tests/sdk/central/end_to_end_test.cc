// An app-like host against the stand-in cloud over loopback TLS: start, connect and authenticate,
// the services, stop with the disconnection alert, and a second start on the same manager.
#include <gtest/gtest.h>

#include "sdk/services/alerts/alert_mechanism.h"
#include "tests/sdk/central/end_to_end_fixture.h"
#include "tests/sdk/services/alerts/https_receiver.h"
#include "tools/terminator/test_certificates.h"

namespace vesk::central::testing {
namespace {

// The host app, a delegate that records what it is told, with the alerts' webhooks on HTTPS.
class EndToEndTest : public CentralEndToEnd {
protected:
    EndToEndTest() : CentralEndToEnd({.organisation = kOrg, .secret = kSecret}) {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CentralEndToEnd::SetUp());
        std::string error;
        auto certificates = terminator::generateTestCertificates("Webhook Test CA", &error);
        ASSERT_TRUE(certificates) << error;
        webhooks_ = std::make_unique<services::testing::HttpsReceiver>(*certificates);
        services::VeskAlertMechanism::setHttpClient(std::make_shared<platform::HttpClient>(
            platform::HttpClient::Options{nullptr, certificates->caPem}));
        services::VeskAlertMechanism::setWebhooks({webhooks_->url("/alerts"),
                                                   webhooks_->url("/heartbeat"),
                                                   webhooks_->url("/connection-stats")});
    }
    void TearDown() override {
        CentralEndToEnd::TearDown();
        services::VeskAlertMechanism::setWebhooks({});
        services::VeskAlertMechanism::setHttpClient(nullptr);
        webhooks_.reset();
    }

    std::size_t connects() const { return delegate_->callsStarting("didConnect:YES").size(); }
    // Whether the connection-statistics webhook received the disconnection alert with `reason`
    // (looking at up to 8 posts).
    bool disconnectionAlerted(const std::string& reason) {
        for (std::size_t n = 1; n <= 8; ++n) {
            for (const auto& request : webhooks_->waitFor(n)) {
                if (request.target() != "/connection-stats") continue;
                const auto body = nlohmann::json::parse(request.body(), nullptr, false);
                if (body.is_object() &&
                    body.value("username", "") == std::string(kDeviceUuid) + "-DISC" &&
                    body.value("text", "").find(reason) != std::string::npos) {
                    return true;
                }
            }
        }
        return false;
    }

    std::unique_ptr<services::testing::HttpsReceiver> webhooks_;
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

TEST_F(EndToEndTest, StartConnectStopWithTheAlertAndStartAgain) {
    makeManager(delegate_);
    manager_->setIfShouldSendAlerts(true);
    auto& m = impl();

    ASSERT_NO_FATAL_FAILURE(startAndWaitForLink());
    EXPECT_EQ(connects(), 1u);
    EXPECT_TRUE(manager_->getConnectionStatus());
    EXPECT_EQ(cloud().authenticator()->verdicts(), std::vector<bool>{true});
    EXPECT_EQ(cloud().terminator().openConnections(), 1u);
    // The services run and the request timer ticks.
    EXPECT_TRUE(m.fields().isServiceStarted);
    EXPECT_TRUE(manager_->getBeaconManagerInstance()->isActive());
    EXPECT_TRUE(manager_->getLocationManagerInstance()->isLocationServiceStarted());
    EXPECT_GT(motion_->runningStreams(), 0);
    const std::int64_t ticks = manager_->counter();
    runtime_.advance(2.0);
    EXPECT_GE(manager_->counter(), ticks + 2);

    manager_->stopLocationUpdates();
    EXPECT_FALSE(manager_->getConnectionStatus());
    EXPECT_FALSE(manager_->isRunning());
    EXPECT_FALSE(manager_->getBeaconManagerInstance()->isActive());
    EXPECT_FALSE(manager_->getLocationManagerInstance()->isLocationServiceStarted());
    ASSERT_TRUE(pumpUntil([&] { return cloud().terminator().openConnections() == 0; }))
        << "the terminator still has the connection";
    // The disconnection alert reaches the connection-statistics webhook.
    EXPECT_TRUE(disconnectionAlerted("APP_WILLFUL_TERMINATION")) << "no disconnection alert";

    // A second start on the same manager connects again.
    ASSERT_NO_FATAL_FAILURE(startAndWaitForLink());
    EXPECT_EQ(connects(), 2u) << "no second connection";
    EXPECT_EQ(cloud().authenticator()->verdicts(), (std::vector<bool>{true, true}));
    EXPECT_TRUE(manager_->getConnectionStatus());
    EXPECT_EQ(m.fields().websocketCounter, 1);
    manager_->stopLocationUpdates();
    EXPECT_TRUE(pumpUntil([&] { return cloud().terminator().openConnections() == 0; }));
}

TEST_F(EndToEndTest, AStopBeforeAnyStartStillSendsTheDisconnectionAlert) {
    makeManager(delegate_);
    manager_->setIfShouldSendAlerts(true);
    manager_->stopLocationUpdates();
    EXPECT_TRUE(disconnectionAlerted("APP_WILLFUL_TERMINATION"));
    EXPECT_EQ(cloud().terminator().openConnections(), 0u);
}

}  // namespace
}  // namespace vesk::central::testing
