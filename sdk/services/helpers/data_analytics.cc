#include "sdk/services/helpers/data_analytics.h"

#include <memory>

namespace vesk::services {
namespace {

// The library serialiser's output that only counts: the size of a document's text without the
// text, which for a large answer would be as large as the answer.
class CountingOutput final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    void write_character(char) override { ++count; }
    void write_characters(const char*, std::size_t length) override { count += length; }
    std::uint64_t count = 0;
};

}  // namespace

VSKDataAnalytics& VSKDataAnalytics::sharedInstance() {
    static auto* instance = new VSKDataAnalytics();
    return *instance;
}

std::uint64_t VSKDataAnalytics::sizeOf(const nlohmann::json& object) {
    if (object.is_string()) return object.get_ref<const std::string&>().size();
    if (object.is_object()) {
        auto output = std::make_shared<CountingOutput>();
        nlohmann::detail::serializer<nlohmann::json> serializer(
            output, ' ', nlohmann::json::error_handler_t::replace);
        serializer.dump(object, false, false, 0);
        return output->count;
    }
    return 0;
}

}  // namespace vesk::services
