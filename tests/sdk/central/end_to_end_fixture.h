// The end-to-end fixture of the central manager: the stand-in cloud with the sample site on
// loopback TLS, and a manager on the virtual runtime with the simulated platform that connects to
// it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "tests/sdk/central/central_harness.h"
#include "tests/sdk/cloud/link/linked_session.h"
#include "tools/terminator/cloud/stand_in_cloud.h"

namespace vesk::central::testing {

// What the end-to-end tests vary about the cloud and the credentials.
struct EndToEndKnobs {
    // The organisation the manager signs in as; the cloud knows it besides its own.
    std::string organisation = cloud::testing_support::kLinkOrg;
    std::string secret = cloud::testing_support::kLinkSecret;
    // The cloud serves a copy of the sample site that the test may change (siteFile()).
    bool editableSite = false;
};

class CentralEndToEnd : public ::testing::Test {
protected:
    explicit CentralEndToEnd(EndToEndKnobs knobs = {}) : knobs_(std::move(knobs)) {}

    // The SDK's folders in a temporary root, a fresh process state, the cloud started.
    void SetUp() override;
    // Stops the manager if it runs, waits for the cloud to see the link closed, and undoes SetUp.
    void TearDown() override;

    // The simulated platform below on the virtual runtime, with an access point page that names
    // a client MAC. A test changes what it needs and hands it to makeManager().
    CentralPlatform platform();
    // The manager with the organisation's credentials, pointed at the cloud, `delegate` set.
    void makeManager(std::shared_ptr<VSKCentralManagerDelegate> delegate);
    void makeManager(std::shared_ptr<VSKCentralManagerDelegate> delegate, CentralPlatform p);
    // Starts location updates and waits until the link is up and the app has been told.
    void startAndWaitForLink();

    // Runs the manager's queues until `done` holds (at most 20 s of real time for the network).
    bool pumpUntil(const std::function<bool()>& done);
    // Nothing the cloud is to send is still on its way: it has every location request the manager
    // sent and has answered each, the manager has taken the answers, and the replies to the REST
    // queries of the current link have been taken. A test that lets virtual time move on only once
    // this holds has each answer taken at the instant of the tick it answers, however loaded the
    // machine: an answer that arrives while virtual time runs is taken at whatever instant it
    // happens to be. (For a run in which the cloud answers every location request and no request
    // is lost with a link that closes.) The REST queries of `unansweredRest` (handle to type, as
    // the session lists them) are ones the cloud has left unanswered: they may wait for their
    // replies until they time out.
    bool settled(const std::map<std::string, std::string>& unansweredRest = {});
    // The current session is connected and authenticated.
    bool linkUp();

    CentralManager& impl() { return static_cast<CentralManager&>(*manager_); }
    CentralFields& fields() { return impl().fields(); }
    terminator::StandInCloud& cloud() const { return *link_->cloud; }
    // The site file the cloud serves (a copy of the sample when the site is editable).
    const std::filesystem::path& siteFile() const { return siteFile_; }

    static const std::filesystem::path kSampleSites;

    EndToEndKnobs knobs_;
    std::unique_ptr<cloud::testing_support::LinkedSession> link_;
    std::filesystem::path siteCopy_;  // the folder of the editable copy
    std::filesystem::path siteFile_;
    platform::VirtualRuntime runtime_;
    std::shared_ptr<platform::bluetooth::SimulatedAdapter> adapter_ =
        platform::bluetooth::SimulatedAdapter::create();
    std::shared_ptr<platform::SimulatedNetwork> network_ = platform::SimulatedNetwork::create();
    std::shared_ptr<platform::location::SimulatedLocationService> location_ =
        platform::location::SimulatedLocationService::create();
    std::shared_ptr<platform::motion::SimulatedMotionSensors> motion_ =
        platform::motion::SimulatedMotionSensors::create(runtime_);
    std::shared_ptr<VSKCentralManager> manager_;
};

}  // namespace vesk::central::testing
