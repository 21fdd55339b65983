/*
 * Classifies outgoing payloads: a text is a location request when all three marker words appear
 * anywhere in it, and the payload overload tests text payloads only.
 */
#include "sdk/cloud/frames/message_common.h"

#include <string>
#include <variant>

namespace vesk::cloud {

bool MessageCommon::isLocationRequest(std::string_view text) {
    return text.find("Beacon") != std::string_view::npos &&
           text.find("Minor") != std::string_view::npos &&
           text.find("LinearAcc") != std::string_view::npos;
}

bool MessageCommon::isLocationRequest(const services::VeskLocationRequestPayload& payload) {
    const auto* text = std::get_if<std::string>(&payload);
    return text != nullptr && isLocationRequest(std::string_view(*text));
}

}  // namespace vesk::cloud
