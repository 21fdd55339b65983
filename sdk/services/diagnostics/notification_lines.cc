/*
 * Builds the one-line description of a notification. memberOrNull looks up "type", "message" and
 * "message.Extra" and returns null for an absent key or a value that is not a dictionary. printed
 * gives each value's bounded text form, or the null form when it is missing. Only the type decides
 * between Proximity and Zone.
 */
#include "sdk/services/diagnostics/notification_lines.h"

#include "sdk/services/alerts/printed_form.h"
#include "sdk/services/models/text_form.h"

namespace vesk::services {
namespace {

// Returns null when `object` is not a dictionary or has no `key`, so lookups can be chained with a
// pointer test.
const nlohmann::json* memberOrNull(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The notification comes from the cloud: the line quotes a bounded prefix of each value.
std::string printed(const nlohmann::json* value) {
    return value ? boundedDescription(*value) : std::string(text_form::kNull);
}

}  // namespace

VeskNotificationLine describeNotification(const nlohmann::json& notification, double now) {
    const auto* type = memberOrNull(notification, "type");
    const auto* message = memberOrNull(notification, "message");
    const auto* extra = message ? memberOrNull(*message, "Extra") : nullptr;
    std::string text =
        "date = " + printedDate(now) + " message = " + printed(extra) + ", type = " + printed(type);
    // The is_string test comes first because get_ref throws on a value that is not a string, so a
    // numeric or absent type becomes Zone.
    if (type && type->is_string() && type->get_ref<const std::string&>() == "zone-event-vb") {
        // Unlike the other values, the direction is left out entirely when absent rather than
        // printed as the null form.
        if (const auto* direction = message ? memberOrNull(*message, "direction") : nullptr) {
            text += " direction = " + printed(direction);
        }
        return {VeskNotificationKind::Proximity, std::move(text)};
    }
    return {VeskNotificationKind::Zone, std::move(text)};
}

}  // namespace vesk::services
