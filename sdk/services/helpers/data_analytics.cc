#include "sdk/services/helpers/data_analytics.h"

namespace vesk::services {

VSKDataAnalytics& VSKDataAnalytics::sharedInstance() {
    static auto* instance = new VSKDataAnalytics();
    return *instance;
}

std::uint64_t VSKDataAnalytics::sizeOf(const nlohmann::json& object) {
    if (object.is_string()) return object.get_ref<const std::string&>().size();
    if (object.is_object()) {
        return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
    }
    return 0;
}

}  // namespace vesk::services
