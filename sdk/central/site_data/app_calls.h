// Small helpers of the site data and maps code: asking the app's delegate and log texts of JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "platform/text/bounded_text.h"
#include "sdk/central/core/central_manager.h"
#include "sdk/services/logging/bounded_json_text.h"

namespace vesk::central {

// True when the app's delegate is set and implements `op`.
inline bool appImplements(CentralManager& m, VSKCentralManagerDelegateOp op) {
    const auto delegate = m.fields().delegate.get().lock();
    return delegate && delegate->implements(op);
}

// The text of a JSON value for log lines (invalid UTF-8 replaced, never failing).
inline std::string jsonText(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The bounded text of a JSON value from outside for log lines: a prefix, marked when cut.
using services::boundedJsonText;

// A status line with a code for managerReceivedLogMessageForCode.
inline void tellAppLogLine(CentralManager& m, const std::string& text, std::int32_t code) {
    m.tellApp(VSKCentralManagerDelegateOp::ReceivedLogMessageForCode,
              &VSKCentralManagerDelegate::managerReceivedLogMessageForCode, text, code);
}

// A log line for managerReceiveLogMessage.
inline void tellAppReceiveLog(CentralManager& m, const std::string& text) {
    m.tellApp(VSKCentralManagerDelegateOp::ReceiveLogMessage,
              &VSKCentralManagerDelegate::managerReceiveLogMessage, text);
}

}  // namespace vesk::central
