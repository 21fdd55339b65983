/*
 * Keeps the omni minors found in the bus's beacon list and turns strongly heard beam records of
 * those minors into proximity events on the bus. The factory registers a new manager on the bus.
 * managerDidUpdateBeaconList then fills the omni list and its set under the mutex. While
 * startMicroLocation has events on, managerDidHearRecognizedBeacons filters records by that set
 * and hands their RSSIs to proximityTestWithMinorRssiList, which posts with the name kept in the
 * standard key-value store.
 */
#include "sdk/sensing/micro_location_manager.h"

#include <algorithm>

#include "platform/storage/key_value_store.h"
#include "sdk/sensing/json_values.h"

namespace vesk::sensing {

std::shared_ptr<VeskMicroLocationManager>
VeskMicroLocationManager::initWithVeskCommonDelegateManager(
    std::shared_ptr<services::VeskCommonDelegateManager> bus) {
    // The constructor is private, so the pointer is built here; with a null bus nothing is
    // registered and no event can ever be posted.
    std::shared_ptr<VeskMicroLocationManager> manager(new VeskMicroLocationManager(bus));
    if (bus) bus->addDelegate(manager);
    return manager;
}

VeskMicroLocationManager::VeskMicroLocationManager(
    std::shared_ptr<services::VeskCommonDelegateManager> bus)
    : VeskCommonDelegateProtocol(
          services::implementedCommonDelegateOps<VeskMicroLocationManager>()),
      bus_(std::move(bus)) {}

void VeskMicroLocationManager::setOrgName(const std::string& name) {
    // The name goes to the process-wide store, not to this instance, and synchronize writes it out
    // at once.
    auto store = platform::KeyValueStore::standard();
    store->set(kOrgNameKey, name);
    store->synchronize();
}

std::optional<std::string> VeskMicroLocationManager::getName() {
    return platform::KeyValueStore::standard()->string(kOrgNameKey);
}

void VeskMicroLocationManager::startMicroLocation() { on_ = true; }

void VeskMicroLocationManager::stopMicroLocation() { on_ = false; }

bool VeskMicroLocationManager::shouldGenerateProximityNotifications() const { return on_; }

std::vector<std::int32_t> VeskMicroLocationManager::omniMinorList() const {
    std::lock_guard lock(mutex_);
    return omniMinors_;
}

void VeskMicroLocationManager::managerDidUpdateBeaconList(
    services::VeskCommonDelegateManager&, const services::VeskQBLEList& beaconList) {
    std::lock_guard lock(mutex_);
    // Only membership counts: a minor already listed is not added again, so that the list, which
    // every refresh of the organisation's beacons reaches, stays the size of the distinct minors.
    const auto add = [this](std::int32_t minor) {
        // Checked before the set insert, so once the cap is reached no further minor is added, new
        // or not.
        if (omniMinors_.size() >= kMaxOmniMinors) return;
        if (omniSet_.insert(minor).second) omniMinors_.push_back(minor);
    };
    for (const auto& [uuid, majors] : beaconList) {
        for (const auto& [major, minors] : majors) {
            // An access point beams nine minors, the ninth being its omni one; a shorter list is
            // of beacons that are each an omni minor; eight, or ten and more, hold none.
            if (minors.size() == 9) {
                add(minors[8]);
            } else if (minors.size() < 8) {
                for (const auto minor : minors) add(minor);
            }
        }
    }
}

void VeskMicroLocationManager::managerDidHearRecognizedBeacons(services::VeskCommonDelegateManager&,
                                                               const nlohmann::json& beamRecords) {
    // A non-array payload, or events being off at the moment of the call, drops the whole batch;
    // records without an integer Minor are skipped.
    if (!on_ || !beamRecords.is_array()) return;
    for (const auto& record : beamRecords) {
        auto minor = intValueAt(record, "Minor");
        if (!minor) continue;
        bool listed;
        {
            // The lock covers only the look-up, so the bus call made by the proximity test runs
            // without it held.
            std::lock_guard lock(mutex_);
            listed = omniSet_.contains(*minor);
        }
        if (!listed) continue;
        auto rssis = record.find("RSSIs");
        if (rssis != record.end()) proximityTestWithMinorRssiList(*minor, *rssis);
    }
}

void VeskMicroLocationManager::proximityTestWithMinorRssiList(std::int32_t minor,
                                                              const nlohmann::json& rssiList) {
    if (!rssiList.is_array()) return;
    std::size_t strong = 0;
    for (const auto& rssi : rssiList) {
        auto value = intValue(rssi);
        // Example: RSSIs [-50, -59, -60, -40, -58] give four values at or above -59, enough for an
        // event; -60 and non-integer entries do not count.
        if (value && *value >= kStrongRssi) ++strong;
    }
    if (strong < kStrongRssisForEvent || !bus_) return;
    // With no stored name the event carries an empty organisation name.
    bus_->updatedProximityInOrgName(minor, getName().value_or(""));
}

}  // namespace vesk::sensing
