// Event: a telemetry event and its conversion to the protocol-buffer message.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/result.h"
#include "utils/rivent/riemann.pb.h"

namespace vesk::utils::rivent {

// A metric number of any kind; only 64-bit integers and both float widths convert.
using MetricValue = std::variant<int8_t, int16_t, int32_t, int64_t, uint8_t, uint16_t, uint32_t,
                                 uint64_t, float, double>;

// Name of a metric number's kind, as used in conversion errors ("int32", "float64", ...).
std::string metricKindName(const MetricValue& value);

// A telemetry event. Fields at their zero value are left out of the wire form.
struct Event {
    float Ttl = 0;
    int64_t Time = 0;
    std::vector<std::string> Tags;
    std::string Host;
    std::string State;
    std::string Service;
    std::optional<MetricValue> Metric;
    std::string Description;
    std::optional<std::map<std::string, std::string>> Attributes;

    // Converts both events (filling an empty Host in each) and compares the results field by
    // field. A failed conversion gives false and its error; a failure of the other event's is
    // also logged.
    std::pair<bool, std::optional<std::string>> Equals(Event& other);
};

using Events = std::vector<Event>;

// The operating system's host name, filled into events that have none. Replaceable in tests.
std::function<std::string()>& eventHostname();
// Where Equals logs a failed conversion of the other event. Defaults to the standard error.
std::function<void(const std::string&)>& eventLog();

// Converts to the wire message; fills an empty Host in the record itself first. Attributes
// are written in key order. A metric of a kind the message has no field for fails with
// "Metric of invalid type (type <kind>)".
platform::Result<pb::Event> eventToPbEvent(Event& event);

}  // namespace vesk::utils::rivent
