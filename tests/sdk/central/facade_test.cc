// The manager's creation, defaults, configuration and app interface.
#include <gtest/gtest.h>

#include <functional>

#include "sdk/central/site_data/uuid_text.h"
#include "sdk/cloud/transport/cloud_environments.h"
#include "sdk/sensing/filter_list_manager.h"
#include "sdk/services/diagnostics/diagnostics_manager.h"
#include "tests/sdk/central/central_harness.h"

namespace vesk::central::testing {
namespace {

using BusOp = services::VeskCommonDelegateOp;

// The production endpoint as the environment table names it, so the expectations follow that table
// instead of a copied URL.
std::string productionUrl() { return cloud::VeskCloudEnvironments::named("production")->url; }

TEST_F(CentralTest, CreationWithCredentialsSetsTheDefaultsAndWiresTheServices) {
    makeManager();
    CentralFields& f = fields();
    EXPECT_EQ(f.venueId.get(), kOrg);
    EXPECT_EQ(f.venuePassword.get(), kSecret);
    EXPECT_EQ(f.hostUri.get(), productionUrl());
    EXPECT_EQ(f.topic.get(), "mobile-client-production");
    EXPECT_EQ(f.logTopic.get(), "mobile-logs-production");
    EXPECT_EQ(f.walkTopic.get(), "mobile-walk-about-production");
    EXPECT_EQ(f.staticTopic.get(), "mobile-static-collection-production");
    EXPECT_EQ(f.appLogTopic.get(), "app-logs-production");
    EXPECT_EQ(f.uniqueID.get(), kDeviceUuid);
    EXPECT_EQ(f.hashkey.get(), kDeviceUuid);
    EXPECT_EQ(f.collectionStatus.get(), "none");
    EXPECT_EQ(f.currentDRMapID.get(), "");
    // A manager made with credentials starts its sequence at 1; the shared instance, which has no
    // organisation yet, starts at 0.
    EXPECT_EQ(f.seqNum, 1);
    EXPECT_EQ(f.websocketCounter, 0);
    EXPECT_EQ(f.responseNumbers.get(), ResponseNumbers{});
    // The two request counters start at -1, not 0.
    EXPECT_EQ(f.overallOutstandingRequestsCount, -1);
    EXPECT_EQ(f.timedOutRequestsCount, -1);
    EXPECT_EQ(f.veskRemoteLoggingLogLevel, 2u);
    EXPECT_EQ(f.defaultBackgroundSendDurationInMins, 1.0);
    EXPECT_EQ(f.defaultBackgroundRestDurationInMins, 10.0);
    EXPECT_EQ(f.mapOrigin.get().latitude, kInvalidCoordinate.latitude);
    // Entries marked "(off)" are negated, so every entry must hold true, and a failure prints the
    // flag's name.
    const std::pair<const char*, bool> flags[] = {
        {"shouldCompressData", f.shouldCompressData},
        {"shouldSendLocationResponseAlways", f.shouldSendLocationResponseAlways},
        {"shouldSendMapObjectNullCallback", f.shouldSendMapObjectNullCallback},
        {"didSendAlertClearBeacons", f.didSendAlertClearBeacons},
        {"didSendAlertClearLE", f.didSendAlertClearLE},
        {"shouldEnableDebugInfo", f.shouldEnableDebugInfo},
        {"isStartedFromApp", f.isStartedFromApp},
        {"isFirstTime", f.isFirstTime},
        {"isFirstResponse", f.isFirstResponse},
        {"shouldSendAllAccelerometer", f.shouldSendAllAccelerometer},
        {"shouldSendDeviceIsMoving", f.shouldSendDeviceIsMoving},
        {"shouldUseUDP (off)", !f.shouldUseUDP},
        {"shouldSwitchToOSLocation (off)", !f.shouldSwitchToOSLocation},
        {"shouldUseDeadReckoning (off)", !f.shouldUseDeadReckoning},
        {"shouldDoJustMicroLocation (off)", !f.shouldDoJustMicroLocation},
        {"didSendAlertLE (off)", !f.didSendAlertLE},
        {"isRunning (off)", !f.isRunning},
    };
    for (const auto& [name, holds] : flags) EXPECT_TRUE(holds) << name;

    // The manager and its diagnostics manager listen on the bus, which was told the identity.
    const auto diagnostics = impl().diagnosticsManager();
    ASSERT_TRUE(diagnostics);
    std::vector<const void*> listeners;
    // The bus holds its listeners weakly; lock() gives null for a released one, so only live
    // listeners are compared.
    for (const auto& weak : bus_->delegates()) listeners.push_back(weak.lock().get());
    // The cast yields the address of the protocol base, the pointer the bus stores. Under multiple
    // inheritance that address can differ from the address of the whole object.
    EXPECT_NE(std::find(listeners.begin(), listeners.end(),
                        static_cast<const services::VeskCommonDelegateProtocol*>(&impl())),
              listeners.end());
    EXPECT_NE(
        std::find(listeners.begin(), listeners.end(),
                  static_cast<const services::VeskCommonDelegateProtocol*>(diagnostics.get())),
        listeners.end());
    EXPECT_EQ(diagnostics->orgID(), kOrg);
    // Setting the credentials tells the bus the identity exactly once.
    ASSERT_EQ(busCalls(BusOp::DidSetVeskIDOrgIDOrgSecret).size(), 1u);
    // The default rest of 10 minutes is stored as text with six decimals.
    EXPECT_EQ(defaults_->value("vesk_rest"), "10.000000");
    // The internet reachability observer is made and started.
    EXPECT_EQ(network_->runningNotifiers(), 1u);
}

TEST_F(CentralTest, TheSharedInstanceHasNoSettingsUntilItsOrganisationIsSet) {
    const auto shared = VSKCentralManager::sharedInstance();
    // Two calls return the same object: one instance per process until it is reset.
    EXPECT_EQ(shared, VSKCentralManager::sharedInstance());
    auto& sharedFields = static_cast<CentralManager&>(*shared).fields();
    EXPECT_EQ(sharedFields.seqNum, 0);
    EXPECT_FALSE(sharedFields.topic.get());
    EXPECT_FALSE(sharedFields.shouldSendLocationResponseAlways);
    EXPECT_FALSE(static_cast<CentralManager&>(*shared).diagnosticsManager());
    EXPECT_FALSE(static_cast<CentralManager&>(*shared).bus());

    // Setting the organisation on the shared instance applies the same defaults as creation with
    // credentials, and it joins the process-wide bus.
    shared->setOrgIDAndOrgSecret(kOrg, kSecret);
    EXPECT_EQ(sharedFields.seqNum, 1);
    EXPECT_EQ(sharedFields.topic.get(), "mobile-client-production");
    EXPECT_TRUE(static_cast<CentralManager&>(*shared).diagnosticsManager());
    EXPECT_EQ(static_cast<CentralManager&>(*shared).bus(),
              services::VeskCommonDelegateManager::sharedInstance());
    // The reset makes the next sharedInstance() a new object. The second reset leaves no shared
    // instance from this test for later ones.
    VSKCentralManager::resetSharedInstance();
    EXPECT_NE(VSKCentralManager::sharedInstance(), shared);
    VSKCentralManager::resetSharedInstance();
}

TEST_F(CentralTest, NewCredentialsResetTheDefaultsAndReplaceTheDiagnosticsManager) {
    makeManager();
    CentralFields& f = fields();
    // The fields are changed, and the topic set to staging, so the new credentials visibly put
    // back each default.
    f.seqNum = 42;
    f.responseNumbers.set({7, 2});
    f.isFirstTime = false;
    f.shouldCompressData = false;
    manager_->setTopicName("mobile-client-staging");
    const auto oldDiagnostics = impl().diagnosticsManager();
    std::weak_ptr<services::VeskDiagnosticsManager> weakOld = oldDiagnostics;

    manager_->setOrgIDAndOrgSecret("another-org", "another-secret");
    EXPECT_EQ(f.seqNum, 1);
    EXPECT_EQ(f.responseNumbers.get(), ResponseNumbers{});
    EXPECT_TRUE(f.isFirstTime);
    EXPECT_TRUE(f.shouldCompressData);
    EXPECT_EQ(f.venueId.get(), "another-org");
    // The derived walk topic returns to the production set even though the topic was staging
    // before the credentials changed.
    EXPECT_EQ(f.walkTopic.get(), "mobile-walk-about-production");
    EXPECT_NE(impl().diagnosticsManager(), oldDiagnostics);
    // The manager is on the bus once; the observer is not made again.
    std::size_t entries = 0;
    // Counting by address shows that registering again with the bus did not add a second entry.
    for (const auto& weak : bus_->delegates()) {
        if (weak.lock().get() == static_cast<services::VeskCommonDelegateProtocol*>(&impl())) {
            ++entries;
        }
    }
    EXPECT_EQ(entries, 1u);
    // Only one network monitor was made across both credential calls.
    EXPECT_EQ(network_->monitorsMade(), 1u);
}

TEST_F(CentralTest, EnvironmentCodesChooseEndpointTopicAndSwitches) {
    struct Case {
        const char* code;
        std::optional<std::string> host;
        std::optional<std::string> topic;
        bool udpAndCompressionOff;
    };
    // "A" clears the host and topic and turns UDP and compression off. The unknown "Z" also clears
    // the host and topic but leaves both switches on.
    const Case cases[] = {
        {"P", productionUrl(), "mobile-client-production", false},
        {"S", cloud::VeskCloudEnvironments::named("staging")->url, "mobile-client-staging", false},
        {"K", cloud::VeskCloudEnvironments::named("zelko")->url, "mobile-client-zelko", false},
        {"E", cloud::VeskCloudEnvironments::named("eu")->url, "mobile-client-eu", false},
        {"A", std::nullopt, std::nullopt, true},
        {"Z", std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        makeManager();
        // UDP is turned on before each code, so a code that turns it off shows up as false.
        manager_->setShouldUseUDP(true);
        manager_->setEnviroment(c.code);
        EXPECT_EQ(fields().hostUri.get(), c.host);
        EXPECT_EQ(fields().topic.get(), c.topic);
        EXPECT_EQ(manager_->shouldUseUDP(), !c.udpAndCompressionOff);
        EXPECT_EQ(fields().shouldCompressData, !c.udpAndCompressionOff);
    }
    // Zelko, "A" and unknown codes keep the derived topics (the production set here).
    makeManager();
    manager_->setEnviroment("K");
    EXPECT_EQ(fields().appLogTopic.get(), "app-logs-production");
    manager_->setEnviroment("E");
    EXPECT_EQ(fields().appLogTopic.get(), "app-logs-eu");
    manager_->setEnviroment("A");
    EXPECT_EQ(fields().appLogTopic.get(), "app-logs-eu");
    // An explicit host URL replaces whatever endpoint the environment chose.
    manager_->setHostURL("wss://custom.example:8443/ws");
    EXPECT_EQ(fields().hostUri.get(), "wss://custom.example:8443/ws");
}

TEST_F(CentralTest, TheFirstMatchingRuleOfATopicChoosesTheDerivedTopics) {
    struct Case {
        std::optional<std::string> topic;
        const char* walkTopic;  // after starting from the EU set
    };
    // Rules are tried in order and the first match wins. A topic containing both production and
    // staging gets the production set, only the exact EU topic gets the EU set, and zelko, "eu2"
    // and no topic change nothing.
    const Case cases[] = {
        {"mobile-client-production-staging", "mobile-walk-about-production"},
        {"dev-staging", "mobile-walk-about-staging"},
        {"mobile-client-eu", "mobile-walk-about-eu"},
        {"mobile-client-eu2", "mobile-walk-about-eu"},  // not the EU topic: unchanged
        {"mobile-client-dev", "mobile-walk-about-dev"},
        {"mobile-client-zelko", "mobile-walk-about-eu"},
        {std::nullopt, "mobile-walk-about-eu"},
    };
    makeManager();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topic.value_or("(none)"));
        // Each case starts from the EU set, so a topic that matches no rule leaves the EU walk
        // topic in place.
        manager_->setTopicName("mobile-client-eu");
        manager_->setTopicName(c.topic);
        EXPECT_EQ(fields().topic.get(), c.topic);
        EXPECT_EQ(fields().walkTopic.get(), c.walkTopic);
    }
}

TEST_F(CentralTest, BackgroundDurationsAreKeptAndTheRestIsStored) {
    makeManager();
    manager_->setSentTimeInBackgroundInMinsRestTimeInBackgroundInMins(2.5, 7.0);
    EXPECT_EQ(fields().defaultBackgroundSendDurationInMins, 2.5);
    EXPECT_EQ(fields().defaultBackgroundRestDurationInMins, 7.0);
    EXPECT_EQ(defaults_->value("vesk_rest"), "7.000000");
    // Sending without rest sets the send time to 2880 minutes and the rest to 0, and stores the
    // rest as "0.000000".
    manager_->sendWithoutRest();
    EXPECT_EQ(fields().defaultBackgroundSendDurationInMins, 2880.0);
    EXPECT_EQ(fields().defaultBackgroundRestDurationInMins, 0.0);
    EXPECT_EQ(defaults_->value("vesk_rest"), "0.000000");
}

TEST_F(CentralTest, TuningValuesMakeTheParticleFilterDictionary) {
    makeManager();
    manager_->setPFWayFindingParam1Param2(3, 4);
    manager_->setSpeed(1.1f);
    // Despite the repeated "Param4" in its name, this setter takes five values, and all five land
    // in "Sds" in order.
    manager_->setSdsParam1Param2Param3Param4Param4(1, 2, 3, 4, 5);
    EXPECT_EQ(manager_->getParticleFilterInfo(),
              nlohmann::json::parse(R"({"Way1":3,"Way2":4,"Speed":1.1,"Sds":[1,2,3,4,5]})"));
}

TEST_F(CentralTest, DeviceIdLineNamesTheClientOrUnknown) {
    makeManager();
    // The identity lines follow the name line, and both identifiers show the device UUID.
    const std::string ids =
        std::string("\nDevice ID: ") + kDeviceUuid + "\nVesk ID: " + kDeviceUuid;
    EXPECT_EQ(manager_->getDeviceId(), "Name: Unknown" + ids);
    // A null "name" is treated like a missing one and gives "Unknown".
    fields().clientInformation.set(nlohmann::json{{"name", nullptr}});
    EXPECT_EQ(manager_->getDeviceId(), "Name: Unknown" + ids);
    fields().clientInformation.set(nlohmann::json{{"name", "Lobby phone"}});
    EXPECT_EQ(manager_->getDeviceId(), "Name: Lobby phone" + ids);
}

TEST_F(CentralTest, TheDelegateIsAskedBeforeEachCallAndHeldWeakly) {
    struct OnlyConnect final : VSKCentralManagerDelegate {
        OnlyConnect()
            : VSKCentralManagerDelegate(implementedCentralManagerDelegateOps<OnlyConnect>()) {}
        void veskManagerDidConnect(VSKCentralManager&, bool) override { ++connects; }
        int connects = 0;
    };
    struct Silent final : VSKCentralManagerDelegate {
        Silent() : VSKCentralManagerDelegate(implementedCentralManagerDelegateOps<Silent>()) {}
    };
    const auto only = std::make_shared<OnlyConnect>();
    // implements() answers only for the callbacks a type overrides: OnlyConnect has DidConnect but
    // not the log callback, and Silent has neither.
    EXPECT_TRUE(only->implements(Op::DidConnect));
    EXPECT_FALSE(only->implements(Op::ReceivedLogMessageForCode));
    EXPECT_FALSE(std::make_shared<Silent>()->implements(Op::DidConnect));

    makeManager();
    manager_->setDelegate(only);
    manager_->startLocationUpdates();
    // The queues are run until idle so the connection is open before the harness authenticates it;
    // only then is didConnect sent.
    runtime_.runUntilIdle();
    authenticate();
    EXPECT_EQ(only->connects, 1);

    // A delegate that implements nothing, and a released one, receive nothing; nothing fails.
    manager_->setDelegate(std::make_shared<Silent>());
    // The link closes while a delegate that implements nothing is set; its callbacks are skipped
    // without failing.
    closeLink();
    auto gone = std::make_shared<RecordingDelegate>();
    manager_->setDelegate(gone);
    // The manager holds its delegate weakly: once the test drops its only reference, delegate() is
    // empty and the stop that follows reports to no one.
    gone.reset();
    EXPECT_FALSE(manager_->delegate());
    manager_->stopLocationUpdates();
    runtime_.runUntilIdle();
}

TEST_F(CentralTest, SubManagersAreMadeOnceOnFirstUse) {
    makeManager();
    // No session exists until the first getter call creates one from the manager's endpoint and
    // organisation.
    EXPECT_FALSE(impl().currentWebSocketManager());
    const auto session = manager_->getWebSocketManagerInstance();
    EXPECT_EQ(session, manager_->getWebSocketManagerInstance());
    EXPECT_EQ(session->urlstring(), productionUrl());
    EXPECT_EQ(session->venueID(), kOrg);

    // Set before the scanner is created, because the scanner is made once, with the settings
    // current at that moment.
    fields().shouldWorkInBackground = true;
    const auto scanner = manager_->getBeaconManagerInstance();
    ASSERT_TRUE(scanner);
    EXPECT_EQ(scanner, manager_->getBeaconManagerInstance());
    EXPECT_EQ(scanner->orgID(), kOrg);
    EXPECT_EQ(scanner->defaultKZTUUID(), "01234567-89ab-cdef-0123-456789abcdef");
    EXPECT_EQ(scanner->veskFilterListManager(), impl().veskFilterListManager());
    EXPECT_EQ(scanner->delegate().get(), static_cast<sensing::VeskBeaconManagerDelegate*>(&impl()));
    EXPECT_EQ(fields().veskCentralManagerAppType, 2u);

    // Without an organisation the scanner gets none.
    manager_ = VSKCentralManager::initWithOrgIDAndOrgSecret("", kSecret, platform());
    const auto bare = manager_->getBeaconManagerInstance();
    EXPECT_FALSE(bare->orgID());
    EXPECT_FALSE(bare->defaultKZTUUID());
}

TEST_F(CentralTest, EngineOperationsPassThrough) {
    makeManager();
    EXPECT_TRUE(manager_->getUseLE());
    manager_->setUseLE(false);
    manager_->setPathToDR(R"([{"from":1,"to":2}])");
    manager_->clearPath();
    // The engine records every call in order. It shows two GetUseLE entries although the test
    // calls getUseLE once, and the false setting is passed as 0.
    EXPECT_EQ(engine_->calls,
              (std::vector<std::string>{"GetUseLE", "GetUseLE", "SetUseLE:0",
                                        R"(StoreWayfindingPath:[{"from":1,"to":2}])",
                                        "ClearWayfindingPath"}));
}

TEST_F(CentralTest, BluetoothPowerFollowsTheScanner) {
    makeManager();
    EXPECT_TRUE(manager_->isBluetoothPowerOn());
    // The adapter's power-off reaches the manager only once the runtime has run its queued work.
    adapter_->setState(platform::bluetooth::CentralManagerState::PoweredOff);
    runtime_.runUntilIdle();
    EXPECT_FALSE(manager_->isBluetoothPowerOn());
}

TEST_F(CentralTest, LocationIsAuthorisedAlwaysOrWhenInUse) {
    using Status = platform::location::AuthorizationStatus;
    makeManager();
    const std::pair<Status, bool> cases[] = {{Status::NotDetermined, false},
                                             {Status::Restricted, false},
                                             {Status::Denied, false},
                                             {Status::AuthorizedAlways, true},
                                             {Status::AuthorizedWhenInUse, true}};
    for (const auto& [status, authorised] : cases) {
        locationService_->setAuthorizationStatus(status);
        // The raw status is passed through as an integer; only the two authorised states make
        // isLocationAuthorized true.
        EXPECT_EQ(manager_->getLocationAuthorizationStatus(), static_cast<std::int64_t>(status));
        EXPECT_EQ(manager_->isLocationAuthorized(), authorised);
    }
}

TEST(SampleSeries, KeepsTheNewestSamplesWhileNothingDrainsIt) {
    using Series = SampleSeries<std::size_t>;
    Series series;
    const std::size_t extra = 25;
    // Appending past capacity discards the oldest samples, so the size never goes above kCapacity.
    // With 25 extra, dropped() is 25 and the drained samples run from 25 to kCapacity + 24.
    for (std::size_t i = 0; i < Series::kCapacity + extra; ++i) {
        EXPECT_LE(series.append(i), Series::kCapacity);
    }
    EXPECT_EQ(series.dropped(), extra);
    const auto drained = series.drain();
    ASSERT_EQ(drained.size(), Series::kCapacity);
    EXPECT_EQ(drained.front(), extra);
    EXPECT_EQ(drained.back(), Series::kCapacity + extra - 1);
    EXPECT_EQ(series.size(), 0u);
    // drain() empties the series, so a second drain returns nothing.
    EXPECT_TRUE(series.drain().empty());
}

TEST(MakeUUIDFromString, RegroupsThirtyTwoCharactersInUpperCase) {
    const auto caller = services::LogCaller::named("Test");
    struct Case {
        const char* in;
        std::optional<std::string> out;
    };
    // Dashes in the input are ignored and characters past the first 32 are dropped. Fewer than 32
    // characters, as with "0123-4567" (8 after its dash) or an empty string, give no UUID.
    const Case cases[] = {
        {"0123456789abcdef0123456789abcdef", "01234567-89AB-CDEF-0123-456789ABCDEF"},
        {"01234567-89ab-cdef-0123-456789abcdef", "01234567-89AB-CDEF-0123-456789ABCDEF"},
        {"0123456789abcdef0123456789abcdefXYZ", "01234567-89AB-CDEF-0123-456789ABCDEF"},
        {"0123-4567", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(makeUUIDFromString(c.in, caller), c.out) << c.in;
}

}  // namespace
}  // namespace vesk::central::testing
