/*
 * Reads a site file's JSON into simulated transmitters. floorsFromSite turns each map record into
 * a SiteFloor with a level, altitude and the ppm scale that record coordinates are divided by.
 * transmittersFromSite then builds one SimBeacon per device record through transmitterOf, applying
 * per-id overrides from the optional "simulation" object. Each step stops at the first problem and
 * returns it with a location path, so a file with any error yields no transmitters at all.
 * loadSiteTransmitters chains readJsonFile and transmittersFromSite.
 */
#include "platform/sim/site_transmitters.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/sim/json_fields.h"
#include "platform/text/hex.h"
#include "platform/text/outside_json.h"

namespace vesk::platform::sim {

namespace packets = bluetooth::packets;
using nlohmann::json;

namespace {

// Metres per level for a default altitude: level 2 gives 7.0 m.
constexpr double kDefaultFloorHeight = 3.5;
// Received power at 1 m below the transmit power, dB.
constexpr double kOneMetreLoss = 59.0;
// Power 0 therefore gives -59 dBm at 1 m.
constexpr std::int64_t kMax16 = 65535;

std::optional<packets::Mac> parseMac(const std::string& text) {
    // "aa-bb-cc-dd-ee-ff" (or with ':'), either letter case.
    if (text.size() != 17) return std::nullopt;
    packets::Mac mac{};
    // Each byte takes three characters, two digits and a separator, except the last byte, which
    // has no separator. The separators may mix '-' and ':'.
    for (std::size_t i = 0; i < mac.size(); ++i) {
        int high = hexDigitValue(text[3 * i]);
        int low = hexDigitValue(text[3 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        if (i + 1 < mac.size() && text[3 * i + 2] != '-' && text[3 * i + 2] != ':')
            return std::nullopt;
        mac[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return mac;
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> parseHexBytes(const std::string& text) {
    // The length check comes first, and the byte count is checked again after decoding.
    if (text.size() != 2 * N) return std::nullopt;
    auto bytes = packets::fromHex(text);
    if (!bytes || bytes->size() != N) return std::nullopt;
    std::array<std::uint8_t, N> out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

// Seconds between two packets when the file gives none.
double defaultInterval(const std::string& type) {
    if (type == "ap") return 0.1;
    if (type == "eddystone-url") return 0.5;
    if (type == "ibeacon") return 0.3;
    return 0.2;
}

std::vector<std::uint16_t> to16(const std::vector<std::int64_t>& values) {
    std::vector<std::uint16_t> out;
    // The cast does no range check, because callers pass values that integers() has already
    // bounded to 0 to kMax16.
    for (auto v : values) out.push_back(static_cast<std::uint16_t>(v));
    return out;
}

// Why the frames of a transmitter of `type` cannot carry its reference power (the power at 1 m,
// from "power" or from "rssi_at_1m" when `overridden`); nothing when they can.
std::optional<std::string> referenceOutOfRange(const std::string& type, double rssiAt1m,
                                               bool overridden) {
    // Only ble, ap and the two Eddystone types are checked, so ibeacon always passes. For example,
    // an ap with "rssi_at_1m" 100 carries 141, which fails with a message giving 141 dBm. Power 20
    // on an ap carries -39 + 41 = 2, which fits.
    double carried = rssiAt1m;
    const char* frame = nullptr;
    if (type == "ble") {
        frame = "an AltBeacon frame";
    } else if (type == "ap" || type == "eddystone-uid" || type == "eddystone-url") {
        carried += kEddystoneRangingOffset;
        frame = "an Eddystone frame";
    }
    if (frame == nullptr || fitsReferenceByte(carried)) return std::nullopt;
    const std::string source = overridden ? "\"rssi_at_1m\"" : "\"power\"";
    char value[32];
    std::snprintf(value, sizeof value, "%g", carried);
    return source + " gives a reference power of " + value + " dBm, which " + frame +
           " cannot carry (-128 to 127 dBm)";
}

// Builds the transmitter of one device record; `floors` gives its map's level and scale.
Result<SimBeacon> transmitterOf(const json& record, const std::string& where,
                                const std::map<std::string, SiteFloor>& floors,
                                const json* overrides) {
    // The common fields are all read before one ok() check, so the first bad field is the one
    // reported.
    JsonFields f(record, where);
    std::string id = f.string("id");
    std::string type = f.string("type");
    std::string mapId = f.string("map_id");
    double x = f.number("x");
    double y = f.number("y");
    auto power = f.integer("power", -100, 20);
    if (!f.ok()) return f.error();
    auto floor = floors.find(mapId);
    // The map id is looked up across the maps of every site.
    if (floor == floors.end()) {
        f.fail("\"map_id\" names no map of the site file");
        return f.error();
    }
    // For example, power -4 gives -63 dBm at 1 m.
    double rssiAt1m = static_cast<double>(power) - kOneMetreLoss;
    double interval = defaultInterval(type);
    int tlmEvery = 0;
    if (overrides) {
        // The location path names the override by device id, for example
        // simulation.transmitters["aa-bb-cc-dd-ee-ff"].
        JsonFields o(*overrides, keyPath("simulation.transmitters", id));
        rssiAt1m = o.optionalNumber("rssi_at_1m").value_or(rssiAt1m);
        interval = o.optionalNumber("interval_s").value_or(interval);
        tlmEvery = static_cast<int>(o.optionalInteger("tlm_every", 0, 1000).value_or(0));
        // A zero or negative override is refused. Default intervals are all positive.
        if (o.ok() && interval <= 0.0) o.fail("\"interval_s\" must be above 0");
        if (!o.ok()) return o.error();
    }
    if (auto problem =
            referenceOutOfRange(type, rssiAt1m, overrides && overrides->contains("rssi_at_1m"))) {
        f.fail(*problem);
        return f.error();
    }
    // For example, x 350 on a map with ppm 35 puts the beacon 10 m along.
    double xm = x / floor->second.ppm;
    double ym = y / floor->second.ppm;

    SimBeacon beacon;
    if (type == "ap" || type == "ble") {
        auto uuidText = f.string("uuid");
        auto major = f.integer("major", 0, kMax16);
        // minors must be a non-empty list for both ap and ble. The first minor is used below
        // without a size check.
        auto minors = f.integers("minors", 0, kMax16);
        if (!f.ok()) return f.error();
        auto uuid = packets::parseUuid(uuidText);
        // The UUID failure is recorded without returning yet, so the ap branch can still test the
        // MAC. Because fail() keeps the first problem, the UUID message wins when both are wrong.
        if (!uuid) f.fail("\"uuid\" must be a UUID");
        if (type == "ap") {
            auto mac = parseMac(id);
            if (!mac) f.fail("the \"id\" of an access point must be its MAC, aa-bb-cc-dd-ee-ff");
            if (!f.ok()) return f.error();
            beacon = accessPointAt(id, *uuid, *mac, static_cast<std::uint16_t>(major), to16(minors),
                                   xm, ym, rssiAt1m);
        } else {
            if (!f.ok()) return f.error();
            // One AltBeacon frame per minor, sent in turn.
            beacon = altBeaconAt(id, *uuid, static_cast<std::uint16_t>(major),
                                 static_cast<std::uint16_t>(minors.front()), xm, ym, rssiAt1m);
            // Extra minors follow the first as further frames, in file order.
            for (std::size_t i = 1; i < minors.size(); ++i)
                beacon.frames.push_back(packets::altBeacon(*uuid, static_cast<std::uint16_t>(major),
                                                           static_cast<std::uint16_t>(minors[i]),
                                                           referenceByte(rssiAt1m)));
        }
    } else if (type == "ibeacon") {
        auto major = f.integer("ibeacon_major", 0, kMax16);
        auto minor = f.integer("ibeacon_minor", 0, kMax16);
        if (!f.ok()) return f.error();
        auto mac = parseMac(id);
        if (!mac) f.fail("the \"id\" of a third party iBeacon must be its MAC, aa-bb-cc-dd-ee-ff");
        // The power must be one that has a power code, which matches the list in the message.
        if (!packets::powerCodeFor(static_cast<int>(power)))
            f.fail("\"power\" of a third party iBeacon must be -30, -20, -16, -12, -8, -4, 0 or 4");
        if (!f.ok()) return f.error();
        beacon = scanResponderAt(id, "EST", *mac, static_cast<std::uint16_t>(major),
                                 static_cast<std::uint16_t>(minor), static_cast<int>(power), xm, ym,
                                 rssiAt1m);
    } else if (type == "eddystone-uid") {
        // A missing field fails through string() and is reported before the format checks, so the
        // error says "missing" rather than "must be 20 hexadecimal digits".
        auto ns = parseHexBytes<10>(f.string("eddystone_namespace"));
        auto instance = parseHexBytes<6>(f.string("eddystone_instance"));
        if (!f.ok()) return f.error();
        if (!ns) f.fail("\"eddystone_namespace\" must be 20 hexadecimal digits");
        if (!instance) f.fail("\"eddystone_instance\" must be 12 hexadecimal digits");
        if (!f.ok()) return f.error();
        beacon = eddystoneAt(id, *ns, *instance, xm, ym, rssiAt1m, tlmEvery);
    } else if (type == "eddystone-url") {
        auto url = f.string("eddystone_url");
        if (!f.ok()) return f.error();
        // A URL that eddystoneUrlPayload cannot encode is an error here.
        if (!packets::eddystoneUrlPayload(url))
            f.fail("\"eddystone_url\" cannot be sent in an Eddystone-URL frame");
        if (!f.ok()) return f.error();
        beacon = eddystoneUrlAt(id, url, xm, ym, rssiAt1m);
    } else {
        f.fail("\"type\" must be ap, ble, ibeacon, eddystone-uid or eddystone-url");
        return f.error();
    }
    // The interval is applied after the maker runs, replacing the SimBeacon default.
    beacon.floor = floor->second.level;
    beacon.interval = interval;
    return beacon;
}

}  // namespace

// "simulation.floors" is optional and is ignored when it is not an object. Sites are visited in
// key order, and each map's level defaults to its index within its own site's list. For example,
// the second map gets level 1 and altitude 3.5 m unless an override gives "level" (from -20 to
// 200) or "altitude_m".
Result<std::vector<SiteFloor>> floorsFromSite(const json& document) {
    if (!document.is_object()) return makeError("site file: the document must be an object");
    const json* simFloors = nullptr;
    if (auto sim = document.find("simulation"); sim != document.end() && sim->is_object()) {
        if (auto it = sim->find("floors"); it != sim->end() && it->is_object()) simFloors = &*it;
    }
    auto maps = document.find("site_maps");
    if (maps == document.end() || !maps->is_object())
        return makeError("site file: \"site_maps\" must be an object of site id to map list");
    std::vector<SiteFloor> floors;
    std::set<std::string> seen;
    for (const auto& [siteId, list] : maps->items()) {
        std::string where = keyPath("site_maps", siteId);
        if (!list.is_array()) return makeError(where + ": must be a list of map records");
        for (std::size_t i = 0; i < list.size(); ++i) {
            JsonFields f(list[i], indexPath(where, i));
            SiteFloor floor;
            floor.siteId = siteId;
            floor.mapId = f.string("id");
            floor.ppm = f.number("ppm");
            if (f.ok() && floor.ppm <= 0.0) f.fail("\"ppm\" must be above 0");
            // The seen set is shared across sites, so a map id must be unique in the whole file.
            if (f.ok() && !seen.insert(floor.mapId).second) f.fail("the map id is repeated");
            if (!f.ok()) return f.error();
            floor.level = static_cast<int>(i);
            if (simFloors && simFloors->contains(floor.mapId)) {
                JsonFields s((*simFloors)[floor.mapId], keyPath("simulation.floors", floor.mapId));
                floor.level = static_cast<int>(s.integer("level", -20, 200));
                floor.altitude =
                    s.optionalNumber("altitude_m").value_or(floor.level * kDefaultFloorHeight);
                if (!s.ok()) return s.error();
            } else {
                floor.altitude = floor.level * kDefaultFloorHeight;
            }
            floors.push_back(std::move(floor));
        }
    }
    return floors;
}

// Floors are read first, because every device record must name a known map id.
Result<std::vector<SimBeacon>> transmittersFromSite(const json& document) {
    auto floorList = floorsFromSite(document);
    if (!floorList) return floorList.error();
    std::map<std::string, SiteFloor> floors;
    for (auto& floor : *floorList) floors.emplace(floor.mapId, floor);

    // Overrides are keyed by device id and apply only to the record with that id.
    const json* overrides = nullptr;
    if (auto sim = document.find("simulation"); sim != document.end() && sim->is_object()) {
        if (auto it = sim->find("transmitters"); it != sim->end() && it->is_object())
            overrides = &*it;
    }
    auto devices = document.find("site_devices");
    if (devices == document.end() || !devices->is_object())
        return makeError("site file: \"site_devices\" must be an object of site id to device list");
    std::vector<SimBeacon> beacons;
    std::set<std::string> ids;
    for (const auto& [siteId, list] : devices->items()) {
        std::string where = keyPath("site_devices", siteId);
        if (!list.is_array()) return makeError(where + ": must be a list of device records");
        for (std::size_t i = 0; i < list.size(); ++i) {
            const json& record = list[i];
            const json* own = nullptr;
            // An override is looked up only when the record has a string id. Otherwise
            // transmitterOf reports the problem with the id.
            if (overrides && record.is_object() && record.contains("id") &&
                record["id"].is_string()) {
                auto it = overrides->find(record["id"].get<std::string>());
                if (it != overrides->end()) own = &*it;
            }
            auto beacon = transmitterOf(record, indexPath(where, i), floors, own);
            if (!beacon) return beacon.error();
            // Device ids must be unique across all sites. The error names the later record.
            if (!ids.insert(beacon->peripheral.identifier).second)
                return makeError(indexPath(where, i) + ": the device id is repeated");
            beacons.push_back(std::move(*beacon));
        }
    }
    return beacons;
}

Result<json> readJsonFile(const std::filesystem::path& file) {
    // The file is read in binary mode and passed whole to readOutsideJson, and a discarded result
    // is reported as the error.
    std::ifstream in(file, std::ios::binary);
    if (!in) return makeError(file.string() + ": cannot be opened");
    std::stringstream text;
    text << in.rdbuf();
    json document = readOutsideJson(text.str());
    if (document.is_discarded())
        return makeError(file.string() + ": not valid JSON, or nested too deeply");
    return document;
}

// Read errors and content errors are returned as they are.
Result<std::vector<SimBeacon>> loadSiteTransmitters(const std::filesystem::path& file) {
    auto document = readJsonFile(file);
    if (!document) return document.error();
    return transmittersFromSite(*document);
}

}  // namespace vesk::platform::sim
