// The sighting half of the scanner: appending, the once-a-second split and drain, beam records.
#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <unordered_map>

#include "platform/bluetooth/advertisement_builders.h"
#include "platform/text/ascii.h"
#include "platform/text/hex.h"
#include "sdk/sensing/beacon_manager.h"
#include "sdk/sensing/beacon_manager_internal.h"
#include "sdk/sensing/sensing_log.h"

namespace vesk::sensing {
namespace {

using detail::kTag;
using detail::leadingInt;
using detail::majorMinorKey;

// Copies the parsed bytes into a services::Uuid; text the parser rejects gives nullopt, which the
// split then stores on the beacon as it is.
std::optional<services::Uuid> parseProximityUUID(const std::string& text) {
    auto bytes = platform::bluetooth::packets::parseUuid(text);
    if (!bytes) return std::nullopt;
    services::Uuid uuid{};
    std::copy(bytes->begin(), bytes->end(), uuid.begin());
    return uuid;
}

// Sums in 64 bits so that many large negative readings cannot overflow before the division. An
// empty list gives -10000, which sorts below any real reading.
double averageRSSI(const std::vector<std::int32_t>& rssis) {
    if (rssis.empty()) return -10000.0;
    std::int64_t sum = std::accumulate(rssis.begin(), rssis.end(), std::int64_t{0});
    return static_cast<double>(sum) / static_cast<double>(rssis.size());
}

}  // namespace

void VeskBeaconManager::addToAllBeaconsListWithBeaconMajorRSSIUuidTypeAndFrame(
    std::int32_t minor, std::int32_t major, std::int32_t rssi,
    const std::optional<std::string>& uuid, const std::string& type, const std::string& frame) {
    // Drops readings of 0 dBm or more, negative majors or minors, and sightings with no UUID,
    // before any text is built.
    if (rssi >= 0 || major < 0 || minor < 0 || !uuid) return;
    if (log::enabled(log::Level::Debug)) {
        log::write(log::Level::Debug, kTag,
                   log::format("Found Beacon: %s, %d %d, %d", uuid->c_str(), major, minor, rssi));
    }
    // The UUID is lowered here so that the split, the qBLE lookup and the collation all compare
    // one case; major and minor become decimal text and are read back with leadingInt.
    BeaconSighting sighting{platform::asciiLowered(*uuid), rssi, std::to_string(major),
                            std::to_string(minor),         type, frame};
    std::lock_guard lock(lock_);
    // The raw list keeps the newest sightings: a full list drops its oldest one.
    allBeaconInformation_.push_back(std::move(sighting));
}

// Each call is one drain: it splits the raw list, takes the accepted sightings and empties the raw
// list in a single locked step, so a sighting appended meanwhile lands in the next drain.
std::vector<BeamRecord> VeskBeaconManager::getBeaconInformation() {
    Split split;
    std::vector<BeaconSighting> taken;
    std::string region;
    {
        std::lock_guard lock(lock_);
        split = segregateBeaconsIntoKnownAndUnrecognizedBucketsLocked();
        // The swap leaves beaconInformation_ empty for the next split, which appends to it.
        taken.swap(beaconInformation_);
        allBeaconInformation_.clear();
        region = regionName_;
    }
    // The delegate is told after the lock is released, so that it may call back into the scanner
    // or take locks of its own.
    if (!split.beacons.empty()) {
        auto target = delegate();
        if (target && target->implements(VeskBeaconManagerDelegateOp::DidUpdateBeaconInRegionAt)) {
            services::VSKBeaconRegion beaconRegion;
            // The region takes the first accepted beacon's UUID, with any major and any minor, and
            // is named after the scanner's region name copied under the lock.
            beaconRegion.setProximityUUID(split.beacons.front().proximityUUID());
            beaconRegion.setMajor(services::VSKBeaconRegion::kAny);
            beaconRegion.setMinor(services::VSKBeaconRegion::kAny);
            beaconRegion.setIdentifier(region);
            target->managerDidUpdateBeaconInRegionAt(*this, split.beacons, beaconRegion,
                                                     split.date);
        }
    }
    return sortedListOfBeams(getBeaconInformationCollated(taken));
}

std::string VeskBeaconManager::getBeaconTypesInformation() {
    std::lock_guard lock(lock_);
    // Moving leaves the member in an unspecified state, so it is cleared to make the next split
    // start from an empty list.
    std::string types = std::move(beaconTypes_);
    beaconTypes_.clear();
    return types;
}

VeskBeaconManager::Split
VeskBeaconManager::segregateBeaconsIntoKnownAndUnrecognizedBucketsLocked() {
    Split split;
    // The date is read before the test lab adds its sightings, so it marks when the drain began.
    split.date = runtime_.clock().now();
    testLabMethodLocked();
    split.beacons.reserve(allBeaconInformation_.size());
    beaconInformation_.reserve(allBeaconInformation_.size());

    // With data collection on and accuracy testing off, every sighting in range is accepted;
    // otherwise it must be listed in the qBLE index.
    bool acceptAll = isDataCollectionOn_ && !isAccuracyTestingOn_;
    // Sightings of one second mostly share a handful of UUIDs: parse each text once.
    std::string lastUuidText;
    std::optional<services::Uuid> lastUuid;
    for (BeaconSighting& sighting : allBeaconInformation_) {
        std::int32_t major = leadingInt(sighting.major);
        std::int32_t minor = leadingInt(sighting.minor);
        // Only RSSI from -105 to -1 dBm goes on: -106 is rejected here, -105 is kept.
        if (sighting.rssi < -105 || sighting.rssi >= 0) {
            if (log::enabled(log::Level::Debug)) {
                log::write(log::Level::Debug, kTag,
                           log::format("Rejected proximity UUID %s, Major %u, Minor %u, RSSI %d on "
                                       "account of low RSSI "
                                       "value",
                                       sighting.uuid.c_str(), static_cast<unsigned>(major),
                                       static_cast<unsigned>(minor), sighting.rssi));
            }
            continue;
        }
        bool accepted = acceptAll ||
                        (!qBleList_.empty() && checkForUUIDMajorNumberMinorNumberLocked(
                                                   sighting.uuid, static_cast<std::uint32_t>(major),
                                                   static_cast<std::uint32_t>(minor)));
        if (accepted) {
            // Types build up as text such as "Eddystone;Altbeacon;". A type is appended only when
            // its text does not already occur in the string.
            if (beaconTypes_.find(sighting.type) == std::string::npos) {
                beaconTypes_ += sighting.type;
                beaconTypes_ += ';';
            }
            // The cache holds the previous accepted sighting's text, so a run of sightings with
            // one UUID is parsed only once.
            if (sighting.uuid != lastUuidText) {
                lastUuidText = sighting.uuid;
                lastUuid = parseProximityUUID(sighting.uuid);
            }
            services::VSKBeacon beacon;
            beacon.setProximityUUID(lastUuid);
            beacon.setRssi(sighting.rssi);
            beacon.setMajor(major);
            beacon.setMinor(minor);
            split.beacons.push_back(std::move(beacon));
            if (log::enabled(log::Level::Verbose)) {
                log::write(log::Level::Verbose, kTag,
                           log::format("Accepted proximity UUID %s, Major %u, Minor %u",
                                       sighting.uuid.c_str(), static_cast<unsigned>(major),
                                       static_cast<unsigned>(minor)));
            }
            // The drain empties the raw list right after the split, so the sighting can move.
            beaconInformation_.push_back(std::move(sighting));
        } else {
            // For example, "UUID" plus the UUID, then ",Major5,Minor7". The set rejects a key it
            // already holds, so the list keeps each unrecognized beacon once, in the order first
            // seen.
            std::string key = "UUID" + sighting.uuid + ",Major" + std::to_string(major) + ",Minor" +
                              std::to_string(minor);
            if (unrecognizedBeaconSet_.insert(key).second) {
                unrecognizedBeaconList_.push_back(std::move(key));
                if (log::enabled(log::Level::Debug)) {
                    log::write(log::Level::Debug, kTag,
                               log::format("Unrecognized Beacon: %s, %d, %d, %d",
                                           sighting.uuid.c_str(), major, minor, sighting.rssi));
                }
            }
        }
    }
    return split;
}

void VeskBeaconManager::testLabMethodLocked() {
    if (!testLab_ || testLab_->empty()) return;
    // Draws inclusive integers from the scanner's own generator, which is why this runs under the
    // lock.
    auto draw = [this](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random_);
    };
    for (const auto& [uuid, majors] : *testLab_) {
        std::string lowerUuid = platform::asciiLowered(uuid);
        for (const auto& [major, minors] : majors) {
            // Each major gets a base from -40 down to -79 dBm, and each sighting goes a further 0
            // to 8 below it, so every value stays within the split's accepted range.
            int base = -40 - draw(0, 39);
            for (std::int32_t minor : minors) {
                int made = 0;
                int wanted = 0;
                // At least one sighting per minor. The loop goes on while the count is below a
                // fresh draw from 1 to 7: made 1, draw 4, go on; made 2, draw 1, stop.
                do {
                    addToAllBeaconsListWithBeaconMajorRSSIUuidTypeAndFrame(
                        minor, major, base - draw(0, 8), lowerUuid, "TestLabBeacon", "TestBeacon");
                    ++made;
                    wanted = draw(1, 7);
                } while (made < wanted);
            }
        }
    }
}

bool VeskBeaconManager::checkForUUIDMajorNumberMinorNumberLocked(const std::string& uuid,
                                                                 std::uint32_t major,
                                                                 std::uint32_t minor) const {
    // The index maps a lower-case UUID to its set of major-minor keys. Major 3 and minor 9 give
    // key 0x0000000300000009.
    const auto listed = qBleIndex_.find(uuid);
    return listed != qBleIndex_.end() && listed->second.count(majorMinorKey(major, minor)) > 0;
}

std::vector<BeamRecord> VeskBeaconManager::getBeaconInformationCollated(
    const std::vector<BeaconSighting>& sightings) {
    // One record per beacon, ordered by each beacon's latest sighting, oldest first.
    std::vector<BeamRecord> records;
    std::vector<std::size_t> lastSeen;
    std::unordered_map<std::string, std::size_t> index;
    std::string key;
    // Sightings group by UUID, major and minor text, with newline separators. The first sighting
    // of a group fixes the frame and the tx power, and later ones only add their RSSI.
    for (std::size_t i = 0; i < sightings.size(); ++i) {
        const BeaconSighting& sighting = sightings[i];
        key.assign(sighting.uuid)
            .append(1, '\n')
            .append(sighting.major)
            .append(1, '\n')
            .append(sighting.minor);
        auto [found, added] = index.try_emplace(key, records.size());
        if (added) {
            BeamRecord record;
            record.uuid = sighting.uuid;
            record.major = sighting.major;
            record.minor = sighting.minor;
            record.frame = sighting.frame;
            record.txPower = getPowerLevelForBeaconWithUUIDMajorMinor(sighting.uuid, sighting.major,
                                                                      sighting.minor);
            record.rssis.push_back(sighting.rssi);
            records.push_back(std::move(record));
            lastSeen.push_back(i);
        } else {
            records[found->second].rssis.push_back(sighting.rssi);
            // Each index i goes to exactly one record, so the last-seen values are distinct and
            // the unstable sort still gives one fixed order. For sightings A, B, A, B is last seen
            // at 1 and A at 2, so B comes first.
            lastSeen[found->second] = i;
        }
    }
    std::vector<std::size_t> order(records.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return lastSeen[a] < lastSeen[b]; });
    std::vector<BeamRecord> collated;
    collated.reserve(records.size());
    for (std::size_t at : order) collated.push_back(std::move(records[at]));

    // The collated list is published as JSON only when a common delegate instance exists; the
    // result is returned either way.
    if (auto bus = veskCommonDelegateManagerInstance()) bus->setRecognizedBeacons(toJson(collated));
    return collated;
}

std::vector<BeamRecord> VeskBeaconManager::sortedListOfBeams(std::vector<BeamRecord> records) {
    std::vector<std::pair<double, std::size_t>> means;
    means.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        means.emplace_back(averageRSSI(records[i].rssis), i);
    // Strongest first; records of equal mean keep their collated order.
    std::stable_sort(means.begin(), means.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<BeamRecord> sorted;
    sorted.reserve(records.size());
    for (const auto& [mean, at] : means) sorted.push_back(std::move(records[at]));
    return sorted;
}

std::vector<BeaconSighting> VeskBeaconManager::allBeaconInformation() const {
    std::lock_guard lock(lock_);
    // Builds a vector copy under the lock, so the caller gets a snapshot that later appends do not
    // change.
    return {allBeaconInformation_.begin(), allBeaconInformation_.end()};
}

std::vector<BeaconSighting> VeskBeaconManager::beaconInformation() const {
    std::lock_guard lock(lock_);
    return beaconInformation_;
}

std::vector<std::string> VeskBeaconManager::unrecognizedBeaconList() const {
    std::lock_guard lock(lock_);
    return unrecognizedBeaconList_;
}

}  // namespace vesk::sensing
