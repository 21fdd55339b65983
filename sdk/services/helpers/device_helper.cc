/*
 * Answers device questions for the request header from the platform's shared device. The hardware
 * identifier is read raw, and every display name comes from one lookup table through platformType.
 * The OS version lives in one process-wide guarded string. getDeviceVersionNumber fills that
 * string on first use, and resetCachedVersion empties it so that the next call reads the device
 * again.
 */
#include "sdk/services/helpers/device_helper.h"

#include <string>
#include <unordered_map>

#include "platform/app/device.h"
#include "platform/base/guarded.h"

namespace vesk::services {
namespace {

// Hardware identifier -> display name.
const std::unordered_map<std::string_view, std::string_view>& modelNames() {
    // Built once on first call, with the thread-safe start-up of a function-local static. The keys
    // are views of string literals, so a lookup by any string_view allocates nothing.
    static const std::unordered_map<std::string_view, std::string_view> names = {
        {"iPhone1,1", "iPhone 1G"},
        {"iPhone1,2", "iPhone 3G"},
        {"iPhone2,1", "iPhone 3GS"},
        {"iPhone3,1", "iPhone 4"},
        {"iPhone3,3", "Verizon iPhone 4"},
        {"iPhone4,1", "iPhone 4S"},
        {"iPhone5,1", "iPhone 5"},
        {"iPhone5,2", "iPhone 5"},
        {"iPhone5,3", "iPhone 5c"},
        {"iPhone5,4", "iPhone 5c"},
        {"iPhone6,1", "iPhone 5s"},
        {"iPhone6,2", "iPhone 5s"},
        {"iPhone7,2", "iPhone 6"},
        {"iPhone7,1", "iPhone 6 Plus"},
        {"iPhone8,1", "iPhone 6s"},
        {"iPhone8,2", "iPhone 6s Plus"},
        {"iPhone8,4", "iPhone SE"},
        {"iPhone9,1", "iPhone 7"},
        {"iPhone9,3", "iPhone 7"},
        {"iPhone9,2", "iPhone 7 Plus"},
        {"iPhone9,4", "iPhone 7 Plus"},
        {"iPhone10,1", "iPhone 8"},
        {"iPhone10,4", "iPhone 8"},
        {"iPhone10,2", "iPhone 8 Plus"},
        {"iPhone10,5", "iPhone 8 Plus"},
        {"iPhone10,3", "iPhone X"},
        {"iPhone10,6", "iPhone X"},

        {"iPod1,1", "iPod Touch 1G"},
        {"iPod2,1", "iPod Touch 2G"},
        {"iPod3,1", "iPod Touch 3G"},
        {"iPod4,1", "iPod Touch 4G"},
        {"iPod5,1", "iPod Touch 5G"},
        {"iPod7,1", "iPod Touch 6G"},

        {"iPad1,1", "iPad"},
        {"iPad2,1", "iPad 2"},
        {"iPad2,2", "iPad 2"},
        {"iPad2,3", "iPad 2"},
        {"iPad2,4", "iPad 2"},
        {"iPad2,5", "iPad Mini"},
        {"iPad2,6", "iPad Mini"},
        {"iPad2,7", "iPad Mini"},
        {"iPad3,1", "iPad 3"},
        {"iPad3,2", "iPad 3"},
        {"iPad3,3", "iPad 3"},
        {"iPad3,4", "iPad 4"},
        {"iPad3,5", "iPad 4"},
        {"iPad3,6", "iPad 4"},
        {"iPad4,1", "iPad Air"},
        {"iPad4,2", "iPad Air"},
        {"iPad4,3", "iPad Air"},
        {"iPad4,4", "iPad Mini 2G"},
        {"iPad4,5", "iPad Mini 2G"},
        {"iPad4,6", "iPad Mini 2G"},
        {"iPad4,7", "iPad Mini 3"},
        {"iPad4,8", "iPad Mini 3"},
        {"iPad4,9", "iPad Mini 3"},
        {"iPad5,1", "iPad mini 4"},
        {"iPad5,2", "iPad mini 4"},
        {"iPad5,3", "iPad Air 2"},
        {"iPad5,4", "iPad Air 2"},
        {"iPad6,3", "iPad Pro W"},
        {"iPad6,7", "iPad Pro W"},
        {"iPad6,4", "iPad Pro WC"},
        {"iPad6,8", "iPad Pro WC"},
        {"iPad6,11", "iPad 5 W"},
        {"iPad6,12", "iPad 5 WC"},
        {"iPad7,1", "iPad Pro 2G"},
        {"iPad7,2", "iPad Pro 2G"},
        {"iPad7,3", "iPad Pro 10.5-inch"},
        {"iPad7,4", "iPad Pro 10.5-inch"},

        {"AppleTV2,1", "Apple TV 2G"},
        {"AppleTV3,1", "Apple TV 3"},
        {"AppleTV3,2", "Apple TV 3 (2013)"},

        {"i386", "Simulator"},
        {"x86_64", "Simulator"},
    };
    return names;
}

// Allocated once and never freed, so the cached string stays usable even while other statics are
// being destroyed.
platform::Guarded<std::string>& cachedVersion() {
    static auto* version = new platform::Guarded<std::string>();
    return *version;
}

}  // namespace

// The raw identifier, before any table lookup.
std::string VSKDeviceHelper::getDeviceGranularModelUnchanged() {
    return platform::Device::shared().modelIdentifier();
}

std::string VSKDeviceHelper::platformType(std::string_view identifier) {
    const auto& names = modelNames();
    // An identifier absent from the table comes back unchanged: "iPhone11,2" is returned as
    // "iPhone11,2".
    auto it = names.find(identifier);
    return std::string(it != names.end() ? it->second : identifier);
}

// The display name is looked up on every call; only the OS version is cached.
std::string VSKDeviceHelper::getDeviceGranularModel() {
    return platformType(getDeviceGranularModelUnchanged());
}

// Gives the same result as getDeviceGranularModel, since it simply calls it.
std::string VSKDeviceHelper::getDeviceModel() { return getDeviceGranularModel(); }

std::string VSKDeviceHelper::getDeviceVersionNumber() {
    // The lambda returns the string by value, so the caller receives its own copy of the cached
    // version.
    return cachedVersion().with([](std::string& version) {
        // An empty value means not yet cached: if the device reports an empty version, the next
        // call asks the device again.
        if (version.empty()) version = platform::Device::shared().osVersion();
        return version;
    });
}

// Storing an empty string makes the next getDeviceVersionNumber call read the OS version from the
// device again.
void VSKDeviceHelper::resetCachedVersion() { cachedVersion().set({}); }

}  // namespace vesk::services
