/*
 * Converts telemetry events to the Riemann protocol-buffer message and compares events through
 * that form. eventToPbEvent writes each non-zero field and maps the metric variant onto one of
 * three wire fields; it fails for the narrower integer kinds. Equals converts both events and
 * compares the messages with the protobuf differencer. The host-name source and the log sink are
 * function-local statics returned by reference, so tests can replace them.
 */
#include "utils/rivent/event.h"

#include <google/protobuf/util/message_differencer.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <iostream>

namespace vesk::utils::rivent {
namespace {

std::string systemHostname() {
    std::array<char, 256> buf{};
    // One byte less than the buffer is passed, so the zero-filled last byte keeps the name
    // terminated even when it is truncated; on failure the host stays empty.
    if (::gethostname(buf.data(), buf.size() - 1) != 0) return {};
    return std::string(buf.data());
}

}  // namespace

std::function<std::string()>& eventHostname() {
    static std::function<std::string()> fn = systemHostname;
    return fn;
}

std::function<void(const std::string&)>& eventLog() {
    static std::function<void(const std::string&)> fn = [](const std::string& line) {
        std::cerr << line << '\n';
    };
    return fn;
}

std::string metricKindName(const MetricValue& value) {
    static constexpr std::array<const char*, 10> kNames{"int8",    "int16",  "int32",  "int64",
                                                        "uint8",   "uint16", "uint32", "uint64",
                                                        "float32", "float64"};
    // Indexed by the variant's active alternative, so this list must follow MetricValue's order;
    // e.g. an int32_t has index 2 and gives "int32".
    return kNames[value.index()];
}

platform::Result<pb::Event> eventToPbEvent(Event& event) {
    // Written into the caller's event, so a later conversion of the same event reuses the host
    // instead of asking again.
    if (event.Host.empty()) event.Host = eventHostname()();
    pb::Event pb;
    if (event.Ttl != 0) pb.set_ttl(event.Ttl);
    if (event.Time != 0) pb.set_time(event.Time);
    // Tags are written only if at least one is non-empty, and then all of them, empty ones
    // included: {"", "a"} gives two tags.
    const bool anyTag =
        std::any_of(event.Tags.begin(), event.Tags.end(), [](const auto& t) { return !t.empty(); });
    if (anyTag) {
        for (const auto& tag : event.Tags) pb.add_tags(tag);
    }
    if (!event.Host.empty()) pb.set_host(event.Host);
    if (!event.State.empty()) pb.set_state(event.State);
    if (!event.Service.empty()) pb.set_service(event.Service);
    if (event.Metric) {
        const auto& metric = *event.Metric;
        if (const auto* i64 = std::get_if<int64_t>(&metric)) {
            pb.set_metric_sint64(*i64);
        } else if (const auto* u64 = std::get_if<uint64_t>(&metric)) {
            pb.set_metric_sint64(static_cast<int64_t>(*u64));
        } else if (const auto* f32 = std::get_if<float>(&metric)) {
            pb.set_metric_f(*f32);
        } else if (const auto* f64 = std::get_if<double>(&metric)) {
            pb.set_metric_d(*f64);
        } else {
            // Reached by int8 to int32 and by the unsigned kinds narrower than 64 bits; e.g. a
            // uint16_t fails with type "uint16".
            return platform::makeError("Metric of invalid type (type " + metricKindName(metric) +
                                       ")");
        }
    }
    if (!event.Description.empty()) pb.set_description(event.Description);
    if (event.Attributes) {
        for (const auto& [key, value] : *event.Attributes) {
            auto* attribute = pb.add_attributes();
            attribute->set_key(key);
            attribute->set_value(value);
        }
    }
    return pb;
}

std::pair<bool, std::optional<std::string>> Event::Equals(Event& other) {
    const auto mine = eventToPbEvent(*this);
    if (!mine) return {false, mine.error().message};
    const auto theirs = eventToPbEvent(other);
    if (!theirs) {
        eventLog()("Failed to convert event to protobuf: " + theirs.error().message);
        return {false, theirs.error().message};
    }
    // Whole messages are compared, so two events differing only in an empty versus a filled Host
    // can compare equal once both hosts are filled.
    return {google::protobuf::util::MessageDifferencer::Equals(*mine, *theirs), std::nullopt};
}

}  // namespace vesk::utils::rivent
