// VeskVirtualBeaconManager: virtual beacons from cloud notifications, ranged per region every
// second.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/runtime.h"
#include "platform/text/received_json.h"
#include "sdk/sensing/virtual_beacon_cache.h"
#include "sdk/services/common_delegate_protocol.h"
#include "sdk/services/event_bus.h"
#include "sdk/services/models/beacon.h"
#include "sdk/services/models/beacon_region.h"

namespace vesk::sensing {

// Listens on the event bus for virtual-beacon definitions (the "vbeacons" REST reply) and client
// messages; turns each notification into a VSKBeacon and, once a second, posts to the bus for every
// region the app ranges the beacons reported since the last tick that belong to it, strongest
// first. Regions are held by identity: the pointer registered is the pointer removed.
// Thread-safe: one lock guards the cache, the pending list, the regions and the timer.
class VeskVirtualBeaconManager final
    : public services::VeskCommonDelegateProtocol,
      public std::enable_shared_from_this<VeskVirtualBeaconManager> {
public:
    static constexpr std::int32_t kNoPathLossExponent = -1000;
    static constexpr double kTickInterval = 1.0;
    // Distances below this are taken as this before a logarithm, metres.
    static constexpr double kMinimumDistance = 0.1;
    // The pending list keeps at most this many beacons between two ticks, the oldest dropped
    // first.
    static constexpr std::size_t kMaxPendingBeacons = 1024;
    // The definition cache keeps at most this many virtual beacons; a new one beyond them drops
    // the definition stored least recently.
    static constexpr std::size_t kMaxCachedVirtualBeacons = 1024;
    // A definition is kept as received up to this size of its JSON text; a larger one is kept as
    // the members read of it, its texts cut to a bounded prefix.
    static constexpr std::size_t kMaxCachedDefinitionBytes = 4096;

    // The process's manager on the process runtime and the shared bus, made on first use.
    static std::shared_ptr<VeskVirtualBeaconManager> sharedInstance();
    static void resetSharedInstance();
    // A manager registered on `bus` (which holds it weakly).
    static std::shared_ptr<VeskVirtualBeaconManager> create(
        platform::Runtime& runtime, std::shared_ptr<services::VeskCommonDelegateManager> bus);
    ~VeskVirtualBeaconManager() override;

    // Ranging regions of the app.
    void startRangingBeaconsInRegion(std::shared_ptr<const services::VSKBeaconRegion> region);
    void stopRangingBeaconsInRegion(const std::shared_ptr<const services::VSKBeaconRegion>& region);
    void start();
    void stop();
    bool isAlreadyStarted() const;

    // Bus listener operations.
    void managerDidReceiveVirtualBeaconInformation(services::VeskCommonDelegateManager& manager,
                                                   const nlohmann::json& reply) override;
    void managerDidReceiveClientMsg(services::VeskCommonDelegateManager& manager,
                                    const platform::ReceivedJson& message) override;
    // Keeps the response's "Ple" as the path-loss exponent. Not a bus operation: the bus delivers
    // location responses in another form, and nothing reads the path loss yet.
    void managerDidReceiveLocationResponseWithHandleAndDate(const nlohmann::json* response,
                                                            std::int32_t handle,
                                                            services::VeskDate date);

    // The definition cache: id → definition as received (within the bounds above).
    std::optional<nlohmann::json> getVirtualBeaconForID(const std::string& id) const;
    void setVirtualBeaconForID(const nlohmann::json& definition, const std::string& id);
    std::int32_t getVirtualBeaconMajorForVirtualBeaconID(const std::string& id) const;
    std::int32_t getVirtualBeaconMinorForVirtualBeaconID(const std::string& id) const;
    std::string getVirtualBeaconUUIDForVirtualBeaconID(const std::string& id) const;
    std::int32_t getVirtualBeaconPowerForVirtualBeaconID(const std::string& id) const;
    std::string getVirtualBeaconNameForVirtualBeaconID(const std::string& id) const;

    // Reading a notification (the "message" object of a client message).
    static std::optional<double> getRSSIValueForVirtualBeaconNotification(
        const nlohmann::json& notification);
    static double getDistanceValueForVirtualBeaconNotifcation(const nlohmann::json& notification);
    static std::int64_t getProximityForString(const nlohmann::json& proximity);
    // The beacon of a notification; no proximity UUID when its id is not cached or the cached
    // "uuid" is no UUID. A notification without any RSSI key gives rssi 1.
    services::VSKBeacon getBeacon(const nlohmann::json& notification) const;

    // The pending list: beacons reported since the last tick.
    std::vector<services::VSKBeacon> getBeaconArray() const;
    // Appends the beacon unless it has no proximity UUID or no region is ranged (nothing would
    // take it). `hasRssi` false sorts it after every beacon whose notification carried an RSSI.
    // The list is emptied at every tick and when ranging stops, and holds kMaxPendingBeacons.
    void setBeaconArray(const services::VSKBeacon& beacon, bool hasRssi = true);
    void deleteElementsInBeaconArray();
    std::vector<std::shared_ptr<const services::VSKBeaconRegion>> getBeaconRegionArray() const;
    void addBeaconRegion(std::shared_ptr<const services::VSKBeaconRegion> region);
    void removeBeaconRegion(const std::shared_ptr<const services::VSKBeaconRegion>& region);

    // Filtering.
    static bool doesBeaconBelongTo(const services::VSKBeacon& beacon,
                                   const services::VSKBeaconRegion& region);
    std::vector<services::VSKBeacon> getFilteredVirtualBeaconListForBeaconRegion(
        const services::VSKBeaconRegion& region) const;
    // Every registered region (a copy) with its pending beacons, in registration order.
    std::vector<std::pair<services::VSKBeaconRegion, std::vector<services::VSKBeacon>>>
    getFilteredVirtualBeaconList() const;

    // Path loss, dB: 200 while no exponent is known, else |exponent| × log10(distance) + 55.
    void setPLEValue(std::int32_t exponent);
    std::int32_t getPathlossForDistance(double distance) const;

    // One tick of the filtering timer.
    void tick();

private:
    struct Pending {
        services::VSKBeacon beacon;
        bool hasRssi = true;
    };
    VeskVirtualBeaconManager(platform::Runtime& runtime,
                             std::shared_ptr<services::VeskCommonDelegateManager> bus);
    // The pending entries that belong to `region`, in pending order; none for an invalid region.
    std::vector<Pending> filter(const std::vector<Pending>& pending,
                                const services::VSKBeaconRegion& region) const;
    void startLocked();
    platform::TimerPtr stopLocked();

    platform::Runtime& runtime_;
    const std::shared_ptr<services::VeskCommonDelegateManager> bus_;

    mutable std::mutex mutex_;
    VirtualBeaconCache cache_{kMaxCachedVirtualBeacons, kMaxCachedDefinitionBytes};
    std::vector<Pending> pending_;
    std::vector<std::shared_ptr<const services::VSKBeaconRegion>> regions_;
    std::int32_t pathLossExponent_ = kNoPathLossExponent;
    platform::QueuePtr queue_;
    platform::TimerPtr timer_;
    bool started_ = false;
};

}  // namespace vesk::sensing
