// Facts about the device: model, OS version, battery and Wi-Fi networks.
#pragma once

#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/guarded.h"

namespace vesk::platform {

// Facts about the device. The defaults come from the host (uname, the power-supply class of
// sysfs); tests and the simulator set their own values.
class Device {
public:
    static Device& shared();

    // The hardware model identifier (the phone's "hw.machine" value; the CPU architecture here).
    std::string modelIdentifier() const;
    // The OS version text.
    std::string osVersion() const;
    // Battery level 0..1, or -1 when unknown or when battery monitoring is off.
    double batteryLevel() const;
    void setBatteryMonitoringEnabled(bool enabled);
    bool batteryMonitoringEnabled() const;

    // Wi-Fi: the names of the supported network interfaces and, for one of them, the current
    // network information dictionary (empty when not associated).
    std::vector<std::string> supportedInterfaces() const;
    nlohmann::json currentNetworkInfo(const std::string& interfaceName) const;

    // Counts how often the OS version was read, so that callers that cache it can be checked.
    int osVersionReads() const;

    void setModelIdentifier(std::string identifier);
    void setOsVersion(std::string version);
    void setBatteryLevel(double level);
    void setNetworkInfo(std::string interfaceName, nlohmann::json info);
    // Back to the host's own values.
    void reset();

private:
    Device();

    struct Battery {
        std::optional<double> level;
        bool monitoring = false;
    };

    Guarded<std::string> model_;
    Guarded<std::string> osVersion_;
    mutable std::atomic<int> osVersionReads_{0};
    Guarded<Battery> battery_;
    Guarded<std::vector<std::pair<std::string, nlohmann::json>>> networks_;
};

}  // namespace vesk::platform
