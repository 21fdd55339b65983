#include "platform/storage/plist_codec.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace vesk::platform {
namespace {

using PlistPtr = std::unique_ptr<void, void (*)(plist_t)>;

// Seconds between 1970-01-01 and the property-list epoch 2001-01-01.
constexpr double kPlistEpoch = 978307200.0;

plist_t toPlist(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::object: {
            plist_t dict = plist_new_dict();
            for (const auto& [key, item] : value.items()) {
                if (plist_t node = toPlist(item)) plist_dict_set_item(dict, key.c_str(), node);
            }
            return dict;
        }
        case Type::array: {
            plist_t array = plist_new_array();
            for (const auto& item : value) {
                if (plist_t node = toPlist(item)) plist_array_append_item(array, node);
            }
            return array;
        }
        case Type::string:
            return plist_new_string(value.get_ref<const std::string&>().c_str());
        case Type::boolean:
            return plist_new_bool(value.get<bool>() ? 1 : 0);
        case Type::number_integer:
            // Negative integers travel as their two's complement; the reader turns them back.
            return plist_new_uint(static_cast<std::uint64_t>(value.get<std::int64_t>()));
        case Type::number_unsigned:
            return plist_new_uint(value.get<std::uint64_t>());
        case Type::number_float:
            return plist_new_real(value.get<double>());
        case Type::binary: {
            const auto& bytes = value.get_binary();
            return plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
        case Type::null:
        case Type::discarded:
            return nullptr;
    }
    return nullptr;
}

// Whether no <array> or <dict> of the XML text lies more than `limit` levels deep. Comments,
// processing instructions, declarations and character data are passed over; an empty element
// (<array/>) does not nest.
bool xmlDepthWithin(std::string_view xml, std::size_t limit) {
    const auto skipPast = [&xml](std::size_t from, std::string_view end) {
        const std::size_t at = xml.find(end, from);
        return at == std::string_view::npos ? xml.size() : at + end.size();
    };
    const auto isContainer = [](std::string_view name) {
        return name == "array" || name == "dict";
    };
    std::size_t depth = 0;
    std::size_t i = xml.find('<');
    while (i != std::string_view::npos && i < xml.size()) {
        const std::string_view rest = xml.substr(i);
        if (rest.starts_with("<!--")) {
            i = skipPast(i, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            i = skipPast(i, "]]>");
        } else if (rest.starts_with("<?")) {
            i = skipPast(i, "?>");
        } else if (rest.starts_with("<!")) {
            i = skipPast(i, ">");
        } else {
            const std::size_t end = skipPast(i, ">");
            const std::string_view tag = xml.substr(i + 1, end - i - 1);  // up to and with '>'
            const bool closing = tag.starts_with("/");
            const std::string_view named = closing ? tag.substr(1) : tag;
            const std::string_view name = named.substr(0, named.find_first_of(" \t\r\n/>"));
            if (isContainer(name)) {
                if (closing) {
                    if (depth > 0) --depth;
                } else if (!tag.ends_with("/>") && ++depth > limit) {
                    return false;
                }
            }
            i = end;
        }
        i = xml.find('<', i);
    }
    return true;
}

nlohmann::json fromPlist(plist_t node) {
    switch (plist_get_node_type(node)) {
        case PLIST_DICT: {
            nlohmann::json object = nlohmann::json::object();
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(node, &iter);
            for (;;) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, iter, &key, &item);
                if (!key) break;
                object[key] = fromPlist(item);
                std::free(key);
            }
            std::free(iter);
            return object;
        }
        case PLIST_ARRAY: {
            nlohmann::json array = nlohmann::json::array();
            const std::uint32_t size = plist_array_get_size(node);
            for (std::uint32_t i = 0; i < size; ++i)
                array.push_back(fromPlist(plist_array_get_item(node, i)));
            return array;
        }
        case PLIST_STRING: {
            // By pointer and length: libplist's copying reader aborts the process on a string that
            // holds a NUL byte. Text holding one is refused before it is parsed; the length is
            // still bounded here, as the reader is what keeps the process alive.
            std::uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            return text ? std::string(text, ::strnlen(text, length)) : std::string();
        }
        case PLIST_BOOLEAN: {
            std::uint8_t flag = 0;
            plist_get_bool_val(node, &flag);
            return flag != 0;
        }
        case PLIST_UINT: {
            std::uint64_t number = 0;
            plist_get_uint_val(node, &number);
            return static_cast<std::int64_t>(number);
        }
        case PLIST_REAL: {
            double number = 0;
            plist_get_real_val(node, &number);
            return number;
        }
        case PLIST_DATA: {
            char* bytes = nullptr;
            std::uint64_t length = 0;
            plist_get_data_val(node, &bytes, &length);
            nlohmann::json::binary_t::container_type data(bytes, bytes + length);
            std::free(bytes);
            return nlohmann::json::binary(std::move(data));
        }
        case PLIST_DATE: {
            std::int32_t sec = 0;
            std::int32_t usec = 0;
            plist_get_date_val(node, &sec, &usec);
            return kPlistEpoch + sec + usec / 1e6;
        }
        default:
            return nullptr;
    }
}

// Whether the text is one whole property list: before it only the prolog (declaration, document
// type, comments, processing instructions, blanks); one <plist> element holding exactly one value;
// after it nothing but blanks, comments and processing instructions. libplist reads the first value
// it meets and passes over a missing end tag, a second value and whatever follows the end.
bool wholePropertyList(std::string_view xml) {
    constexpr std::string_view kBlanks = " \t\r\n";
    std::size_t depth = 0;  // elements open
    bool rootSeen = false;
    bool rootClosed = false;
    std::size_t values = 0;  // elements directly inside the root
    std::size_t i = 0;
    while (i < xml.size()) {
        const std::size_t open = std::min(xml.find('<', i), xml.size());
        if (depth == 0 && xml.substr(i, open - i).find_first_not_of(kBlanks) != xml.npos)
            return false;  // character data outside the root
        if (open == xml.size()) break;
        const std::string_view rest = xml.substr(open);
        const auto skipPast = [&](std::string_view end) {
            const std::size_t at = xml.find(end, open);
            return at == xml.npos ? xml.npos : at + end.size();
        };
        std::size_t next = xml.npos;
        if (rest.starts_with("<!--")) {
            next = skipPast("-->");
        } else if (rest.starts_with("<?")) {
            next = skipPast("?>");
        } else if (rest.starts_with("<![CDATA[")) {
            if (depth == 0) return false;
            next = skipPast("]]>");
        } else if (rest.starts_with("<!")) {
            if (rootSeen) return false;  // a document type after the root
            next = skipPast(">");
        } else {
            next = skipPast(">");
            if (next == xml.npos) return false;
            const std::string_view tag = xml.substr(open + 1, next - open - 2);
            const bool closing = tag.starts_with("/");
            const bool empty = !closing && tag.ends_with("/");
            const std::string_view named = closing ? tag.substr(1) : tag;
            const std::string_view name = named.substr(0, named.find_first_of(" \t\r\n/"));
            if (closing) {
                if (depth == 0) return false;
                if (--depth == 0) rootClosed = true;
            } else {
                if (depth == 0) {
                    if (rootSeen || name != "plist" || empty) return false;
                    rootSeen = true;
                } else if (depth == 1) {
                    ++values;
                }
                if (!empty) ++depth;
            }
        }
        if (next == xml.npos) return false;  // a comment or instruction without its end
        i = next;
    }
    return rootClosed && depth == 0 && values == 1;
}

}  // namespace

std::optional<std::string> toXmlPropertyList(const nlohmann::json& value) {
    PlistPtr root(toPlist(value), plist_free);
    if (!root) return std::nullopt;
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    if (!xml) return std::nullopt;
    std::string result(xml, length);
    plist_to_xml_free(xml);
    return result;
}

Result<nlohmann::json> fromXmlPropertyList(std::string_view xml) {
    if (xml.empty()) return makeError("empty");
    if (xml.size() > UINT32_MAX) return makeError("larger than 4 GiB");
    // XML admits no NUL character, neither as a byte nor as the reference "&#0;" (which libplist
    // refuses): either way the text is damaged, and read the same way.
    if (xml.find('\0') != std::string_view::npos) return makeError("holds a NUL character");
    // libplist frees, prints and (here) converts a tree recursively: refuse deep nesting before
    // it builds one.
    if (!xmlDepthWithin(xml, kMaxPropertyListDepth))
        return makeError("nested deeper than " + std::to_string(kMaxPropertyListDepth) + " levels");
    if (!wholePropertyList(xml)) return makeError("not an XML property list");
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &root);
    if (!root) return makeError("not an XML property list");
    PlistPtr guard(root, plist_free);
    return fromPlist(root);
}

}  // namespace vesk::platform
