// The keep-alive's heartbeats, posted to a local HTTPS webhook: one a second while location updates
// run and heartbeats are on, also after a second start, and none once location updates stop.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sdk/services/alerts/alert_mechanism.h"
#include "tests/sdk/central/central_harness.h"
#include "tests/sdk/services/alerts/https_receiver.h"
#include "tools/terminator/test_certificates.h"

namespace vesk::central::testing {
namespace {

class KeepAliveHeartbeats : public CentralTest {
protected:
    void SetUp() override {
        CentralTest::SetUp();
        std::string error;
        const auto certificates = terminator::generateTestCertificates("Heartbeat Test CA", &error);
        ASSERT_TRUE(certificates) << error;
        webhooks_ = std::make_unique<services::testing::HttpsReceiver>(*certificates);
        services::VeskAlertMechanism::setHttpClient(std::make_shared<platform::HttpClient>(
            platform::HttpClient::Options{nullptr, certificates->caPem}));
        services::VeskAlertMechanism::setClock(&runtime_.clock());
        services::VeskAlertMechanism::setWebhooks({webhooks_->url("/alerts"),
                                                   webhooks_->url("/heartbeat"),
                                                   webhooks_->url("/connection-stats")});
    }
    void TearDown() override {
        CentralTest::TearDown();
        services::VeskAlertMechanism::setWebhooks({});
        services::VeskAlertMechanism::setHttpClient(nullptr);
        services::VeskAlertMechanism::setClock(nullptr);
        webhooks_.reset();
    }

    // Waits for `posts` posts (at most 20 s) and gives the heartbeats among those received, each as
    // "sender: text".
    std::vector<std::string> heartbeats(std::size_t posts) {
        std::vector<std::string> out;
        for (const auto& request : webhooks_->waitFor(posts)) {
            if (request.target() != "/heartbeat") continue;
            const auto body = nlohmann::json::parse(request.body(), nullptr, false);
            out.push_back(body.value("username", "") + ": " + body.value("text", ""));
        }
        return out;
    }

    std::unique_ptr<services::testing::HttpsReceiver> webhooks_;
};

TEST_F(KeepAliveHeartbeats, OneASecondWhileOnAndNoneAfterAStopEvenAfterTwoStarts) {
    makeManager();
    manager_->startLocationUpdates();
    manager_->startLocationUpdates();
    runtime_.advance(1.5);  // heartbeats are off: nothing is posted
    manager_->setIfShouldSendKeepAlive(true);
    runtime_.advance(2.0);
    const std::vector<std::string> expected{
        std::string(kDeviceUuid) + ": 2026-01-01T00:00:02.000Z I'm Alive",
        std::string(kDeviceUuid) + ": 2026-01-01T00:00:03.000Z I'm Alive"};
    EXPECT_EQ(heartbeats(2), expected);

    manager_->stopLocationUpdates();
    runtime_.advance(5.0);
    // A marker posted last. A heartbeat sent before it, in the second or after the stop, would have
    // been handed over earlier and arrive first.
    services::VeskAlertMechanism::sendSlackAlertWithVeskIDAndAlertType("marker", "test", "Msg");
    EXPECT_EQ(heartbeats(3), expected);
}

}  // namespace
}  // namespace vesk::central::testing
