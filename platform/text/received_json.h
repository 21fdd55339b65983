// One message from outside as every reader of it sees it: the text as it came and its document,
// read once however many readers ask.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "platform/text/outside_json.h"

namespace vesk::platform {

// A received JSON text and its document. The document is read (by readOutsideJson) on the first
// call of document() and then shared: a message that several consumers look at is parsed once, and
// none of them copies it. The text is held by reference and must outlive this object, which is
// meant to live for one hand-over of the message, on the stack of the code that received it.
class ReceivedJson {
public:
    explicit ReceivedJson(std::string_view text) noexcept : text_(text) {}
    ReceivedJson(const ReceivedJson&) = delete;
    ReceivedJson& operator=(const ReceivedJson&) = delete;

    // The text as it came.
    std::string_view text() const noexcept { return text_; }

    // The document of the text; discarded (is_discarded()) when the text is not JSON or nests too
    // deep. Safe to call from several threads.
    const nlohmann::json& document() const noexcept {
        std::call_once(read_, [this]() noexcept { document_ = readOutsideJson(text_); });
        return *document_;
    }

    // The document when it is an array or an object (what a reply, a response or a notification
    // can be); otherwise null.
    const nlohmann::json* container() const noexcept {
        const nlohmann::json& value = document();
        return value.is_object() || value.is_array() ? &value : nullptr;
    }

private:
    std::string_view text_;
    mutable std::once_flag read_;
    mutable std::optional<nlohmann::json> document_;
};

}  // namespace vesk::platform
