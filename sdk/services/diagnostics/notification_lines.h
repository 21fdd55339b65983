// The one-line descriptions of the last zone and proximity notifications.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vesk::services {

// Which notification a line describes.
enum class VeskNotificationKind { Zone, Proximity };

struct VeskNotificationLine {
    VeskNotificationKind kind;
    std::string text;
};

// Describes a notification dictionary received at `now` (seconds since 1970). A "zone-event-vb"
// notification is a proximity one: "date = <now> message = <message.Extra>, type = <type>" followed
// by " direction = <message.direction>" when the direction is present. Every other notification is
// a zone one, described without the direction. Values print in their default text forms, and a
// missing one as "(null)"; each value is quoted as a bounded prefix of its form
// (boundedDescription), so that a large notification leaves a short line.
VeskNotificationLine describeNotification(const nlohmann::json& notification, double now);

}  // namespace vesk::services
