#include "sdk/services/helpers/data_analytics.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/text/utf8.h"

namespace vesk::services {
namespace {

using nlohmann::json;

// The library serialiser's output that only counts: the size of a document's text without the
// text, which for a large answer would be as large as the answer.
class CountingOutput final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    void write_character(char) override { ++count; }
    void write_characters(const char*, std::size_t length) override { count += length; }
    std::uint64_t count = 0;
};

// The size of a document's compact JSON text as dump() writes it (no indent, no ASCII escaping,
// text that is not UTF-8 replaced), counted without writing it: a document as large as a message
// from the cloud is counted at about the cost of walking it. What is rare or intricate to count (a
// string that is not UTF-8, a floating-point number, binary values) goes through the library's own
// serialiser into a counting output.
class CompactSize {
public:
    std::uint64_t of(const json& value) {
        switch (value.type()) {
            case json::value_t::object: {
                const auto& object = value.get_ref<const json::object_t&>();
                std::uint64_t size = 2 + (object.empty() ? 0 : object.size() - 1);
                for (const auto& [key, member] : object) size += ofText(key) + 1 + of(member);
                return size;
            }
            case json::value_t::array: {
                const auto& array = value.get_ref<const json::array_t&>();
                std::uint64_t size = 2 + (array.empty() ? 0 : array.size() - 1);
                for (const auto& element : array) size += of(element);
                return size;
            }
            case json::value_t::string:
                return ofText(value.get_ref<const std::string&>());
            case json::value_t::boolean:
                return value.get<bool>() ? 4 : 5;
            case json::value_t::null:
                return 4;
            case json::value_t::number_unsigned:
                return digits(value.get<std::uint64_t>());
            case json::value_t::number_integer: {
                const auto number = value.get<std::int64_t>();
                // The magnitude of the smallest value does not fit the signed type.
                return number < 0 ? 1 + digits(0 - static_cast<std::uint64_t>(number))
                                  : digits(static_cast<std::uint64_t>(number));
            }
            default:  // floating-point numbers, binary values, a discarded value
                return bySerialiser(value);
        }
    }

private:
    static std::uint64_t digits(std::uint64_t number) {
        std::uint64_t count = 1;
        while (number >= 10) {
            number /= 10;
            ++count;
        }
        return count;
    }

    // A string with its quotes: UTF-8 text is written as it is but for the quote, the backslash
    // and the control characters, each escaped (\b \t \n \f \r and \" \\ in two characters, the
    // other controls as \u00XX).
    std::uint64_t ofText(const std::string& text) {
        if (!platform::isValidUtf8(text)) return bySerialiser(json(text));
        std::uint64_t size = text.size() + 2;
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte == '"' || byte == '\\') {
                size += 1;
            } else if (byte < 0x20) {
                size += byte == '\b' || byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r'
                            ? 1
                            : 5;
            }
        }
        return size;
    }

    std::uint64_t bySerialiser(const json& value) {
        if (!serializer_) {
            output_ = std::make_shared<CountingOutput>();
            serializer_ = std::make_unique<nlohmann::detail::serializer<json>>(
                output_, ' ', json::error_handler_t::replace);
        }
        const std::uint64_t before = output_->count;
        serializer_->dump(value, false, false, 0);
        return output_->count - before;
    }

    std::shared_ptr<CountingOutput> output_;
    std::unique_ptr<nlohmann::detail::serializer<json>> serializer_;
};

}  // namespace

VSKDataAnalytics& VSKDataAnalytics::sharedInstance() {
    static auto* instance = new VSKDataAnalytics();
    return *instance;
}

std::uint64_t VSKDataAnalytics::sizeOf(const nlohmann::json& object) {
    if (object.is_string()) return object.get_ref<const std::string&>().size();
    if (object.is_object()) return CompactSize().of(object);
    return 0;
}

}  // namespace vesk::services
