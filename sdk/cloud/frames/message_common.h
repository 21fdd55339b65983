// MessageCommon: what kind of message an outgoing text is.
#pragma once

#include <string_view>

#include "sdk/services/bus_types.h"

namespace vesk::cloud {

class MessageCommon {
public:
    // True for a text that contains "Beacon", "Minor" and "LinearAcc" (case-sensitive).
    static bool isLocationRequest(std::string_view text);
    // Only a text can be tested: false for bytes.
    static bool isLocationRequest(const services::VeskLocationRequestPayload& payload);
};

}  // namespace vesk::cloud
