// VeskBeaconManager: the Bluetooth scan loop and the sightings it reports.
#pragma once

#include <atomic>
#include <boost/circular_buffer.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/bluetooth/central_manager.h"
#include "platform/runtime/runtime.h"
#include "sdk/sensing/beacon_manager_delegate.h"
#include "sdk/sensing/beacon_records.h"
#include "sdk/sensing/filter_list_manager.h"
#include "sdk/services/bus_types.h"
#include "sdk/services/event_bus.h"

namespace vesk::sensing {

// An entry of the third party beacon list that the central manager hands over.
struct ThirdPartyBeacon {
    std::string uuid;
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t txPower = 100;  // dBm; 100 means unknown

    bool operator==(const ThirdPartyBeacon&) const = default;
};

// Eddystone namespace -> instances heard of the organisation's namespace that the filter table
// does not list yet, in the order first heard.
using SiteSearchCache = std::map<std::string, std::vector<std::string>>;

// The SDK's Bluetooth scanner. It restarts an OS scan every 1.5 s (for every peripheral, or only
// for Eddystone service "FEAA" in the background and wake-up modes), parses every advertisement
// (AltBeacon, Eddystone, third party scan responses), keeps the sightings, and once a second hands
// the central manager the beam records of the beacons that belong to the organisation.
//
// Threads: the OS callbacks and parsing run on the scan queue, the restarts on a timer queue of
// their own, and the drain and getters on the caller's thread (the central manager's request
// timer). One instance lock guards every list shared between them; getters hand out copies.
class VeskBeaconManager final : public platform::bluetooth::CentralManagerDelegate,
                                public std::enable_shared_from_this<VeskBeaconManager> {
public:
    // Capacity of the raw sighting list: when full, an append drops the oldest sighting.
    static constexpr std::size_t kRawListCapacity = 501;
    // Eddystone UIDs of the organisation's namespace kept for the next site search, at most: the
    // radio can send any number of instances between two requests.
    static constexpr std::size_t kSiteSearchCacheCapacity = 1024;
    static constexpr double kRestartInterval = 1.5;
    static constexpr double kRestartLeeway = 0.1;
    // Proximity UUID under which third party scan responses are looked up.
    static constexpr const char* kThirdPartyDefaultUUID = "b9407f30-f5f8-466e-aff9-25556b57fe6d";

    // The process's scanner on the process runtime and the platform's Bluetooth, made on first use.
    static std::shared_ptr<VeskBeaconManager> sharedInstance();
    // Forgets the shared scanner (tests); the next sharedInstance() makes a new one.
    static void resetSharedInstance();

    // A scanner on `runtime`; its OS central manager comes from `factory`, or from the platform's
    // when none is given.
    static std::shared_ptr<VeskBeaconManager> create(
        platform::Runtime& runtime, platform::bluetooth::CentralManagerFactory factory = {});
    ~VeskBeaconManager() override;
    VeskBeaconManager(const VeskBeaconManager&) = delete;
    VeskBeaconManager& operator=(const VeskBeaconManager&) = delete;

    // Lifecycle.
    void start();
    void stop();
    // stop, region name := default access-point UUID (or "VeskSDK"), start.
    void restartBeaconList();
    void enableBackgroundMode(bool on);
    void enableWakeupMode(bool on);
    bool isBluetoothEnabled() const;

    // The distinct payloads heard since the last call, in the order first heard; the list is
    // emptied.
    std::vector<std::string> getBeaconFrameInformation();
    // The site-search cache; it is emptied.
    SiteSearchCache getBeaconInformationForSiteSearch();

    // The UUID of the first access point whose MAC key (without "-") contains `mac`.
    std::optional<std::string> getUUIDForKZTWithMac(const std::optional<std::string>& mac) const;
    // The first qBLE list UUID that lists this major with this minor.
    std::optional<std::string> getUUIDForBeaconGivenMajorAndMinor(std::int32_t major,
                                                                  std::int32_t minor) const;

    // Sightings. Appends one unless the RSSI is 0 or more, major or minor negative, or the UUID
    // missing. Note the order: minor first.
    void addToAllBeaconsListWithBeaconMajorRSSIUuidTypeAndFrame(
        std::int32_t minor, std::int32_t major, std::int32_t rssi,
        const std::optional<std::string>& uuid, const std::string& type, const std::string& frame);
    // The drain, once a second: splits the sightings into accepted and unrecognised, tells the
    // delegate, posts the beam records on the event bus, and returns them strongest first.
    std::vector<BeamRecord> getBeaconInformation();
    // The distinct types accepted since the last call, each followed by ";"; then emptied.
    std::string getBeaconTypesInformation();

    // Transmit power of the third party beacon list, matched by UUID (letter case aside), major and
    // minor.
    void setPowerLevelForBeaconWithUUIDMajorMinor(std::int32_t power, const std::string& uuid,
                                                  std::int32_t major, std::int32_t minor);
    // The power of the matching entry; 100 when none matches. Major and minor as decimal text.
    std::int32_t getPowerLevelForBeaconWithUUIDMajorMinor(const std::string& uuid,
                                                          const std::string& major,
                                                          const std::string& minor) const;

    // Properties.
    std::shared_ptr<VeskBeaconManagerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<VeskBeaconManagerDelegate> delegate);
    std::optional<std::string> orgID() const;
    void setOrgID(std::optional<std::string> orgID);
    services::VeskQBLEList qBleList() const;
    void setQBleList(services::VeskQBLEList list);
    std::map<std::string, std::string> kztMacList() const;
    void setKztMacList(std::map<std::string, std::string> list);
    std::optional<std::string> defaultKZTUUID() const;
    void setDefaultKZTUUID(std::optional<std::string> uuid);
    std::shared_ptr<services::VeskCommonDelegateManager> veskCommonDelegateManagerInstance() const;
    void setVeskCommonDelegateManagerInstance(
        std::shared_ptr<services::VeskCommonDelegateManager> bus);
    std::shared_ptr<VeskFilterListManager> veskFilterListManager() const;
    void setVeskFilterListManager(std::shared_ptr<VeskFilterListManager> table);
    std::vector<ThirdPartyBeacon> thirdPartyBeacons() const;
    void setThirdPartyBeacons(std::vector<ThirdPartyBeacon> beacons);
    std::optional<services::VeskQBLEList> testLabParametersArray() const;
    // Null ends the test lab.
    void setTestLabParametersArray(std::optional<services::VeskQBLEList> list);
    std::string model() const;
    void setModel(std::string model);
    std::string regionName() const;
    void setRegionName(std::string name);

    bool shouldBackgroundApp() const { return shouldBackgroundApp_; }
    void setShouldBackgroundApp(bool on) { shouldBackgroundApp_ = on; }
    bool shouldWakeUpApp() const { return shouldWakeUpApp_; }
    void setShouldWakeUpApp(bool on) { shouldWakeUpApp_ = on; }
    bool isActive() const { return isActive_; }
    bool isDataCollectionOn() const { return isDataCollectionOn_; }
    void setIsDataCollectionOn(bool on) { isDataCollectionOn_ = on; }
    bool isAccuracyTestingOn() const { return isAccuracyTestingOn_; }
    void setIsAccuracyTestingOn(bool on) { isAccuracyTestingOn_ = on; }
    bool didSendAlarm() const { return didSendAlarm_; }
    std::int32_t unknownPacketCounter() const { return unknownPacketCounter_; }

    // Copies of the sighting lists, oldest first.
    std::vector<BeaconSighting> allBeaconInformation() const;
    std::vector<BeaconSighting> beaconInformation() const;
    std::vector<std::string> unrecognizedBeaconList() const;

    // OS central manager callbacks, on the scan queue.
    void centralManagerDidUpdateState(platform::bluetooth::CentralManager& central) override;
    void centralManagerDidDiscoverPeripheralAdvertisementDataRSSI(
        platform::bluetooth::CentralManager& central,
        const platform::bluetooth::Peripheral& peripheral,
        const platform::bluetooth::AdvertisementData& advertisement, int rssi) override;

private:
    explicit VeskBeaconManager(platform::Runtime& runtime);
    void initBeacon(platform::bluetooth::CentralManagerFactory factory);

    // Scan loop.
    void startBeaconMonitoring();
    void scanForPeripherals();
    void restartScan(std::uint64_t generation);
    void stopScan();

    // Parsing.
    void addFrame(std::string_view frame);
    void allEddystoneBeaconsInfo(std::span<const std::uint8_t> eddystone);
    void handleScanResponse(const platform::bluetooth::AdvertisementData& advertisement, int rssi);

    // Sightings.
    struct Split {
        services::VeskDate date = 0.0;
        std::vector<services::VSKBeacon> beacons;
    };
    Split segregateBeaconsIntoKnownAndUnrecognizedBucketsLocked();
    void testLabMethodLocked();
    bool checkForUUIDMajorNumberMinorNumberLocked(const std::string& uuid, std::uint32_t major,
                                                  std::uint32_t minor) const;
    std::vector<BeamRecord> getBeaconInformationCollated(
        const std::vector<BeaconSighting>& sightings);
    static std::vector<BeamRecord> sortedListOfBeams(std::vector<BeamRecord> records);

    platform::Runtime& runtime_;
    platform::QueuePtr scanQueue_;
    std::shared_ptr<platform::bluetooth::CentralManager> centralManager_;

    // Guards the scan restart: the timer, its generation and the OS scan calls.
    mutable std::mutex scanMutex_;
    platform::TimerPtr timer_;
    std::uint64_t timerGeneration_ = 0;

    std::atomic<bool> shouldBackgroundApp_{false};
    std::atomic<bool> shouldWakeUpApp_{false};
    std::atomic<bool> isActive_{false};
    std::atomic<bool> isDataCollectionOn_{false};
    std::atomic<bool> isAccuracyTestingOn_{false};
    std::atomic<bool> isBluetoothEnabled_{false};
    std::atomic<bool> didSendAlarm_{false};
    std::atomic<std::int32_t> unknownPacketCounter_{0};

    // The instance lock. Re-entrant: the test lab appends through the public append while the
    // split holds it.
    mutable std::recursive_mutex lock_;
    std::weak_ptr<VeskBeaconManagerDelegate> delegate_;
    std::optional<std::string> orgID_;
    services::VeskQBLEList qBleList_;
    std::map<std::string, std::string> kztMacList_;
    std::optional<std::string> defaultKZTUUID_;
    std::shared_ptr<services::VeskCommonDelegateManager> bus_;
    std::shared_ptr<VeskFilterListManager> filterList_;
    std::vector<ThirdPartyBeacon> thirdPartyBeacons_;
    // Lookup indexes of the two lists the cloud fills, which every sighting or scan response
    // consults: the (major, minor) pairs of each qBLE list UUID, as one number each; and the
    // position of the first third party entry of each lower-case UUID, major and minor.
    std::unordered_map<std::string, std::unordered_set<std::uint64_t>> qBleIndex_;
    std::unordered_map<std::string, std::size_t> thirdPartyIndex_;
    std::optional<services::VeskQBLEList> testLab_;
    std::string model_;
    std::string regionName_ = "VeskSDK";

    std::vector<std::string> beaconFrames_;
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };
    std::unordered_set<std::string, TextHash, std::equal_to<>> beaconFrameSet_;
    SiteSearchCache eddystoneInfoCache_;
    std::unordered_set<std::string> eddystoneInfoListed_;  // namespace + instance
    boost::circular_buffer<BeaconSighting> allBeaconInformation_{kRawListCapacity};
    std::vector<BeaconSighting> beaconInformation_;
    std::unordered_set<std::string> unrecognizedBeaconSet_;
    std::vector<std::string> unrecognizedBeaconList_;
    std::string beaconTypes_;
    std::mt19937 random_{std::random_device{}()};
};

}  // namespace vesk::sensing
