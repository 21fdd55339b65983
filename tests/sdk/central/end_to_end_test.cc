// An app-like host against the terminator over loopback TLS: start, connect and authenticate, the
// services, stop with the disconnection alert, and a second start on the same manager.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "sdk/services/alerts/alert_mechanism.h"
#include "tests/sdk/central/central_harness.h"
#include "tests/sdk/cloud/transport/loopback_fixture.h"
#include "tests/sdk/services/alerts/https_receiver.h"
#include "tools/terminator/authenticator.h"

namespace vesk::central::testing {
namespace {

using namespace std::chrono_literals;

// The host app: a delegate that records what it is told.
class EndToEndTest : public cloud::testing_support::LoopbackTest {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("vesk-central-e2e-" + std::to_string(::getpid()));
        platform::Paths::setRoot(root_);
        defaults_ = platform::KeyValueStore::open(root_ / "defaults.plist");
        platform::KeyValueStore::setStandard(defaults_);
        defaults_->set("vesk_uuid", kDeviceUuid);
        CentralManager::process().reset();
        platform::Application::shared().reset();

        LoopbackTest::SetUp();
        auth_ = terminator::TerminatorAuthenticator::install(
            *server_, [](terminator::Connection& c) { return c.negotiatedCipherSuite(); });
        auth_->setOrganisation(kOrg, kSecret);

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
        manager_.reset();
        runtime_.runUntilIdle();
        services::VeskAlertMechanism::setWebhooks({});
        services::VeskAlertMechanism::setHttpClient(nullptr);
        webhooks_.reset();
        LoopbackTest::TearDown();
        platform::Application::shared().reset();
        CentralManager::process().reset();
        platform::KeyValueStore::setStandard(nullptr);
        defaults_.reset();
        std::filesystem::remove_all(root_);
    }

    // Runs the manager's queues until `done` holds (at most 20 s of real time for the network).
    bool pumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            runtime_.runUntilIdle();
            if (done()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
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

    std::filesystem::path root_;
    std::shared_ptr<platform::KeyValueStore> defaults_;
    std::shared_ptr<terminator::TerminatorAuthenticator> auth_;
    std::unique_ptr<services::testing::HttpsReceiver> webhooks_;
    platform::VirtualRuntime runtime_;
    std::shared_ptr<platform::bluetooth::SimulatedAdapter> adapter_ =
        platform::bluetooth::SimulatedAdapter::create();
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    std::shared_ptr<VSKCentralManager> manager_;
};

TEST_F(EndToEndTest, StartConnectStopWithTheAlertAndStartAgain) {
    CentralPlatform platform;
    platform.runtime = &runtime_;
    platform.bus = std::make_shared<services::VeskCommonDelegateManager>();
    platform.beaconManager = [this] {
        return sensing::VeskBeaconManager::create(runtime_, adapter_->factory());
    };
    platform.reachability = platform::SimulatedNetwork::create()->factory();
    platform.locationManager = platform::location::SimulatedLocationService::create()->factory();
    const auto motion = platform::motion::SimulatedMotionSensors::create(runtime_);
    platform.motion = motion->factory();
    platform.accessPointPage = [](const std::string&, platform::HttpClient::Completion done) {
        done(platform::HttpResponse{200, {}, "Client MAC: 02:00:00:00:00:01\n", ""});
    };
    manager_ = VSKCentralManager::initWithOrgIDAndOrgSecret(kOrg, kSecret, std::move(platform));
    manager_->setHostURL(server_->url());
    manager_->setIfShouldSendAlerts(true);
    manager_->setDelegate(delegate_);
    auto& m = static_cast<CentralManager&>(*manager_);

    manager_->startLocationUpdates();
    ASSERT_TRUE(pumpUntil([&] { return connects() == 1; })) << "no connection";
    EXPECT_TRUE(manager_->getConnectionStatus());
    EXPECT_EQ(auth_->verdicts(), std::vector<bool>{true});
    EXPECT_EQ(server_->openConnections(), 1u);
    // The services run and the request timer ticks.
    EXPECT_TRUE(m.fields().isServiceStarted);
    EXPECT_TRUE(manager_->getBeaconManagerInstance()->isActive());
    EXPECT_TRUE(manager_->getLocationManagerInstance()->isLocationServiceStarted());
    EXPECT_GT(motion->runningStreams(), 0);
    const std::int64_t ticks = manager_->counter();
    runtime_.advance(2.0);
    EXPECT_GE(manager_->counter(), ticks + 2);

    manager_->stopLocationUpdates();
    EXPECT_FALSE(manager_->getConnectionStatus());
    EXPECT_FALSE(manager_->isRunning());
    EXPECT_FALSE(manager_->getBeaconManagerInstance()->isActive());
    EXPECT_FALSE(manager_->getLocationManagerInstance()->isLocationServiceStarted());
    ASSERT_TRUE(pumpUntil([&] { return server_->openConnections() == 0; }))
        << "the terminator still has the connection";
    // The disconnection alert reaches the connection-statistics webhook.
    EXPECT_TRUE(disconnectionAlerted("APP_WILLFUL_TERMINATION")) << "no disconnection alert";

    // A second start on the same manager connects again.
    manager_->startLocationUpdates();
    ASSERT_TRUE(pumpUntil([&] { return connects() == 2; })) << "no second connection";
    EXPECT_EQ(auth_->verdicts(), (std::vector<bool>{true, true}));
    EXPECT_TRUE(manager_->getConnectionStatus());
    EXPECT_EQ(m.fields().websocketCounter, 1);
    manager_->stopLocationUpdates();
    EXPECT_TRUE(pumpUntil([&] { return server_->openConnections() == 0; }));
}

TEST_F(EndToEndTest, AStopBeforeAnyStartStillSendsTheDisconnectionAlert) {
    CentralPlatform platform;
    platform.runtime = &runtime_;
    platform.bus = std::make_shared<services::VeskCommonDelegateManager>();
    platform.beaconManager = [this] {
        return sensing::VeskBeaconManager::create(runtime_, adapter_->factory());
    };
    platform.reachability = platform::SimulatedNetwork::create()->factory();
    platform.locationManager = platform::location::SimulatedLocationService::create()->factory();
    platform.motion = platform::motion::SimulatedMotionSensors::create(runtime_)->factory();
    manager_ = VSKCentralManager::initWithOrgIDAndOrgSecret(kOrg, kSecret, std::move(platform));
    manager_->setIfShouldSendAlerts(true);
    manager_->stopLocationUpdates();
    EXPECT_TRUE(disconnectionAlerted("APP_WILLFUL_TERMINATION"));
    EXPECT_EQ(server_->openConnections(), 0u);
}

}  // namespace
}  // namespace vesk::central::testing
