/*
 * Keeps one VeskVirtualBeaconManager per process and runs its ranging loop. Bus callbacks fill the
 * definition cache and turn each client-message notification into a VSKBeacon appended to
 * pending_. A repeating timer calls tick, which takes the pending list, filters it per registered
 * region, sorts each region's matches and posts them to the bus. mutex_ guards the cache, pending
 * list, regions, exponent and timer; tick filters, logs and posts on copies taken under it.
 * startRangingBeaconsInRegion starts the timer, and it stops when stopRangingBeaconsInRegion
 * removes the last region or stop is called.
 */
#include "sdk/sensing/virtual_beacon_manager.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/bluetooth/advertisement_builders.h"
#include "platform/text/bounded_text.h"
#include "sdk/sensing/sensing_log.h"
#include "sdk/services/logging/bounded_json_text.h"

namespace vesk::sensing {

using nlohmann::json;
using services::VSKBeacon;
using services::VSKBeaconRegion;

namespace {

constexpr const char* kVbTag = "VeskVirtualBeaconManager";

void vbVerbose(const std::string& message) { log::write(log::Level::Verbose, kVbTag, message); }

// Function-local statics are made on first call, so no static initialisation order across files
// matters.
std::mutex& vbSharedMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<VeskVirtualBeaconManager>& vbSharedSlot() {
    static std::shared_ptr<VeskVirtualBeaconManager> manager;
    return manager;
}

// A JSON number as a 32-bit integer, truncated toward zero and held within the type's range.
std::optional<std::int32_t> vbInt32Of(const json& value) {
    // A non-number gives no value, and each caller then uses its own fallback.
    if (!value.is_number()) return std::nullopt;
    double number = value.get<double>();
    // NaN is rejected first because clamp would pass it through and casting it to an integer is
    // undefined.
    if (std::isnan(number)) return std::nullopt;
    // For example 3e10 becomes 2147483647, and -7.9 truncates to -7 in the cast below.
    number = std::clamp(number, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                        static_cast<double>(std::numeric_limits<std::int32_t>::max()));
    return static_cast<std::int32_t>(number);
}

// An id as text: strings as they are, numbers in their JSON form.
std::optional<std::string> vbIdOf(const json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    // dump gives the number's JSON text, so 42 keys as "42" and 4.5 as "4.5".
    if (it->is_number()) return it->dump();
    return std::nullopt;
}

std::optional<services::Uuid> vbParseUuid(const std::string& text) {
    // A failed parse gives no value, and getBeacon then leaves the beacon without a proximity
    // UUID.
    auto bytes = platform::bluetooth::packets::parseUuid(text);
    if (!bytes) return std::nullopt;
    services::Uuid uuid{};
    std::copy(bytes->begin(), bytes->end(), uuid.begin());
    return uuid;
}

std::string vbRegionText(const VSKBeaconRegion& region) {
    return VSKBeaconRegion::description(region);
}

std::string vbBeaconsText(const std::vector<VSKBeacon>& beacons) {
    // Formats beacons as "(a, b, c)" for the verbose logs in tick.
    std::string text = "(";
    for (std::size_t i = 0; i < beacons.size(); ++i) {
        if (i) text += ", ";
        text += beacons[i].description();
    }
    return text + ")";
}

}  // namespace

// The shared manager is made with no lock held: making it registers with the bus, which waits for
// the bus's serialised deliveries, and a listener in one of those may ask for the shared manager.
// When two threads race, the one that publishes first wins; the other's manager is dropped (the bus
// holds it weakly).
std::shared_ptr<VeskVirtualBeaconManager> VeskVirtualBeaconManager::sharedInstance() {
    {
        std::lock_guard lock(vbSharedMutex());
        // An existing manager is returned without making another.
        if (auto& manager = vbSharedSlot()) return manager;
    }
    auto made =
        create(platform::processRuntime(), services::VeskCommonDelegateManager::sharedInstance());
    std::lock_guard lock(vbSharedMutex());
    auto& manager = vbSharedSlot();
    if (!manager) manager = std::move(made);
    return manager;
}

void VeskVirtualBeaconManager::resetSharedInstance() {
    std::shared_ptr<VeskVirtualBeaconManager> old;
    {
        std::lock_guard lock(vbSharedMutex());
        // Moving out empties the slot, so the next sharedInstance makes a new manager; stop runs
        // after the shared lock is dropped.
        old = std::move(vbSharedSlot());
    }
    if (old) old->stop();
}

std::shared_ptr<VeskVirtualBeaconManager> VeskVirtualBeaconManager::create(
    platform::Runtime& runtime, std::shared_ptr<services::VeskCommonDelegateManager> bus) {
    // new is used directly because the constructor is private, which make_shared cannot reach.
    std::shared_ptr<VeskVirtualBeaconManager> manager(
        new VeskVirtualBeaconManager(runtime, std::move(bus)));
    // Registration needs the shared_ptr to exist already, so it cannot happen in the constructor;
    // a null bus leaves the manager unregistered.
    if (manager->bus_) manager->bus_->addDelegate(manager);
    if (log::enabled(log::Level::Debug))
        log::write(log::Level::Debug, kVbTag,
                   log::format("Initialized: <VeskVirtualBeaconManager: %p>",
                               static_cast<const void*>(manager.get())));
    return manager;
}

VeskVirtualBeaconManager::VeskVirtualBeaconManager(
    platform::Runtime& runtime, std::shared_ptr<services::VeskCommonDelegateManager> bus)
    : VeskCommonDelegateProtocol(
          services::implementedCommonDelegateOps<VeskVirtualBeaconManager>()),
      runtime_(runtime),
      bus_(std::move(bus)) {}

VeskVirtualBeaconManager::~VeskVirtualBeaconManager() {
    // The timer's callback holds only a weak pointer, so a tick still queued while the manager is
    // destroyed finds no manager to call.
    if (timer_) timer_->cancel();
}

// ---- regions and the timer ----

void VeskVirtualBeaconManager::startRangingBeaconsInRegion(
    std::shared_ptr<const VSKBeaconRegion> region) {
    if (!region) return;
    if (log::enabled(log::Level::Verbose)) {
        vbVerbose(log::format(
            "Adding beacon region %s, %d, %d, %s",
            region->proximityUUID() ? services::uuidText(*region->proximityUUID()).c_str()
                                    : "(null)",
            region->major(), region->minor(), region->identifier().value_or("(null)").c_str()));
    }
    std::lock_guard lock(mutex_);
    // The same pointer may be added more than once; the erase in stopRangingBeaconsInRegion
    // removes every copy.
    regions_.push_back(std::move(region));
    // Only the first region starts the timer; later ones join the running one.
    if (!started_) startLocked();
}

void VeskVirtualBeaconManager::stopRangingBeaconsInRegion(
    const std::shared_ptr<const VSKBeaconRegion>& region) {
    if (!region) return;
    if (log::enabled(log::Level::Verbose)) {
        vbVerbose(log::format(
            "Removing beacon region %s, %d, %d, %s",
            region->proximityUUID() ? services::uuidText(*region->proximityUUID()).c_str()
                                    : "(null)",
            region->major(), region->minor(), region->identifier().value_or("(null)").c_str()));
    }
    platform::TimerPtr stopped;
    {
        std::lock_guard lock(mutex_);
        std::erase(regions_, region);
        // Ranging stops only when no region remains.
        if (regions_.empty()) stopped = stopLocked();
    }
    // The timer is cancelled after mutex_ is released, the lock that tick also takes.
    if (stopped) stopped->cancel();
}

void VeskVirtualBeaconManager::start() {
    std::lock_guard lock(mutex_);
    // Calling start while started replaces the running timer with a new one.
    startLocked();
}

void VeskVirtualBeaconManager::stop() {
    platform::TimerPtr stopped;
    {
        std::lock_guard lock(mutex_);
        stopped = stopLocked();
    }
    if (stopped) stopped->cancel();
}

bool VeskVirtualBeaconManager::isAlreadyStarted() const {
    std::lock_guard lock(mutex_);
    return started_;
}

void VeskVirtualBeaconManager::startLocked() {
    // The old timer is cancelled first so that only one timer ticks.
    if (timer_) timer_->cancel();
    started_ = true;
    // The queue is made once and kept across stop and start.
    if (!queue_) queue_ = runtime_.makeQueue("com.vesk.sdk.StartFiltering");
    std::weak_ptr<VeskVirtualBeaconManager> weak = weak_from_this();
    // The callback captures a weak pointer so the timer never keeps the manager alive.
    timer_ = runtime_.makeRepeatingTimer(queue_, kTickInterval, 1.0, true, [weak] {
        if (auto self = weak.lock()) self->tick();
    });
}

platform::TimerPtr VeskVirtualBeaconManager::stopLocked() {
    started_ = false;
    // What came in for this run is not handed to the next one as heard in its first second.
    pending_.clear();
    // Moving the timer out leaves timer_ null, so the destructor and a later startLocked find
    // nothing to cancel; the caller cancels the returned one.
    return std::move(timer_);
}

// ---- bus events ----

void VeskVirtualBeaconManager::managerDidReceiveVirtualBeaconInformation(
    services::VeskCommonDelegateManager&, const json& reply) {
    // Only an array reply is read, with each element taken as one definition.
    if (!reply.is_array()) return;
    for (const json& definition : reply) {
        auto id = vbIdOf(definition, "id");
        // A definition without a text or numeric "id" is skipped, and the rest of the reply is
        // still read.
        if (!id) {
            if (log::enabled(log::Level::Verbose))
                vbVerbose(log::format("Virtual beacon response %s doesn't have an ID. Discarding",
                                      services::boundedJsonText(definition).c_str()));
            continue;
        }
        // The whole element goes to the cache, which may reduce it; the log below reads it back
        // through five separate cache lookups, so it shows the kept form.
        setVirtualBeaconForID(definition, *id);
        if (log::enabled(log::Level::Verbose)) {
            vbVerbose(log::format(
                "Adding %s with %s, %d, %d, %d",
                platform::boundedText(getVirtualBeaconNameForVirtualBeaconID(*id)).c_str(),
                platform::boundedText(getVirtualBeaconUUIDForVirtualBeaconID(*id)).c_str(),
                getVirtualBeaconMajorForVirtualBeaconID(*id),
                getVirtualBeaconMinorForVirtualBeaconID(*id),
                getVirtualBeaconPowerForVirtualBeaconID(*id)));
        }
    }
}

void VeskVirtualBeaconManager::managerDidReceiveClientMsg(services::VeskCommonDelegateManager&,
                                                          const platform::ReceivedJson& message) {
    // The document the cloud session read for every reader of the message: nothing is parsed or
    // copied here.
    const json& parsed = message.document();
    // A message that is not an object, or has no "message" member, is ignored.
    if (!parsed.is_object()) return;
    const auto found = parsed.find("message");
    if (found == parsed.end()) return;
    const json& notification = *found;
    if (log::enabled(log::Level::Verbose))
        vbVerbose(log::format("Received vb notification %s",
                              services::boundedJsonText(notification).c_str()));
    // The RSSI lookup only decides the sort flag; setBeaconArray drops the beacon if its
    // definition gave no UUID.
    setBeaconArray(getBeacon(notification),
                   getRSSIValueForVirtualBeaconNotification(notification).has_value());
}

void VeskVirtualBeaconManager::managerDidReceiveLocationResponseWithHandleAndDate(
    const json* response, std::int32_t, services::VeskDate date) {
    // A null pointer and a JSON null are both taken as a missing response.
    if (!response || response->is_null()) {
        log::write(log::Level::Warn, kVbTag,
                   log::format("Location response received at %.3f is nil", date));
        return;
    }
    if (log::enabled(log::Level::Verbose))
        vbVerbose(log::format("Received location response %s at %.3f",
                              services::boundedJsonText(*response).c_str(), date));
    // A missing or non-numeric "Ple" stores 0, which is not kNoPathLossExponent, so
    // getPathlossForDistance then gives 55 dB at any finite distance.
    std::int32_t ple = response->is_object() && response->contains("Ple")
                           ? vbInt32Of((*response)["Ple"]).value_or(0)
                           : 0;
    setPLEValue(ple);
    if (log::enabled(log::Level::Verbose)) vbVerbose(log::format("LE Results: PLE = %d", ple));
}

// ---- the cache ----

std::optional<json> VeskVirtualBeaconManager::getVirtualBeaconForID(const std::string& id) const {
    std::optional<json> found;
    {
        std::lock_guard lock(mutex_);
        // The definition is copied out under the lock, so no caller holds a pointer into the
        // cache, which store may replace or evict.
        if (const json* definition = cache_.find(id)) found = *definition;
    }
    if (log::enabled(log::Level::Verbose))
        vbVerbose(log::format(found ? "Virtual beacon %s found in the cache"
                                    : "Virtual beacon ID %s was not found in the cache",
                              platform::boundedText(id).c_str()));
    return found;
}

void VeskVirtualBeaconManager::setVirtualBeaconForID(const json& definition,
                                                     const std::string& id) {
    std::lock_guard lock(mutex_);
    cache_.store(id, definition);
}

namespace {

std::int32_t vbIntField(const std::optional<json>& definition, const char* key,
                        std::int32_t fallback) {
    // No definition, a non-object or an absent key gives the fallback; a present non-numeric value
    // also does, through vbInt32Of.
    if (!definition || !definition->is_object() || !definition->contains(key)) return fallback;
    return vbInt32Of((*definition)[key]).value_or(fallback);
}

std::string vbTextField(const std::optional<json>& definition, const char* key) {
    if (!definition || !definition->is_object()) return {};
    auto it = definition->find(key);
    // A missing or non-string value reads as empty text.
    return it != definition->end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::int32_t VeskVirtualBeaconManager::getVirtualBeaconMajorForVirtualBeaconID(
    const std::string& id) const {
    // Falls back to -1 when the id is unknown or its "major" is unreadable; each getter makes its
    // own cache lookup and copy.
    return vbIntField(getVirtualBeaconForID(id), "major", -1);
}

std::int32_t VeskVirtualBeaconManager::getVirtualBeaconMinorForVirtualBeaconID(
    const std::string& id) const {
    // Falls back to -1 like the major.
    return vbIntField(getVirtualBeaconForID(id), "minor", -1);
}

std::string VeskVirtualBeaconManager::getVirtualBeaconUUIDForVirtualBeaconID(
    const std::string& id) const {
    return vbTextField(getVirtualBeaconForID(id), "uuid");
}

std::int32_t VeskVirtualBeaconManager::getVirtualBeaconPowerForVirtualBeaconID(
    const std::string& id) const {
    // Falls back to -100 when the id is unknown or its "power" is unreadable.
    return vbIntField(getVirtualBeaconForID(id), "power", -100);
}

std::string VeskVirtualBeaconManager::getVirtualBeaconNameForVirtualBeaconID(
    const std::string& id) const {
    return vbTextField(getVirtualBeaconForID(id), "name");
}

// ---- notifications ----

std::optional<double> VeskVirtualBeaconManager::getRSSIValueForVirtualBeaconNotification(
    const json& notification) {
    if (!notification.is_object()) return std::nullopt;
    // Keys are tried in this order: {"rssi": "x", "Rssi": -60} gives no value, because "rssi" is
    // found before "Rssi" and is not a number.
    for (const char* key : {"RSSI", "rssi", "Rssi"}) {
        auto it = notification.find(key);
        if (it == notification.end()) continue;
        if (it->is_number()) return it->get<double>();
        return std::nullopt;  // the first key present decides
    }
    return std::nullopt;
}

double VeskVirtualBeaconManager::getDistanceValueForVirtualBeaconNotifcation(
    const json& notification) {
    // -1.0 is returned when there is no numeric "distance".
    if (!notification.is_object()) return -1.0;
    auto it = notification.find("distance");
    return it != notification.end() && it->is_number() ? it->get<double>() : -1.0;
}

std::int64_t VeskVirtualBeaconManager::getProximityForString(const json& proximity) {
    // Any value other than these three exact, case-sensitive texts maps to 0.
    if (!proximity.is_string()) return 0;
    const auto& text = proximity.get_ref<const std::string&>();
    if (text == "immediate") return 1;
    if (text == "near") return 2;
    if (text == "far") return 3;
    return 0;
}

VSKBeacon VeskVirtualBeaconManager::getBeacon(const json& notification) const {
    VSKBeacon beacon;
    auto id = vbIdOf(notification, "vbID");
    std::optional<json> definition;
    // A missing or unknown vbID leaves the definition empty, so major and minor become -1 and no
    // UUID is set.
    if (id) definition = getVirtualBeaconForID(*id);
    if (definition) beacon.setProximityUUID(vbParseUuid(vbTextField(definition, "uuid")));
    beacon.setMajor(vbIntField(definition, "major", -1));
    beacon.setMinor(vbIntField(definition, "minor", -1));
    beacon.setDistance(getDistanceValueForVirtualBeaconNotifcation(notification));
    // Without an RSSI the beacon gets 1; managerDidReceiveClientMsg passes a separate flag, and
    // that flag is what sorts it last in tick.
    double rssi = getRSSIValueForVirtualBeaconNotification(notification).value_or(1.0);
    // The round trip through vbInt32Of truncates and clamps: -67.8 becomes -67.
    beacon.setRssi(vbInt32Of(json(rssi)).value_or(1));
    beacon.setAccuracy(0.0);
    beacon.setProximity(notification.is_object() && notification.contains("proximity")
                            ? getProximityForString(notification["proximity"])
                            : 0);
    if (log::enabled(log::Level::Verbose))
        vbVerbose(log::format("Created a beacon %s", beacon.description().c_str()));
    return beacon;
}

// ---- the pending list and the regions ----

std::vector<VSKBeacon> VeskVirtualBeaconManager::getBeaconArray() const {
    std::lock_guard lock(mutex_);
    std::vector<VSKBeacon> beacons;
    // Copies out only the beacons, without their hasRssi flags.
    for (const auto& entry : pending_) beacons.push_back(entry.beacon);
    return beacons;
}

void VeskVirtualBeaconManager::setBeaconArray(const VSKBeacon& beacon, bool hasRssi) {
    // The UUID check runs before locking; a beacon without one could match no region, since
    // doesBeaconBelongTo needs both UUIDs.
    if (!beacon.proximityUUID()) return;
    std::lock_guard lock(mutex_);
    if (regions_.empty()) return;
    // Dropping the oldest holds the list at kMaxPendingBeacons; erasing a vector's front shifts
    // the rest, so a full list pays a linear move for each append.
    if (pending_.size() >= kMaxPendingBeacons) pending_.erase(pending_.begin());
    pending_.push_back({beacon, hasRssi});
}

void VeskVirtualBeaconManager::deleteElementsInBeaconArray() {
    std::lock_guard lock(mutex_);
    pending_.clear();
}

std::vector<std::shared_ptr<const VSKBeaconRegion>> VeskVirtualBeaconManager::getBeaconRegionArray()
    const {
    std::lock_guard lock(mutex_);
    return regions_;
}

void VeskVirtualBeaconManager::addBeaconRegion(std::shared_ptr<const VSKBeaconRegion> region) {
    if (!region) return;
    std::lock_guard lock(mutex_);
    // Unlike startRangingBeaconsInRegion, this neither logs nor starts the timer.
    regions_.push_back(std::move(region));
}

void VeskVirtualBeaconManager::removeBeaconRegion(
    const std::shared_ptr<const VSKBeaconRegion>& region) {
    std::lock_guard lock(mutex_);
    // Removing the last region here does not stop the timer.
    std::erase(regions_, region);
}

// ---- filtering ----

bool VeskVirtualBeaconManager::doesBeaconBelongTo(const VSKBeacon& beacon,
                                                  const VSKBeaconRegion& region) {
    // A beacon or region without a UUID never matches.
    bool sameUuid = beacon.proximityUUID() && region.proximityUUID() &&
                    *beacon.proximityUUID() == *region.proximityUUID();
    if (log::enabled(log::Level::Verbose))
        vbVerbose(log::format("UUID of %s %s the region's", beacon.description().c_str(),
                              sameUuid ? "matches" : "does not match"));
    if (!sameUuid) return false;
    // A region major of kAny takes any major; otherwise the values must be equal, so a region
    // major of 5 takes only beacons with major 5.
    bool major = region.major() == VSKBeaconRegion::kAny || region.major() == beacon.major();
    if (log::enabled(log::Level::Verbose))
        vbVerbose(log::format("Major %d %s the region's %d", beacon.major(),
                              major ? "matches" : "does not match", region.major()));
    if (!major) return false;
    bool minor = region.minor() == VSKBeaconRegion::kAny || region.minor() == beacon.minor();
    if (log::enabled(log::Level::Verbose))
        vbVerbose(log::format("Minor %d %s the region's %d", beacon.minor(),
                              minor ? "matches" : "does not match", region.minor()));
    return minor;
}

std::vector<VeskVirtualBeaconManager::Pending> VeskVirtualBeaconManager::filter(
    const std::vector<Pending>& pending, const VSKBeaconRegion& region) const {
    std::vector<Pending> result;
    // A region needs both a UUID and an identifier; otherwise it gets no beacons and one warning.
    if (!region.proximityUUID() || !region.identifier()) {
        log::write(log::Level::Warn, kVbTag,
                   log::format("Beacon region %s is invalid", vbRegionText(region).c_str()));
        return result;
    }
    if (log::enabled(log::Level::Verbose))
        vbVerbose(log::format("Beacon region %s is valid", vbRegionText(region).c_str()));
    for (const auto& entry : pending) {
        if (doesBeaconBelongTo(entry.beacon, region)) {
            result.push_back(entry);
        } else if (log::enabled(log::Level::Verbose)) {
            vbVerbose(log::format("Dropping %s", entry.beacon.description().c_str()));
        }
    }
    return result;
}

std::vector<VSKBeacon> VeskVirtualBeaconManager::getFilteredVirtualBeaconListForBeaconRegion(
    const VSKBeaconRegion& region) const {
    std::vector<Pending> pending;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock so that filtering and its logging run unlocked.
        pending = pending_;
    }
    std::vector<VSKBeacon> result;
    for (auto& entry : filter(pending, region)) result.push_back(entry.beacon);
    return result;
}

std::vector<std::pair<VSKBeaconRegion, std::vector<VSKBeacon>>>
VeskVirtualBeaconManager::getFilteredVirtualBeaconList() const {
    std::vector<Pending> pending;
    std::vector<std::shared_ptr<const VSKBeaconRegion>> regions;
    {
        std::lock_guard lock(mutex_);
        pending = pending_;
        regions = regions_;
    }
    std::vector<std::pair<VSKBeaconRegion, std::vector<VSKBeacon>>> result;
    // A region registered twice gives two pairs, one for each copy.
    for (const auto& region : regions) {
        std::vector<VSKBeacon> list;
        for (auto& entry : filter(pending, *region)) list.push_back(entry.beacon);
        result.emplace_back(*region, std::move(list));
    }
    return result;
}

// ---- path loss ----

void VeskVirtualBeaconManager::setPLEValue(std::int32_t exponent) {
    std::lock_guard lock(mutex_);
    pathLossExponent_ = exponent;
}

std::int32_t VeskVirtualBeaconManager::getPathlossForDistance(double distance) const {
    std::int32_t exponent;
    {
        std::lock_guard lock(mutex_);
        exponent = pathLossExponent_;
    }
    // No exponent has been received yet.
    if (exponent == kNoPathLossExponent) return 200;
    // A distance of 0 (or less, or not a number) would take the logarithm to -infinity.
    if (!(distance >= kMinimumDistance)) distance = kMinimumDistance;
    // With exponent -20 at 10 m this is 20 × 1 + 55 = 75 dB; at 0.05 m the floor of 0.1 gives 20 ×
    // -1 + 55 = 35.
    double loss = std::abs(static_cast<double>(exponent)) * std::log10(distance) + 55.0;
    // With exponent 0 and an infinite distance the product is 0 × ∞ = NaN, which vbInt32Of
    // rejects, so the result is 200; other infinities clamp to the int32 range.
    return vbInt32Of(json(loss)).value_or(200);
}

// ---- the tick ----

void VeskVirtualBeaconManager::tick() {
    std::vector<Pending> pending;
    std::vector<std::shared_ptr<const VSKBeaconRegion>> regions;
    {
        std::lock_guard lock(mutex_);
        // The swap takes every pending beacon and leaves pending_ empty, so each beacon is posted
        // in at most one tick and new notifications gather for the next.
        pending.swap(pending_);
        regions = regions_;
    }
    for (const auto& registered : regions) {
        VSKBeaconRegion region = *registered;  // a copy goes out with the list
        std::vector<Pending> members = filter(pending, region);
        std::vector<VSKBeacon> list;
        for (const auto& entry : members) list.push_back(entry.beacon);
        if (!members.empty()) {
            if (log::enabled(log::Level::Verbose))
                vbVerbose(log::format("unsorted array is %s", vbBeaconsText(list).c_str()));
            // Strongest first; a beacon reported without RSSI goes after every one with it.
            std::stable_sort(members.begin(), members.end(),
                             [](const Pending& a, const Pending& b) {
                                 // When the flags differ, the beacon with an RSSI goes first;
                                 // otherwise -50 sorts before -70, and stable_sort keeps arrival
                                 // order among equal values.
                                 if (a.hasRssi != b.hasRssi) return a.hasRssi;
                                 return a.beacon.rssi() > b.beacon.rssi();
                             });
            list.clear();
            for (const auto& entry : members) list.push_back(entry.beacon);
            if (log::enabled(log::Level::Verbose))
                vbVerbose(log::format("sorted array is %s", vbBeaconsText(list).c_str()));
        } else if (log::enabled(log::Level::Verbose)) {
            vbVerbose("beacon array is nil");
        }
        // Every registered region is posted each tick, with an empty list when nothing matched.
        if (bus_) bus_->setRangeBeaconsInRegion(list, region);
    }
}

}  // namespace vesk::sensing
