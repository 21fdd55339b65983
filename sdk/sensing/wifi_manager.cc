/*
 * Holds Wi-Fi records fed by the app and a packet counter, and looks up the IPv4 address of a
 * named interface through the injected address source. Records are trimmed only when read through
 * getWiFiInformation: it ages them out with dateOfRecordText against the runtime clock, then caps
 * their number. start and stop reset the counter, and stop also empties the records.
 */
#include "sdk/sensing/wifi_manager.h"

#include <algorithm>
#include <cctype>
#include <ctime>

namespace vesk::sensing {
namespace {

// The number written by `count` digits at `at`, or -1.
int digits(std::string_view text, std::size_t at, std::size_t count) {
    // Callers check the text's length first, because this reads `count` characters from `at` with
    // no bound check. Example: "2018" at 0 with count 4 gives 2018, and any non-digit gives -1.
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

VeskWiFiManager::VeskWiFiManager(platform::Runtime& runtime,
                                 std::shared_ptr<platform::InterfaceAddressSource> addresses)
    : runtime_(runtime), addresses_(std::move(addresses)) {}

void VeskWiFiManager::start() {
    startWiFiMonitoring();
    wifiPacketCount_ = 0.0;
}

void VeskWiFiManager::stop() {
    stopWiFiMonitoring();
    wifiInformation_.clear();
    wifiPacketCount_ = 0.0;
}

std::string VeskWiFiManager::getIPAddress() const {
    std::string address;
    if (!addresses_) return address;
    auto list = addresses_->interfaceAddresses();
    if (!list) return address;
    // The name is copied so that the default-route name can replace it without changing
    // interfaceName_.
    std::string name = interfaceName_;
    const bool listed = std::any_of(list->begin(), list->end(),
                                    [&](const auto& entry) { return entry.name == name; });
    if (!listed) {
        if (auto route = addresses_->defaultRouteInterface()) name = std::move(*route);
    }
    // Every match replaces the one before: the last IPv4 address of the interface wins.
    for (const auto& entry : *list) {
        if (entry.family == platform::AddressFamily::IPv4 && entry.name == name) {
            address = entry.address;
        }
    }
    return address;
}

std::vector<nlohmann::json>& VeskWiFiManager::getWiFiInformation() {
    // The cutoff is in seconds since 1970. A record survives when its date is at or after the
    // cutoff: with now at 100.0, a record at 99.0 is kept and one at 98.999 is dropped.
    const double cutoff = runtime_.clock().now() - kRecordLifetime;
    std::erase_if(wifiInformation_, [cutoff](const nlohmann::json& record) {
        // These records are kept: any that are not objects, any without a string "Date", and any
        // whose date dateOfRecordText rejects.
        if (!record.is_object()) return false;
        auto date = record.find("Date");
        if (date == record.end() || !date->is_string()) return false;
        auto when = dateOfRecordText(date->get_ref<const std::string&>());
        return when && *when < cutoff;
    });
    // The records left after ageing are trimmed from the front, so 300 records lose their first
    // 44.
    if (wifiInformation_.size() > kMaxRecords) {
        wifiInformation_.erase(wifiInformation_.begin(),
                               wifiInformation_.end() - static_cast<std::ptrdiff_t>(kMaxRecords));
    }
    return wifiInformation_;
}

std::optional<double> VeskWiFiManager::dateOfRecordText(std::string_view text) {
    // yyyy-MM-ddTHH:mm:ss.SSSZ
    if (text.size() != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != '.' || text[23] != 'Z') {
        return std::nullopt;
    }
    const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2), minute = digits(text, 14, 2),
              second = digits(text, 17, 2);
    const int millis = digits(text, 20, 3);
    // Here the day only has to be at least 1; its upper bound is checked by the round trip below.
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59 || millis < 0) {
        return std::nullopt;
    }
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // timegm reads parts as UTC, so no local time zone enters the result; the milliseconds are
    // added after it.
    const std::time_t seconds = ::timegm(&parts);
    // timegm moves a day past the month's end into the next month: such a date is not one.
    std::tm back{};
    if (::gmtime_r(&seconds, &back) == nullptr || back.tm_mday != day || back.tm_mon != month - 1) {
        return std::nullopt;
    }
    return static_cast<double>(seconds) + millis / 1000.0;
}

}  // namespace vesk::sensing
