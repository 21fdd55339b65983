/*
 * Static readers of version texts: the app's version and build from the shared platform
 * Application, the SDK's version from its own info dictionary, and the engine's version from a
 * compiled-in constant.
 */
#include "sdk/services/helpers/sdk_helper.h"

#include "platform/app/application.h"
#include "vesk/engine_version.h"

namespace vesk::services {

std::string VSKSDKHelper::getAppBundleVersion() {
    return platform::Application::shared().version();
}

std::string VSKSDKHelper::getAppBundleBuild() { return platform::Application::shared().build(); }

std::optional<nlohmann::json> VSKSDKHelper::getSDKBundleInfo() {
    auto info = platform::Application::shared().sdkInfo();
    // Rejects a missing dictionary and any value that is not a JSON object, so callers can run
    // find on the result without checking its type.
    if (!info || !info->is_object()) return std::nullopt;
    return info;
}

std::optional<std::string> VSKSDKHelper::getSDKBundleVersion() {
    auto info = getSDKBundleInfo();
    if (!info) return std::nullopt;
    auto it = info->find("CFBundleShortVersionString");
    // A missing key and a non-string value both give nullopt instead of letting get throw.
    if (it == info->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string VSKSDKHelper::getMobileSDKVersion() { return vesk::MobileDR_VERSION; }

}  // namespace vesk::services
