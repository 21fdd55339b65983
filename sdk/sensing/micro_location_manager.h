// VeskMicroLocationManager: micro-location events for the organisation's omni beacons heard
// strongly and repeatedly.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "sdk/services/common_delegate_protocol.h"
#include "sdk/services/event_bus.h"

namespace vesk::sensing {

// Listens on the event bus for the organisation's beacon list, from which it keeps the omni minors,
// and for the beam records of every location request; while events are on, a record of an omni
// minor with enough strong RSSIs posts a proximity event (the minor and the organisation's name)
// back on the bus. The bus holds the manager weakly; its owner keeps it. Thread-safe: one lock
// guards the omni list, which the main thread and the request timer may touch at once.
class VeskMicroLocationManager final
    : public services::VeskCommonDelegateProtocol,
      public std::enable_shared_from_this<VeskMicroLocationManager> {
public:
    // The user-defaults entry of the organisation's name (written at enrolment too).
    static constexpr const char* kOrgNameKey = "vesk_org_name";
    // An RSSI counts as strong from this value up, dBm.
    static constexpr std::int32_t kStrongRssi = -59;
    // Strong RSSIs in one record that raise an event.
    static constexpr std::size_t kStrongRssisForEvent = 4;
    // The omni list holds at most this many minors (every 16-bit minor); later ones are dropped.
    static constexpr std::size_t kMaxOmniMinors = 65536;

    // A manager registered on `bus`, with events off.
    static std::shared_ptr<VeskMicroLocationManager> initWithVeskCommonDelegateManager(
        std::shared_ptr<services::VeskCommonDelegateManager> bus);

    // The organisation's name in the user defaults; nothing when none is stored or the entry is
    // not text.
    static void setOrgName(const std::string& name);
    static std::optional<std::string> getName();

    void startMicroLocation();
    void stopMicroLocation();
    bool shouldGenerateProximityNotifications() const;

    // The minors that can raise an event, each once, in the order they were first added; it only
    // grows.
    std::vector<std::int32_t> omniMinorList() const;
    const std::shared_ptr<services::VeskCommonDelegateManager>& veskCommonDelegateManagerInstance()
        const {
        return bus_;
    }

    // Bus listener operations.
    void managerDidUpdateBeaconList(services::VeskCommonDelegateManager& manager,
                                    const services::VeskQBLEList& beaconList) override;
    void managerDidHearRecognizedBeacons(services::VeskCommonDelegateManager& manager,
                                         const nlohmann::json& beamRecords) override;

    // Posts the event for `minor` when `rssiList` (an array) holds enough strong RSSIs.
    void proximityTestWithMinorRssiList(std::int32_t minor, const nlohmann::json& rssiList);

private:
    explicit VeskMicroLocationManager(std::shared_ptr<services::VeskCommonDelegateManager> bus);

    const std::shared_ptr<services::VeskCommonDelegateManager> bus_;
    std::atomic<bool> on_{false};
    mutable std::mutex mutex_;
    std::vector<std::int32_t> omniMinors_;
    std::unordered_set<std::int32_t> omniSet_;  // the same minors, for look-ups
};

}  // namespace vesk::sensing
