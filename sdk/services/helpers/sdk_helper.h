// VSKSDKHelper: versions of the app, the SDK and the location engine.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vesk::services {

// Versions of the app, of the SDK and of the location engine, for the request header.
class VSKSDKHelper {
public:
    VSKSDKHelper() = delete;

    // The app's "CFBundleShortVersionString" and "CFBundleVersion".
    static std::string getAppBundleVersion();
    static std::string getAppBundleBuild();
    // The SDK's own information dictionary, or nullopt when it ships none.
    static std::optional<nlohmann::json> getSDKBundleInfo();
    // "CFBundleShortVersionString" of that dictionary, or nullopt.
    static std::optional<std::string> getSDKBundleVersion();
    // The location engine's version: 40 lower-case hexadecimal digits fixed when it was built.
    static std::string getMobileSDKVersion();
};

}  // namespace vesk::services
