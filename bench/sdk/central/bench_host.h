// A central manager for the benchmarks: on a virtual runtime with the simulated stand-ins, in a
// temporary folder of its own, with an engine that answers at once with nothing to add.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/bluetooth/simulated_central_manager.h"
#include "platform/location/simulated_location_manager.h"
#include "platform/motion/simulated_motion.h"
#include "platform/network/simulated_network.h"
#include "platform/runtime/virtual_runtime.h"
#include "platform/storage/key_value_store.h"
#include "platform/storage/paths.h"
#include "sdk/central/core/central_manager.h"
#include "sdk/central/engine/central_engine.h"
#include "sdk/cloud/session/cloud_transport.h"
#include "sdk/sensing/beacon_manager.h"
#include "sdk/services/event_bus.h"
#include "sdk/services/logging/console_logger.h"

namespace vesk::bench {

// An engine that answers at once with nothing to add.
class NoEngine final : public central::CentralEngine {
public:
    bool InitializeDR() override { return true; }
    bool StoreSiteDevices(std::string_view) override { return true; }
    bool StoreMapInfo(std::string_view) override { return true; }
    std::string GetLocationEstimate(std::string_view) override { return "{}"; }
    void StoreEpResponse(std::string_view, std::int64_t) override {}
    bool DetectMotion() override { return false; }
    void StoreWayfindingPath(std::string_view) override {}
    void ClearWayfindingPath() override {}
    bool GetUseLE() override { return true; }
    void SetUseLE(bool) override {}
};

// The manager and what it stands on. `name` names its folder; the SDK's console lines go to `sink`
// (dropped without one: what they cost is the host terminal's writing); `transport`, when given,
// is the cloud session's transport.
struct BenchHost {
    explicit BenchHost(
        const std::string& name,
        std::function<void(std::string_view)> sink = [](std::string_view) {},
        std::shared_ptr<cloud::VeskCloudTransport> transport = nullptr) {
        services::VSKLogger::setSink(std::move(sink));
        root = std::filesystem::temp_directory_path() /
               ("vesk-" + name + "-bench-" + std::to_string(::getpid()));
        platform::Paths::setRoot(root);
        defaults = platform::KeyValueStore::open(root / "defaults.plist");
        platform::KeyValueStore::setStandard(defaults);
        central::CentralPlatform p;
        p.runtime = &runtime;
        p.bus = std::make_shared<services::VeskCommonDelegateManager>();
        if (transport) {
            p.cloudTransport = [transport](const std::string&) { return transport; };
        }
        p.beaconManager = [this] {
            return sensing::VeskBeaconManager::create(runtime, adapter->factory());
        };
        p.reachability = platform::SimulatedNetwork::create()->factory();
        p.locationManager = platform::location::SimulatedLocationService::create()->factory();
        p.motion = platform::motion::SimulatedMotionSensors::create(runtime)->factory();
        p.engine = std::make_shared<NoEngine>();
        manager = central::VSKCentralManager::initWithOrgIDAndOrgSecret(
            "0123456789abcdef0123456789abcdef", "bench secret", p);
        runtime.runUntilIdle();
    }
    ~BenchHost() {
        manager.reset();
        runtime.runUntilIdle();
        platform::KeyValueStore::setStandard(nullptr);
        defaults.reset();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
        services::VSKLogger::setSink(nullptr);
    }
    BenchHost(const BenchHost&) = delete;
    BenchHost& operator=(const BenchHost&) = delete;

    central::CentralManager& impl() { return static_cast<central::CentralManager&>(*manager); }

    std::filesystem::path root;
    std::shared_ptr<platform::KeyValueStore> defaults;
    platform::VirtualRuntime runtime;
    std::shared_ptr<platform::bluetooth::SimulatedAdapter> adapter =
        platform::bluetooth::SimulatedAdapter::create();
    std::shared_ptr<central::VSKCentralManager> manager;
};

}  // namespace vesk::bench
