/*
 * Lists and restores the members that add() wrote into the one text buffer. Each Entry holds
 * offsets into text_. missingFrom and restoreInto both skip any key that the document already has,
 * as lacks decides. A document that is not an object lacks every key for missingFrom, but
 * restoreInto leaves it untouched.
 */
#include "sdk/central/request/written_members.h"

#include <algorithm>

namespace vesk::central {

bool WrittenMembers::lacks(const nlohmann::json& document, const Entry& entry) const {
    return !document.is_object() || document.find(entry.key) == document.end();
}

std::vector<WrittenMembers::Member> WrittenMembers::missingFrom(
    const nlohmann::json& document) const {
    std::vector<Member> out;
    out.reserve(entries_.size());
    for (const auto& entry : entries_) {
        if (!lacks(document, entry)) continue;
        out.push_back(
            {entry.key, std::string_view(text_).substr(entry.begin, entry.end - entry.begin)});
    }
    // entries_ are in the order add() was called, so they are sorted here to let the written
    // members be merged among the document's own members in key order.
    std::sort(out.begin(), out.end(),
              [](const Member& a, const Member& b) { return a.key < b.key; });
    return out;
}

void WrittenMembers::restoreInto(nlohmann::json& document) const {
    if (!document.is_object()) return;
    for (const auto& entry : entries_) {
        if (!lacks(document, entry)) continue;
        // Text this builder wrote itself from sample records: parsed directly.
        document[entry.key] = nlohmann::json::parse(
            std::string_view(text_).substr(entry.value, entry.end - entry.value), nullptr, false);
    }
}

void WrittenMembers::clear() {
    // The views that missingFrom returned point into text_, so they must not be used after this.
    text_.clear();
    entries_.clear();
}

}  // namespace vesk::central
