// VSKDeviceHelper: the device's model and OS version for the request header.
#pragma once

#include <string>
#include <string_view>

namespace vesk::services {

// Facts about the device for the request header: hardware identifier, display name, OS version.
class VSKDeviceHelper {
public:
    VSKDeviceHelper() = delete;

    // The hardware model identifier ("iPhone10,6"), as the device reports it.
    static std::string getDeviceGranularModelUnchanged();
    // The display name of a hardware identifier ("iPhone X"); an unknown identifier is its own
    // name. Matching is exact and case-sensitive.
    static std::string platformType(std::string_view identifier);
    // The display name of this device.
    static std::string getDeviceGranularModel();
    static std::string getDeviceModel();
    // The OS version, read from the device once and then cached for the process (an empty value is
    // read again). Thread-safe.
    static std::string getDeviceVersionNumber();
    // Forgets the cached OS version (tests that change the device's version).
    static void resetCachedVersion();
};

}  // namespace vesk::services
