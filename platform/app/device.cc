#include "platform/app/device.h"

#include <sys/utsname.h>

#include <filesystem>
#include <fstream>

namespace vesk::platform {
namespace {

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
    std::lock_guard lock(mutex_);
    model_ = known ? names.machine : "";
    osVersion_ = known ? names.release : "";
    battery_ = hostBatteryLevel();
    batteryMonitoring_ = false;
    networks_.clear();
    osVersionReads_ = 0;
}

std::string Device::modelIdentifier() const {
    std::lock_guard lock(mutex_);
    return model_;
}

std::string Device::osVersion() const {
    std::lock_guard lock(mutex_);
    ++osVersionReads_;
    return osVersion_;
}

int Device::osVersionReads() const {
    std::lock_guard lock(mutex_);
    return osVersionReads_;
}

double Device::batteryLevel() const {
    std::lock_guard lock(mutex_);
    if (!batteryMonitoring_ || !battery_) return -1.0;
    return *battery_;
}

void Device::setBatteryMonitoringEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    batteryMonitoring_ = enabled;
}

bool Device::batteryMonitoringEnabled() const {
    std::lock_guard lock(mutex_);
    return batteryMonitoring_;
}

std::vector<std::string> Device::supportedInterfaces() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& network : networks_) names.push_back(network.first);
    return names;
}

nlohmann::json Device::currentNetworkInfo(const std::string& interfaceName) const {
    std::lock_guard lock(mutex_);
    for (const auto& network : networks_) {
        if (network.first == interfaceName) return network.second;
    }
    return nlohmann::json::object();
}

void Device::setModelIdentifier(std::string identifier) {
    std::lock_guard lock(mutex_);
    model_ = std::move(identifier);
}

void Device::setOsVersion(std::string version) {
    std::lock_guard lock(mutex_);
    osVersion_ = std::move(version);
}

void Device::setBatteryLevel(double level) {
    std::lock_guard lock(mutex_);
    battery_ = level < 0 ? std::nullopt : std::optional<double>(level);
}

void Device::setNetworkInfo(std::string interfaceName, nlohmann::json info) {
    std::lock_guard lock(mutex_);
    for (auto& network : networks_) {
        if (network.first == interfaceName) {
            network.second = std::move(info);
            return;
        }
    }
    networks_.emplace_back(std::move(interfaceName), std::move(info));
}

}  // namespace vesk::platform
