// The cloud environments by one-letter code, and the upload topics that follow a request topic.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk::central {

// The WebSocket endpoint of "P" (production), "S" (staging), "K" (zelko) and "E" (EU), taken from
// the cloud link's environment table; nothing for any other code ("A" included).
std::optional<std::string> environmentHost(std::string_view code);
// "mobile-client-production", "-staging", "-zelko", "-eu"; nothing for any other code.
std::optional<std::string> environmentTopic(std::string_view code);

// The topics of the other upload kinds.
struct DerivedTopics {
    std::string logTopic;
    std::string walkTopic;
    std::string staticTopic;
    std::string appLogTopic;
};

// The set chosen by the first rule that matches the request topic: it contains "production", it
// contains "staging", it is "mobile-client-eu", it contains "dev". Nothing for any other topic
// (the zelko topic and no topic among them).
std::optional<DerivedTopics> derivedTopicsFor(const std::optional<std::string>& topic);

}  // namespace vesk::central
