#include "tools/demo/simulated_phone.h"

#include <unistd.h>

#include "platform/network/http_client.h"
#include "platform/storage/key_value_store.h"
#include "platform/storage/paths.h"
#include "sdk/sensing/beacon_manager.h"

namespace vesk::demo {

namespace fs = std::filesystem;

// Members are built in declaration order, so adapter_ already exists when radio_ is given it; the
// seed is passed to the radio only.
SimulatedPhone::SimulatedPhone(platform::Runtime& runtime, const sim::SiteFile& site,
                               std::uint32_t seed)
    : runtime_(runtime),
      adapter_(platform::bluetooth::SimulatedAdapter::create()),
      radio_(runtime, adapter_, seed),
      location_(platform::location::SimulatedLocationService::create(
          platform::location::AuthorizationStatus::AuthorizedAlways)),
      motion_(platform::motion::SimulatedMotionSensors::create(runtime)),
      network_(platform::SimulatedNetwork::create()) {
    // Every transmitter the site file lists becomes a beacon the radio can hear.
    for (const auto& transmitter : site.transmitters()) radio_.addBeacon(transmitter);
}

// Stopping on destruction halts the walk and the radio before the members they use are destroyed.
SimulatedPhone::~SimulatedPhone() { stop(); }

central::CentralPlatform SimulatedPhone::platform(
    std::shared_ptr<services::VeskCommonDelegateManager> bus,
    const std::string& cloudRootsPem) const {
    central::CentralPlatform p;
    p.runtime = &runtime_;
    p.bus = std::move(bus);
    // Each call of this factory makes a new beacon manager. The lambda holds its own shared_ptr to
    // the adapter, so the adapter stays alive as long as the platform is in use.
    p.beaconManager = [runtime = &runtime_, adapter = adapter_] {
        return sensing::VeskBeaconManager::create(*runtime, adapter->factory());
    };
    p.locationManager = location_->factory();
    p.motion = motion_->factory();
    p.reachability = network_->factory();
    // With an empty PEM the client is left as CentralPlatform builds it by default.
    if (!cloudRootsPem.empty()) {
        p.httpClient = std::make_shared<platform::HttpClient>(
            platform::HttpClient::Options{nullptr, cloudRootsPem});
    }
    return p;
}

void SimulatedPhone::walk(std::shared_ptr<sim::Walk> walk) {
    stop();
    walk_ = std::move(walk);
    walk_->drive(runtime_, &radio_, motion_, location_);
    radio_.start();
}

void SimulatedPhone::stop() {
    if (walk_) walk_->stop();
    radio_.stop();
}

platform::Result<std::shared_ptr<sim::Walk>> planWalk(const sim::SiteFile& site, std::uint32_t seed,
                                                      double seconds) {
    std::shared_ptr<sim::Walk> walk;
    // Legs grow by a quarter each round, but by at least one: 2, 3, 4, 5, 6, 7, 8, 10, 12, 15, 18
    // and so on. A planning error returns at once. If no plan reaches `seconds` by 4000 legs, the
    // last one planned is returned.
    for (int legs = 2; legs <= 4000; legs += std::max(1, legs / 4)) {
        sim::WalkOptions options;
        options.seed = seed;
        options.legs = legs;
        auto planned = sim::Walk::plan(site, options);
        if (!planned) return planned.error();
        walk = std::move(planned.value());
        if (walk->duration() >= seconds) break;
    }
    return walk;
}

Sandbox::Sandbox(const std::string& name) {
    // The process id in the name keeps concurrent runs apart, and any leftover folder of that name
    // is removed, so each run starts empty.
    root_ = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    // Filesystem failures are collected in ec and do not stop the constructor; the destructor does
    // the same.
    std::error_code ec;
    fs::remove_all(root_, ec);
    fs::create_directories(root_ / "resources", ec);
    platform::Paths::setRoot(root_);
#ifdef VESK_DEMO_RESOURCES_DIR
    // The SDK's read-only resources as the build staged them (default lists).
    fs::copy(VESK_DEMO_RESOURCES_DIR, root_ / "resources",
             fs::copy_options::recursive | fs::copy_options::skip_existing, ec);
#endif
    platform::KeyValueStore::setStandard(
        platform::KeyValueStore::open(root_ / "data" / "user-defaults.plist"));
}

Sandbox::~Sandbox() {
    // The standard store is dropped before the folder holding its file is deleted.
    platform::KeyValueStore::setStandard(nullptr);
    std::error_code ec;
    fs::remove_all(root_, ec);
}

}  // namespace vesk::demo
