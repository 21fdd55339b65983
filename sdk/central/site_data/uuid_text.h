// The organisation's identifiers as UUID texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sdk/services/logging/log_caller.h"

namespace vesk::central {

// `text` without its hyphens, regrouped 8-4-4-4-12 in upper case (characters after the 32nd are
// dropped), with the warning entry "UUID <text> is not in the right format". Nothing (and no
// entry) when fewer than 32 characters remain.
std::optional<std::string> makeUUIDFromString(std::string_view text,
                                              const services::LogCaller& caller);

}  // namespace vesk::central
