/*
 * A process-wide description of the device, filled from the host: uname gives the model and OS
 * release, and the first readable power-supply capacity gives the battery level. Setters let tests
 * override each fact, and reset reads the host again. Network info is kept as a list of
 * interface-name and info pairs in insertion order.
 */
#include "platform/app/device.h"

#include <sys/utsname.h>

#include <filesystem>
#include <fstream>

namespace vesk::platform {
namespace {

// Entries are tried in directory order and the first capacity file that parses wins, so 87 gives
// 0.87; a missing directory yields an empty iteration through the error_code overload, and so
// nullopt.
std::optional<double> hostBatteryLevel() {
    std::error_code error;
    const std::filesystem::path root = "/sys/class/power_supply";
    for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
        std::ifstream capacity(entry.path() / "capacity");
        double percent = 0;
        if (capacity >> percent) return percent / 100.0;
    }
    return std::nullopt;
}

}  // namespace

Device& Device::shared() {
    static Device device;
    return device;
}

Device::Device() { reset(); }

void Device::reset() {
    utsname names{};
    const bool known = ::uname(&names) == 0;
    // If uname fails, the model and OS version both become empty strings.
    model_.set(known ? names.machine : "");
    osVersion_.set(known ? names.release : "");
    // reset also zeroes the count of osVersion calls that osVersionReads reports.
    osVersionReads_ = 0;
    // Battery monitoring starts off, so batteryLevel reports −1 until it is enabled, even when a
    // level is known.
    battery_.set(Battery{hostBatteryLevel(), false});
    networks_.set({});
}

std::string Device::modelIdentifier() const { return model_.get(); }

std::string Device::osVersion() const {
    ++osVersionReads_;
    return osVersion_.get();
}

int Device::osVersionReads() const { return osVersionReads_; }

double Device::batteryLevel() const {
    const Battery battery = battery_.get();
    // −1 stands for both monitoring being off and the level being unknown.
    return battery.monitoring && battery.level ? *battery.level : -1.0;
}

void Device::setBatteryMonitoringEnabled(bool enabled) {
    battery_.with([enabled](Battery& battery) { battery.monitoring = enabled; });
}

bool Device::batteryMonitoringEnabled() const {
    return battery_.with([](const Battery& battery) { return battery.monitoring; });
}

std::vector<std::string> Device::supportedInterfaces() const {
    return networks_.with([](const auto& networks) {
        std::vector<std::string> names;
        for (const auto& network : networks) names.push_back(network.first);
        return names;
    });
}

nlohmann::json Device::currentNetworkInfo(const std::string& interfaceName) const {
    return networks_.with([&interfaceName](const auto& networks) {
        for (const auto& network : networks) {
            if (network.first == interfaceName) return network.second;
        }
        // An interface that has never been set gives an empty object.
        return nlohmann::json::object();
    });
}

void Device::setModelIdentifier(std::string identifier) { model_.set(std::move(identifier)); }

void Device::setOsVersion(std::string version) { osVersion_.set(std::move(version)); }

void Device::setBatteryLevel(double level) {
    battery_.with([level](Battery& battery) {
        // A negative level marks the level as unknown.
        battery.level = level < 0 ? std::nullopt : std::optional<double>(level);
    });
}

void Device::setNetworkInfo(std::string interfaceName, nlohmann::json info) {
    networks_.with([&](auto& networks) {
        for (auto& network : networks) {
            if (network.first == interfaceName) {
                network.second = std::move(info);
                return;
            }
        }
        // A new interface is appended; an existing one keeps its position and only its info is
        // replaced.
        networks.emplace_back(std::move(interfaceName), std::move(info));
    });
}

}  // namespace vesk::platform
