// WrittenMembers: members of a request document written as JSON text ahead of the document.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/central/request/json_text.h"

namespace vesk::central {

// Members (the beams, the sample series) written straight from what the fields hold instead of
// being built as JSON and written again. Each goes in its place among the document's own members
// when the document is written; a member the document has itself wins over the one written here.
class WrittenMembers {
public:
    // A member's whole `"key":value` text.
    struct Member {
        std::string_view key;
        std::string_view text;
    };

    // Writes `"key":` and then the value `write(JsonTextWriter&)` writes. Each key once.
    template <class Write>
    void add(std::string_view key, Write&& write) {
        if (text_.empty()) text_.reserve(kInitialRoom);
        Entry entry{std::string(key), text_.size(), 0, 0};
        {
            JsonTextWriter out(text_);
            out.key(key);
            entry.value = out.size();
            write(out);
            entry.end = out.size();
        }
        entries_.push_back(std::move(entry));
    }

    // The members `document` (an object) has no member of its own for, in key order.
    std::vector<Member> missingFrom(const nlohmann::json& document) const;
    // Sets each member `document` (an object) lacks, its value read back from the text: the
    // document as it was written.
    void restoreInto(nlohmann::json& document) const;
    bool empty() const { return entries_.empty(); }
    void clear();

private:
    static constexpr std::size_t kInitialRoom = 32 * 1024;

    struct Entry {
        std::string key;
        std::size_t begin, value, end;  // of the member's text, of its value, the end
    };
    bool lacks(const nlohmann::json& document, const Entry& entry) const;

    std::string text_;
    std::vector<Entry> entries_;
};

}  // namespace vesk::central
