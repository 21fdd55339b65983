/*
 * Runs a full central manager against a local StandInCloud that serves the sample office site for
 * one organisation, with simulated Bluetooth, network, location and motion. SetUp starts the cloud
 * through a LinkedSession and resets process-wide state. makeManager then points the manager at
 * the cloud's URL, and startAndWaitForLink starts updates and waits until the link is up.
 * pumpUntil drives the virtual runtime in real time while the cloud works on its own threads, and
 * settled compares the manager's request and response counters with the cloud's. TearDown stops
 * updates, waits for the cloud to see every connection close, and only then releases the manager
 * and the cloud.
 */
#include "tests/sdk/central/end_to_end_fixture.h"

#include <unistd.h>

#include <chrono>
#include <thread>

namespace vesk::central::testing {

using namespace std::chrono_literals;

// VESK_SIM_SITES_DIR comes from the build as a macro naming the sample sites folder.
const std::filesystem::path CentralEndToEnd::kSampleSites = VESK_SIM_SITES_DIR;

void CentralEndToEnd::SetUp() {
    terminator::StandInCloud::Options options;
    siteFile_ = kSampleSites / "office.json";
    // Copies the site and its images into a pid-named temporary folder, so a test can change the
    // site without touching the samples.
    if (knobs_.editableSite) {
        // The site file with its floor-plan images, in a folder of the test's own.
        siteCopy_ = std::filesystem::temp_directory_path() /
                    ("vesk-central-e2e-site-" + std::to_string(::getpid()));
        std::filesystem::remove_all(siteCopy_);
        std::filesystem::create_directories(siteCopy_);
        std::filesystem::copy(kSampleSites / "images", siteCopy_ / "images",
                              std::filesystem::copy_options::recursive);
        siteFile_ = siteCopy_ / "office.json";
        std::filesystem::copy_file(kSampleSites / "office.json", siteFile_);
    }
    options.siteFile = siteFile_;
    options.organisations.emplace(knobs_.organisation, knobs_.secret);
    link_ = std::make_unique<cloud::testing_support::LinkedSession>(std::move(options));
    // An empty startError means the cloud started; otherwise the test stops here.
    ASSERT_EQ(link_->startError, "");

    platform::KeyValueStore::standard()->set("vesk_uuid", kDeviceUuid);
    services::VeskSDKLogger::resetProcessState();
    CentralManager::process().reset();
    platform::Application::shared().reset();
}

void CentralEndToEnd::TearDown() {
    // Stops updates, then waits up to 20 s for the cloud to count no open connections before the
    // manager is released; the result of the wait is ignored.
    if (manager_ && manager_->isRunning()) manager_->stopLocationUpdates();
    if (link_ && link_->cloud) {
        pumpUntil([&] { return cloud().terminator().openConnections() == 0; });
    }
    manager_.reset();
    runtime_.runUntilIdle();
    link_.reset();
    platform::Application::shared().reset();
    CentralManager::process().reset();
    if (!siteCopy_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(siteCopy_, ignored);
    }
}

CentralPlatform CentralEndToEnd::platform() {
    CentralPlatform p;
    p.runtime = &runtime_;
    // Every platform gets a new bus of its own.
    p.bus = std::make_shared<services::VeskCommonDelegateManager>();
    p.beaconManager = [this] {
        return sensing::VeskBeaconManager::create(runtime_, adapter_->factory());
    };
    p.reachability = network_->factory();
    p.locationManager = location_->factory();
    p.motion = motion_->factory();
    // The access-point page always answers 200 with a client MAC line.
    p.accessPointPage = [](const std::string&, platform::HttpClient::Completion done) {
        done(platform::HttpResponse{200, {}, "Client MAC: 02:00:00:00:00:01\n", ""});
    };
    return p;
}

void CentralEndToEnd::makeManager(std::shared_ptr<VSKCentralManagerDelegate> delegate) {
    makeManager(std::move(delegate), platform());
}

void CentralEndToEnd::makeManager(std::shared_ptr<VSKCentralManagerDelegate> delegate,
                                  CentralPlatform p) {
    manager_ = VSKCentralManager::initWithOrgIDAndOrgSecret(knobs_.organisation, knobs_.secret,
                                                            std::move(p));
    // Set right after construction, before startLocationUpdates, so the session targets the local
    // cloud.
    manager_->setHostURL(cloud().url());
    manager_->setDelegate(delegate);
}

void CentralEndToEnd::startAndWaitForLink() {
    manager_->startLocationUpdates();
    // The app is told in the same queue task that marks the link connected.
    ASSERT_TRUE(pumpUntil([&] { return linkUp() && manager_->getConnectionStatus(); }))
        << "no connection";
}

// Alternates draining the virtual runtime with 2 ms real sleeps, because the cloud answers from
// other threads; it gives up and returns false after 20 s.
bool CentralEndToEnd::pumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        runtime_.runUntilIdle();
        if (done()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

// Fails while any open REST handler is missing from unansweredRest or is listed with another type.
// After that, the manager's request count, the cloud's requests and answers, and the manager's
// response count must all be equal, for example 5, 5, 5 and 5.
bool CentralEndToEnd::settled(const std::map<std::string, std::string>& unansweredRest) {
    const auto counts = cloud().counts();
    const auto session = impl().currentWebSocketManager();
    if (session) {
        for (const auto& [handle, type] : session->RESTHandlerToTypeMapping()) {
            const auto left = unansweredRest.find(handle);
            if (left == unansweredRest.end() || left->second != type) return false;
        }
    }
    return fields().totalRequests.load() == static_cast<std::int64_t>(counts.locationRequests) &&
           counts.locationAnswers == counts.locationRequests &&
           fields().totalResponses.load() == static_cast<std::int64_t>(counts.locationAnswers);
}

bool CentralEndToEnd::linkUp() {
    const auto session = impl().currentWebSocketManager();
    // The link counts as up only when the session is both connected and ready.
    return session && session->isConnected() && session->isConnectionReady();
}

}  // namespace vesk::central::testing
