// The topics of the manager's uploads, derived from its configured topics.
#pragma once

#include <string>
#include <string_view>

namespace vesk::central {

// `topic` with every `from` replaced by `to` (a topic without `from` is used unchanged).
inline std::string replacedInTopic(std::string topic, std::string_view from, std::string_view to) {
    if (from.empty()) return topic;
    for (std::size_t at = topic.find(from); at != std::string::npos;
         at = topic.find(from, at + to.size())) {
        topic.replace(at, from.size(), to);
    }
    return topic;
}

}  // namespace vesk::central
