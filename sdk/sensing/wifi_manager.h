// VeskWiFiManager: Wi-Fi facts for an app: recent timestamped Wi-Fi records, a packet counter and
// the phone's IPv4 address on the Wi-Fi interface.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network/interface_addresses.h"
#include "platform/runtime/runtime.h"

namespace vesk::sensing {

// Declared for the app; the holder calls nothing on it.
class VeskWiFiManagerDelegate {
public:
    virtual ~VeskWiFiManagerDelegate() = default;
};

// Nothing in the SDK creates or fills one: an app creates it and feeds the records. A record is a
// JSON object whose "Date" is its time in UTC with milliseconds ("2018-05-04T10:11:12.345Z"); its
// other keys are the app's. Reading the records drops those more than one second old. Not
// thread-safe: one caller at a time.
class VeskWiFiManager {
public:
    static constexpr const char* kDefaultInterfaceName = "en0";
    static constexpr double kRecordLifetime = 1.0;  // seconds
    // A read keeps at most this many records, the oldest (first) dropped first: records without
    // a readable "Date" are not dropped by age.
    static constexpr std::size_t kMaxRecords = 256;

    // Reads the time from `runtime` and the addresses from `addresses`.
    explicit VeskWiFiManager(platform::Runtime& runtime = platform::processRuntime(),
                             std::shared_ptr<platform::InterfaceAddressSource> addresses =
                                 platform::systemInterfaceAddresses());

    // Reset the packet counter (stop also drops the records); the monitoring hooks they call do
    // nothing.
    void start();
    void stop();
    void startWiFiMonitoring() {}
    void stopWiFiMonitoring() {}

    // The dotted IPv4 address of the Wi-Fi interface, or "" when the list cannot be read or the
    // interface has none; with several, the one the OS lists last. When the list has no interface
    // of that name at all, the interface of the default route stands for it (on Linux the phone's
    // "en0" rarely exists).
    std::string getIPAddress() const;
    // Drops the records dated more than one second before now, then the oldest beyond
    // kMaxRecords, and returns the list. A record without a readable "Date" is not dropped by age.
    std::vector<nlohmann::json>& getWiFiInformation();

    // The record list as it is, untrimmed.
    std::vector<nlohmann::json>& wifiInformation() { return wifiInformation_; }
    void setWifiInformation(std::vector<nlohmann::json> records) {
        wifiInformation_ = std::move(records);
    }
    double wifiPacketCount() const { return wifiPacketCount_; }
    void setWifiPacketCount(double count) { wifiPacketCount_ = count; }
    const std::string& logMessage() const { return logMessage_; }
    void setLogMessage(std::string message) { logMessage_ = std::move(message); }
    std::shared_ptr<VeskWiFiManagerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VeskWiFiManagerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    // The name of the Wi-Fi interface ("en0" on the phone).
    const std::string& interfaceName() const { return interfaceName_; }
    void setInterfaceName(std::string name) { interfaceName_ = std::move(name); }

    // Seconds since 1970 of a "yyyy-MM-ddTHH:mm:ss.SSSZ" text, or nothing when it is not one.
    static std::optional<double> dateOfRecordText(std::string_view text);

private:
    platform::Runtime& runtime_;
    std::shared_ptr<platform::InterfaceAddressSource> addresses_;
    std::weak_ptr<VeskWiFiManagerDelegate> delegate_;
    std::vector<nlohmann::json> wifiInformation_;
    double wifiPacketCount_ = 0.0;
    std::string logMessage_;
    std::string interfaceName_ = kDefaultInterfaceName;
};

}  // namespace vesk::sensing
