// The organisation's beacon lists built from the site device lists, and their merge rules.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "sdk/sensing/beacon_manager.h"
#include "sdk/services/bus_types.h"
#include "sdk/services/logging/log_caller.h"

namespace vesk::central {

// Major -> the list of minors (a JSON array) as the device list gave them: numbers or texts,
// duplicates possible.
using MajorMinors = std::map<std::int64_t, nlohmann::json>;
// The qBLE list: lower-case beacon UUID -> its majors and minors.
using QBLEList = std::map<std::string, MajorMinors>;
// The access-point MAC dictionary: device id -> lower-case beacon UUID.
using MacDictionary = std::map<std::string, std::string>;
// The third party beacon list: one entry per minor of every "ble" device, in the order first
// merged, each (UUID letter case aside, major, minor) once. It keeps an index of its entries, so
// that a merge tells in constant time whether an entry is listed already.
class ThirdPartyBeacons {
public:
    ThirdPartyBeacons() = default;
    ThirdPartyBeacons(std::initializer_list<sensing::ThirdPartyBeacon> beacons);

    // Appends `beacon` unless an equal one is listed; true when it was appended.
    bool add(sensing::ThirdPartyBeacon beacon);
    const std::vector<sensing::ThirdPartyBeacon>& list() const { return list_; }
    std::size_t size() const { return list_.size(); }
    bool empty() const { return list_.empty(); }

    bool operator==(const ThirdPartyBeacons& other) const { return list_ == other.list_; }

private:
    std::vector<sensing::ThirdPartyBeacon> list_;
    std::unordered_set<std::string> listed_;  // lower-case UUID, major and minor
};

// Merges every device record of `deviceList` (a JSON array; anything else merges nothing) into
// `qble` and `macs`, and adds the entries of its "ble" records to `thirdParty` unless an equal one
// (UUID letter case aside) is already there. Records that are not objects, or whose "uuid" is not a
// text or is empty, are skipped with a console warning.
//
// The result is that of merging the records one after the other, each record's {major: minors}
// entry joined to its UUID's majors by combineMajorMinorList1AndMajorMinorList2 (the record's
// entry first). The time is linear in the size of the device list and of the minor lists in hand
// under the majors it names.
void checkIfBeaconDetailsExists(const nlohmann::json& deviceList, MacDictionary& macs,
                                QBLEList& qble, ThirdPartyBeacons& thirdParty);

// The entry of one record that has both "major" and "minors": {major: minors} when "minors" is a
// list and the major is usable (a number, or a text that starts with an integer); empty otherwise.
// A "ble" record's minors that are numbers or decimal texts feed `thirdParty`.
MajorMinors extractMajorMinors(const nlohmann::json& record, ThirdPartyBeacons& thirdParty);

// The union of two major -> minors entries: `first`, with the minors of `second` that it does not
// list yet appended under majors they share, and its other majors added.
MajorMinors combineMajorMinorList1AndMajorMinorList2(const MajorMinors& first,
                                                     const MajorMinors& second);

// True for the 36-character form of a UUID: 8-4-4-4-12 hexadecimal digits, either case.
bool isUUID(std::string_view text);

// Each element that is a UUID unchanged; any other regrouped by makeUUIDFromString (with a warning
// entry naming it), or kept as it is when it has too few characters for a UUID.
std::vector<std::string> convertToUUID(const std::vector<std::string>& texts,
                                       const services::LogCaller& caller);

// The qBLE list as the scanner and the event bus take it: minors that are integers (numbers or
// decimal texts) of 32 bits; other minors, and majors beyond 32 bits, are left out.
services::VeskQBLEList scannerQBLEList(const QBLEList& qble);

// The qBLE list as JSON: {uuid: {"<major>": [minors]}}.
nlohmann::json qbleListJson(const QBLEList& qble);

// The list the app's beacon-list callback gets: one {uuid: {"<major>": [minors]}} per UUID.
nlohmann::json beaconListForApp(const QBLEList& qble);

// The UUIDs of the qBLE list, in its order.
std::vector<std::string> keysOf(const QBLEList& qble);

}  // namespace vesk::central
