/*
 * Runs the scanner's OS Bluetooth scan and turns each discovered advertisement into frames,
 * site-search entries and sightings. A repeating timer calls restartScan, which stops and restarts
 * the OS scan under scanMutex_. A generation number makes ticks of a replaced or stopped timer do
 * nothing. The discovery callback classifies each record, consults the filter table and appends
 * sightings; drains and getters take lock_ and either return copies or move lists out and empty
 * them. The setters of the cloud lists build their lookup indexes outside the lock and swap list
 * and index in together.
 */
#include "sdk/sensing/beacon_manager.h"

#include <algorithm>
#include <cstdlib>

#include "platform/base/guarded.h"
#include "platform/text/ascii.h"
#include "platform/text/hex.h"
#include "sdk/sensing/advertisement_readers.h"
#include "sdk/sensing/beacon_manager_internal.h"
#include "sdk/sensing/sensing_log.h"
#include "sdk/services/helpers/info_collector.h"

namespace vesk::sensing {

namespace bt = platform::bluetooth;

namespace {

using detail::kTag;
using detail::leadingInt;
using detail::majorMinorKey;
using detail::thirdPartyKey;

// There is one process-wide slot. sharedInstance and resetSharedInstance reach it only through
// with() and exchange(), so creation on first use and reset both go through the Guarded wrapper.
platform::Guarded<std::shared_ptr<VeskBeaconManager>>& sharedSlot() {
    static platform::Guarded<std::shared_ptr<VeskBeaconManager>> scanner;
    return scanner;
}

// 0 active, 1 inactive, 2 background.
int storedAppState() { return services::VSKInfoCollector::getAppState(); }

}  // namespace

std::shared_ptr<VeskBeaconManager> VeskBeaconManager::sharedInstance() {
    return sharedSlot().with([](std::shared_ptr<VeskBeaconManager>& scanner) {
        // The scanner is made lazily on the process runtime. No factory is passed, so it gets the
        // platform's central manager.
        if (!scanner) scanner = create(platform::processRuntime());
        return scanner;
    });
}

void VeskBeaconManager::resetSharedInstance() {
    // The old scanner is stopped, which ends its timer and OS scan. Holders of the old pointer
    // keep a stopped object.
    if (auto old = sharedSlot().exchange(nullptr)) old->stop();
}

std::shared_ptr<VeskBeaconManager> VeskBeaconManager::create(platform::Runtime& runtime,
                                                             bt::CentralManagerFactory factory) {
    // The constructor is private, so make_shared cannot reach it. initBeacon runs only after the
    // shared_ptr owns the object, because weak_from_this() is empty during construction and the
    // central manager needs it.
    std::shared_ptr<VeskBeaconManager> scanner(new VeskBeaconManager(runtime));
    scanner->initBeacon(std::move(factory));
    return scanner;
}

VeskBeaconManager::VeskBeaconManager(platform::Runtime& runtime) : runtime_(runtime) {}

VeskBeaconManager::~VeskBeaconManager() {
    // The timer is cancelled under scanMutex_ so that this cannot race a restart that replaces
    // timer_. Its callback holds only a weak pointer, so a late tick finds nothing to lock.
    std::lock_guard lock(scanMutex_);
    if (timer_) timer_->cancel();
}

void VeskBeaconManager::initBeacon(bt::CentralManagerFactory factory) {
    scanQueue_ = runtime_.makeQueue("vesk.beaconScan");
    bt::CentralManagerOptions options;
    options.showPowerAlert = false;
    // The central manager gets only a weak delegate pointer, so it does not keep the scanner
    // alive.
    std::weak_ptr<bt::CentralManagerDelegate> self = weak_from_this();
    // A test can inject a central manager through the factory; an empty factory falls back to the
    // platform's.
    centralManager_ = factory ? factory(self, scanQueue_, options)
                              : bt::makeCentralManager(self, scanQueue_, options);
    isDataCollectionOn_ = false;
    setRegionName("VeskSDK");
}

// ---- Scan loop -------------------------------------------------------------------------------

void VeskBeaconManager::start() {
    // Stopping first keeps a single scan timer and empties the sighting lists.
    if (isActive_) stop();
    log::write(log::Level::Verbose, kTag, "Starting VeskBeaconManager");
    startBeaconMonitoring();
    isActive_ = true;
}

void VeskBeaconManager::startBeaconMonitoring() { scanForPeripherals(); }

void VeskBeaconManager::scanForPeripherals() {
    auto queue = runtime_.makeQueue("vesk.sdk.BeaconScanTimer");
    std::lock_guard lock(scanMutex_);
    if (timer_) timer_->cancel();
    // Each new timer gets a new generation. A tick already queued by the cancelled timer carries
    // the old number, and restartScan drops it.
    std::uint64_t generation = ++timerGeneration_;
    std::weak_ptr<VeskBeaconManager> weak = weak_from_this();
    timer_ = runtime_.makeRepeatingTimer(queue, kRestartInterval, kRestartLeeway, true,
                                         [weak, generation] {
                                             // Only a weak pointer is captured, so the repeating
                                             // timer never keeps the scanner alive.
                                             if (auto self = weak.lock())
                                                 self->restartScan(generation);
                                         });
}

void VeskBeaconManager::restartScan(std::uint64_t generation) {
    std::optional<unsigned> status;
    bool restarted = false;
    // The delegate is fetched before scanMutex_ is taken, and it is called only after scanMutex_
    // is released below. A delegate that called stop() or start() would take scanMutex_ again, and
    // that mutex is not re-entrant.
    auto target = delegate();
    {
        std::lock_guard lock(scanMutex_);
        if (generation != timerGeneration_ || !centralManager_)
            return;  // a tick of a timer already replaced
        // The running scan is stopped first, so each tick starts a fresh one.
        if (centralManager_->isScanning()) centralManager_->stopScan();
        // When the radio is not powered on, no scan starts on this tick and the next tick tries
        // again. Only the powered-off and unknown states produce a status for the delegate.
        if (centralManager_->state() != bt::CentralManagerState::PoweredOn) {
            if (target &&
                target->implements(VeskBeaconManagerDelegateOp::DidUpdateBluetoothStatus)) {
                switch (centralManager_->state()) {
                    case bt::CentralManagerState::PoweredOn:
                        status = kBluetoothStatusPoweredOn;
                        break;
                    case bt::CentralManagerState::PoweredOff:
                        status = kBluetoothStatusPoweredOff;
                        break;
                    case bt::CentralManagerState::Unknown:
                        status = kBluetoothStatusOther;
                        break;
                    default:
                        break;  // resetting, unsupported, unauthorised: no report
                }
            }
        } else {
            // Foreground scans see every peripheral; the background and wake-up modes scan for
            // Eddystone only, as the OS delivers nothing else to a backgrounded app.
            bool eddystoneOnly =
                shouldBackgroundApp_ ? storedAppState() != 0 : shouldWakeUpApp_.load();
            std::vector<std::uint16_t> services;
            // An empty service list asks the OS for every peripheral.
            if (eddystoneOnly) services.push_back(bt::kEddystoneService);
            centralManager_->scanForPeripheralsWithServices(
                services, bt::ScanOptions{.allowDuplicates = true});
            restarted = true;
        }
    }
    // The status and restart notices go out only after the lock is released, and both need a live
    // delegate.
    if (status && target) target->managerDidUpdateBluetoothStatus(*this, *status);
    if (restarted && target && target->implements(VeskBeaconManagerDelegateOp::RestartScan)) {
        target->managerRestartScan(*this, "Powered on");
    }
}

void VeskBeaconManager::stop() {
    log::write(log::Level::Verbose, kTag, "Stopping VeskBeaconManager");
    // Only the raw and accepted sighting lists are emptied. Frames, the site-search cache and the
    // other lists survive a stop.
    stopScan();
    {
        std::lock_guard lock(lock_);
        allBeaconInformation_.clear();
        beaconInformation_.clear();
    }
    isActive_ = false;
}

void VeskBeaconManager::stopScan() {
    std::lock_guard lock(scanMutex_);
    if (centralManager_) centralManager_->stopScan();
    if (timer_) timer_->cancel();
    // Bumping the generation makes a tick that was dispatched before the cancel return without
    // scanning.
    timer_.reset();
    ++timerGeneration_;
}

void VeskBeaconManager::restartBeaconList() {
    stop();
    auto fallback = defaultKZTUUID();
    // An absent or empty default access-point UUID falls back to "VeskSDK".
    setRegionName(fallback && !fallback->empty() ? *fallback : "VeskSDK");
    start();
}

void VeskBeaconManager::enableBackgroundMode(bool on) { shouldBackgroundApp_ = on; }
void VeskBeaconManager::enableWakeupMode(bool on) { shouldWakeUpApp_ = on; }

bool VeskBeaconManager::isBluetoothEnabled() const {
    // This reads the central manager's current state, not the isBluetoothEnabled_ flag kept by the
    // state callback.
    return centralManager_ && centralManager_->state() == bt::CentralManagerState::PoweredOn;
}

// ---- Bluetooth state -------------------------------------------------------------------------

void VeskBeaconManager::centralManagerDidUpdateState(bt::CentralManager& central) {
    auto target = delegate();
    auto report = [&] {
        if (target && target->implements(VeskBeaconManagerDelegateOp::DidUpdateBluetoothStatus)) {
            // The status comes from isBluetoothEnabled(), so every failure state, powered off
            // included, is reported here as other.
            target->managerDidUpdateBluetoothStatus(
                *this, isBluetoothEnabled() ? kBluetoothStatusPoweredOn : kBluetoothStatusOther);
        }
    };
    auto failure = [&](const char* alarm) {
        isBluetoothEnabled_ = false;
        report();
        log::write(log::Level::Alarm, kTag, alarm);
        // This is set on every failure, so the matching clear is logged once at the next power-on.
        didSendAlarm_ = true;
    };
    switch (central.state()) {
        case bt::CentralManagerState::PoweredOff:
            failure("BLE hardware is powered off");
            break;
        case bt::CentralManagerState::Unauthorized:
            failure("BLE state is unauthorized");
            break;
        case bt::CentralManagerState::Unknown:
            failure("BLE state is unknown");
            break;
        case bt::CentralManagerState::Unsupported:
            failure("BLE hardware is unsupported on this platform");
            break;
        // Resetting changes no flag and reports nothing; the next state callback decides.
        case bt::CentralManagerState::Resetting:
            break;
        case bt::CentralManagerState::PoweredOn:
            // Only an active scanner restarts its timer; a stopped one stays stopped until
            // start().
            if (isActive_) startBeaconMonitoring();
            isBluetoothEnabled_ = true;
            report();
            log::write(log::Level::Verbose, kTag, "BLE hardware is powered on and ready");
            // The clear is written only after an alarm, and resetting the flag makes it one clear
            // per outage.
            if (didSendAlarm_) {
                log::write(log::Level::AlarmClear, kTag, "BLE hardware is powered on and ready");
                didSendAlarm_ = false;
            }
            break;
    }
}

// ---- Parsing ---------------------------------------------------------------------------------

void VeskBeaconManager::centralManagerDidDiscoverPeripheralAdvertisementDataRSSI(
    bt::CentralManager& /*central*/, const bt::Peripheral& peripheral,
    const bt::AdvertisementData& advertisement, int rssi) {
    const bt::Bytes* manufacturer =
        advertisement.manufacturerData ? &*advertisement.manufacturerData : nullptr;
    const bt::Bytes* eddystone = advertisement.payloadFor(bt::kEddystoneService);

    // Records are tried in a fixed order: AltBeacon, then any Eddystone payload, then the
    // peripheral's name.
    if (manufacturer && isAltBeacon(*manufacturer)) {
        // An AltBeacon wins over an Eddystone payload in the same record.
        AltBeaconIdentity identity = readAltBeacon(*manufacturer);
        std::string frame = platform::bytesDescription(*manufacturer);
        addFrame(frame);
        addToAllBeaconsListWithBeaconMajorRSSIUuidTypeAndFrame(identity.minor, identity.major, rssi,
                                                               identity.uuid, "Altbeacon", frame);
        return;
    }
    if (eddystone) {
        std::string frame = platform::bytesDescription(*eddystone);
        addFrame(frame);
        // URL frames are kept as frames only and add no sighting.
        if (eddystoneFrameType(*eddystone) == EddystoneFrameType::Url) return;
        // This runs for UID, TLM and unknown frames alike, because readEddystoneUid reads the UID
        // positions whatever the frame type.
        allEddystoneBeaconsInfo(*eddystone);
        auto table = veskFilterListManager();
        auto uid = readEddystoneUid(*eddystone);
        // Without a filter table, or with a payload under 18 bytes, no sighting is added, but the
        // frame is still recorded.
        if (!table || !uid) return;
        // The table's major and minor arrive as text and leadingInt turns them into numbers; the
        // UUID is lower-cased.
        if (auto answer = table->getParametersForEddystoneUID(uid->ns, uid->instance)) {
            addToAllBeaconsListWithBeaconMajorRSSIUuidTypeAndFrame(
                leadingInt(answer->minor), leadingInt(answer->major), rssi,
                platform::asciiLowered(answer->uuid), "Eddystone", frame);
        }
        return;
    }
    // Records with neither payload are handled only by exact name, and an unnamed peripheral is
    // ignored.
    if (!peripheral.name) return;
    if (*peripheral.name == "estimote" || *peripheral.name == "EST") {
        handleScanResponse(advertisement, rssi);
    } else if (*peripheral.name == "vesk") {
        // A "vesk" peripheral leaves its record's description as a frame and adds no sighting.
        addFrame(advertisement.description());
    }
}

void VeskBeaconManager::addFrame(std::string_view frame) {
    std::lock_guard lock(lock_);
    // The set makes each payload appear once per drain, while the vector keeps first-heard order.
    // The transparent TextHash lets a string_view be looked up without building a string.
    if (beaconFrameSet_.find(frame) != beaconFrameSet_.end()) return;
    beaconFrameSet_.emplace(frame);
    beaconFrames_.emplace_back(frame);
}

void VeskBeaconManager::allEddystoneBeaconsInfo(std::span<const std::uint8_t> eddystone) {
    auto uid = readEddystoneUid(eddystone);
    if (!uid) return;
    auto org = orgID();
    // An absent org ID, or one under 23 characters, leaves the cache untouched.
    if (!org || org->size() < 23) return;
    auto table = veskFilterListManager();
    if (!table || !table->checkBeaconNamespaceWithOrgID(uid->ns, *org)) return;
    bool listed = table->checkFilterForBeaconAvailabilityForNamespaceAndInstanceForOrgID(
        uid->ns, uid->instance, *org);
    std::lock_guard lock(lock_);
    // Hearing a UID that the table already lists empties the whole cache and the seen set, not
    // only that namespace.
    if (listed) {
        eddystoneInfoCache_.clear();
        eddystoneInfoListed_.clear();
        return;
    }
    // Once 1024 distinct UIDs are held, new ones are dropped until the next drain empties the
    // cache.
    if (eddystoneInfoListed_.size() >= kSiteSearchCacheCapacity) return;
    // The concatenated namespace and instance dedupe the UID. Only the first hearing appends the
    // instance under its namespace.
    if (eddystoneInfoListed_.insert(uid->ns + uid->instance).second) {
        eddystoneInfoCache_[uid->ns].push_back(uid->instance);
    }
}

void VeskBeaconManager::handleScanResponse(const bt::AdvertisementData& advertisement, int rssi) {
    // Fields that the payload lacks stay at their defaults: no MAC, power 100, and major and minor
    // -1.
    ScanResponseFields fields = readScanResponse(advertisement);
    addFrame(advertisement.description());

    std::optional<std::string> uuid;
    std::int32_t major = 0;
    std::int32_t minor = 0;
    if (auto table = veskFilterListManager()) {
        // The lookup uses the fixed third party UUID with the scan response's major and minor.
        if (auto answer = table->getParametersForIBeacon(kThirdPartyDefaultUUID, fields.major,
                                                         fields.minor)) {
            uuid = platform::asciiLowered(answer->uuid);
            major = leadingInt(answer->major);
            minor = leadingInt(answer->minor);
        }
    }
    if (auto bus = veskCommonDelegateManagerInstance()) {
        // An absent MAC or UUID is written as "(null)" in the app log line.
        bus->setAppLog(
            {{"scan response", log::format("%s %s %d %d", fields.mac.value_or("(null)").c_str(),
                                           uuid.value_or("(null)").c_str(), major, minor)}});
    }
    // The power is stored only when the table answered. Otherwise uuid stays absent, and the
    // append below adds no sighting, since it requires a UUID.
    if (uuid) setPowerLevelForBeaconWithUUIDMajorMinor(fields.txPower, *uuid, major, minor);
    addToAllBeaconsListWithBeaconMajorRSSIUuidTypeAndFrame(minor, major, rssi, uuid, "SRsp-iBeacon",
                                                           "iBeacon");
}

// ---- Third party transmit power --------------------------------------------------------------

void VeskBeaconManager::setPowerLevelForBeaconWithUUIDMajorMinor(std::int32_t power,
                                                                 const std::string& uuid,
                                                                 std::int32_t major,
                                                                 std::int32_t minor) {
    // The key is built the same way as the index keys in setThirdPartyBeacons.
    const std::string key = thirdPartyKey(uuid, major, minor);
    std::lock_guard lock(lock_);
    if (const auto found = thirdPartyIndex_.find(key); found != thirdPartyIndex_.end()) {
        // Only the first entry with this key is updated, and an unknown key changes nothing.
        thirdPartyBeacons_[found->second].txPower = power;
    }
}

std::int32_t VeskBeaconManager::getPowerLevelForBeaconWithUUIDMajorMinor(
    const std::string& uuid, const std::string& major, const std::string& minor) const {
    // Major and minor arrive as decimal text and are parsed with leadingInt before the key is
    // built.
    const std::string key = thirdPartyKey(uuid, leadingInt(major), leadingInt(minor));
    std::lock_guard lock(lock_);
    const auto found = thirdPartyIndex_.find(key);
    return found == thirdPartyIndex_.end() ? kUnknownTxPower
                                           : thirdPartyBeacons_[found->second].txPower;
}

// ---- Frame list, site search, lookups --------------------------------------------------------

std::vector<std::string> VeskBeaconManager::getBeaconFrameInformation() {
    std::lock_guard lock(lock_);
    // The vector is moved out and then cleared, because a moved-from vector is left in an
    // unspecified state. The set is emptied too, so the next drain starts afresh.
    std::vector<std::string> frames = std::move(beaconFrames_);
    beaconFrames_.clear();
    beaconFrameSet_.clear();
    return frames;
}

SiteSearchCache VeskBeaconManager::getBeaconInformationForSiteSearch() {
    std::lock_guard lock(lock_);
    SiteSearchCache cache = std::move(eddystoneInfoCache_);
    eddystoneInfoCache_.clear();
    // The seen set is emptied along with the cache, so instances heard again are collected for the
    // next search.
    eddystoneInfoListed_.clear();
    return cache;
}

std::optional<std::string> VeskBeaconManager::getUUIDForKZTWithMac(
    const std::optional<std::string>& mac) const {
    if (!mac) return std::nullopt;
    std::lock_guard lock(lock_);
    // Keys are walked in map order, so the lexicographically first key containing the MAC wins,
    // and the match is case-sensitive. Example: the key "aa-bb-cc-dd-ee-ff" becomes "aabbccddeeff"
    // and matches "ccddee".
    for (const auto& [key, uuid] : kztMacList_) {
        std::string bare = key;
        std::erase(bare, '-');
        if (bare.find(*mac) != std::string::npos) return uuid;
    }
    return std::nullopt;
}

std::optional<std::string> VeskBeaconManager::getUUIDForBeaconGivenMajorAndMinor(
    std::int32_t major, std::int32_t minor) const {
    std::lock_guard lock(lock_);
    const std::uint64_t key =
        majorMinorKey(static_cast<std::uint32_t>(major), static_cast<std::uint32_t>(minor));
    // The list sets the order in which UUIDs are tried, and the index answers membership for each
    // one.
    for (const auto& [uuid, majors] : qBleList_) {
        const auto listed = qBleIndex_.find(uuid);
        if (listed != qBleIndex_.end() && listed->second.count(key)) return uuid;
    }
    return std::nullopt;
}

// ---- Properties ------------------------------------------------------------------------------

std::shared_ptr<VeskBeaconManagerDelegate> VeskBeaconManager::delegate() const {
    std::lock_guard lock(lock_);
    // This returns empty once the delegate has been destroyed.
    return delegate_.lock();
}
void VeskBeaconManager::setDelegate(std::weak_ptr<VeskBeaconManagerDelegate> delegate) {
    std::lock_guard lock(lock_);
    delegate_ = std::move(delegate);
}
std::optional<std::string> VeskBeaconManager::orgID() const {
    std::lock_guard lock(lock_);
    return orgID_;
}
void VeskBeaconManager::setOrgID(std::optional<std::string> orgID) {
    std::lock_guard lock(lock_);
    orgID_ = std::move(orgID);
}
services::VeskQBLEList VeskBeaconManager::qBleList() const {
    std::lock_guard lock(lock_);
    return qBleList_;
}
void VeskBeaconManager::setQBleList(services::VeskQBLEList list) {
    // The index is built before lock_ is taken, so the lock is held only to swap list and index in
    // together.
    std::unordered_map<std::string, std::unordered_set<std::uint64_t>> index;
    for (const auto& [uuid, majors] : list) {
        auto& pairs = index[uuid];
        for (const auto& [major, minors] : majors) {
            for (std::int32_t minor : minors) {
                pairs.insert(majorMinorKey(static_cast<std::uint32_t>(major),
                                           static_cast<std::uint32_t>(minor)));
            }
        }
    }
    std::lock_guard lock(lock_);
    qBleList_ = std::move(list);
    qBleIndex_ = std::move(index);
}
std::map<std::string, std::string> VeskBeaconManager::kztMacList() const {
    std::lock_guard lock(lock_);
    return kztMacList_;
}
void VeskBeaconManager::setKztMacList(std::map<std::string, std::string> list) {
    std::lock_guard lock(lock_);
    kztMacList_ = std::move(list);
}
std::optional<std::string> VeskBeaconManager::defaultKZTUUID() const {
    std::lock_guard lock(lock_);
    return defaultKZTUUID_;
}
void VeskBeaconManager::setDefaultKZTUUID(std::optional<std::string> uuid) {
    std::lock_guard lock(lock_);
    defaultKZTUUID_ = std::move(uuid);
}
std::shared_ptr<services::VeskCommonDelegateManager>
VeskBeaconManager::veskCommonDelegateManagerInstance() const {
    std::lock_guard lock(lock_);
    return bus_;
}
void VeskBeaconManager::setVeskCommonDelegateManagerInstance(
    std::shared_ptr<services::VeskCommonDelegateManager> bus) {
    std::lock_guard lock(lock_);
    bus_ = std::move(bus);
}
std::shared_ptr<VeskFilterListManager> VeskBeaconManager::veskFilterListManager() const {
    std::lock_guard lock(lock_);
    return filterList_;
}
void VeskBeaconManager::setVeskFilterListManager(std::shared_ptr<VeskFilterListManager> table) {
    std::lock_guard lock(lock_);
    filterList_ = std::move(table);
}
std::vector<ThirdPartyBeacon> VeskBeaconManager::thirdPartyBeacons() const {
    std::lock_guard lock(lock_);
    return thirdPartyBeacons_;
}
void VeskBeaconManager::setThirdPartyBeacons(std::vector<ThirdPartyBeacon> beacons) {
    std::unordered_map<std::string, std::size_t> index;
    index.reserve(beacons.size());
    for (std::size_t i = 0; i < beacons.size(); ++i) {
        // try_emplace keeps the first position for a repeated key, so the power lookups never
        // reach later duplicates.
        index.try_emplace(thirdPartyKey(beacons[i].uuid, beacons[i].major, beacons[i].minor), i);
    }
    std::lock_guard lock(lock_);
    thirdPartyBeacons_ = std::move(beacons);
    thirdPartyIndex_ = std::move(index);
}
std::optional<services::VeskQBLEList> VeskBeaconManager::testLabParametersArray() const {
    std::lock_guard lock(lock_);
    return testLab_;
}
void VeskBeaconManager::setTestLabParametersArray(std::optional<services::VeskQBLEList> list) {
    std::lock_guard lock(lock_);
    testLab_ = std::move(list);
}
std::string VeskBeaconManager::model() const {
    std::lock_guard lock(lock_);
    return model_;
}
void VeskBeaconManager::setModel(std::string model) {
    std::lock_guard lock(lock_);
    model_ = std::move(model);
}
std::string VeskBeaconManager::regionName() const {
    std::lock_guard lock(lock_);
    return regionName_;
}
void VeskBeaconManager::setRegionName(std::string name) {
    std::lock_guard lock(lock_);
    regionName_ = std::move(name);
}

}  // namespace vesk::sensing
