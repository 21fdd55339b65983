// SimulatedPhone: the phone an app runs on in the demo and the soak — Bluetooth radio, OS location,
// motion sensors and network on one runtime, driven by a seeded walk through a site file — and the
// app's sandbox of directories.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/base/result.h"
#include "platform/bluetooth/simulated_central_manager.h"
#include "platform/location/simulated_location_manager.h"
#include "platform/motion/simulated_motion.h"
#include "platform/network/simulated_network.h"
#include "platform/runtime/runtime.h"
#include "platform/sim/radio.h"
#include "sdk/central/central_platform.h"
#include "tools/sim/site_file.h"
#include "tools/sim/walk.h"

namespace vesk::demo {

class SimulatedPhone {
public:
    SimulatedPhone(platform::Runtime& runtime, const sim::SiteFile& site, std::uint32_t seed);
    ~SimulatedPhone();
    SimulatedPhone(const SimulatedPhone&) = delete;
    SimulatedPhone& operator=(const SimulatedPhone&) = delete;

    // What a central manager is built on: this phone's stand-ins on its runtime, with `bus`, and
    // an HTTPS client that also trusts `cloudRootsPem` (the PEM text of the cloud's CA, whose
    // floor-plan images the manager downloads; none when empty).
    central::CentralPlatform platform(std::shared_ptr<services::VeskCommonDelegateManager> bus,
                                      const std::string& cloudRootsPem = {}) const;

    // Walks `walk` from now on: the radio hears the site's beacons where the phone is, the motion
    // sensors and the OS location follow it.
    void walk(std::shared_ptr<sim::Walk> walk);
    void stop();

    platform::SimulatedNetwork& network() { return *network_; }
    platform::sim::SimulatedRadio& radio() { return radio_; }

private:
    platform::Runtime& runtime_;
    std::shared_ptr<platform::bluetooth::SimulatedAdapter> adapter_;
    platform::sim::SimulatedRadio radio_;
    std::shared_ptr<platform::location::SimulatedLocationService> location_;
    std::shared_ptr<platform::motion::SimulatedMotionSensors> motion_;
    std::shared_ptr<platform::SimulatedNetwork> network_;
    std::shared_ptr<sim::Walk> walk_;
};

// A walk of at least `seconds` through the site (more legs until it is long enough).
platform::Result<std::shared_ptr<sim::Walk>> planWalk(const sim::SiteFile& site, std::uint32_t seed,
                                                      double seconds);

// The app's sandbox for one run: data, documents and resources (the build's staged resources
// copied) in a fresh temporary folder named after `name`, set as the SDK's directories and user
// defaults; removed at the end.
class Sandbox {
public:
    explicit Sandbox(const std::string& name);
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

}  // namespace vesk::demo
