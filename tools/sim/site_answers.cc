// The REST answers of a site file.
#include <cstdio>

#include "tools/sim/site_file.h"

namespace vesk::sim {

using nlohmann::json;

namespace {

// Returns the list stored for `id` under `section`, or nullptr when the section is missing, is not
// an object or has no entry for that id.
const json* listUnder(const json& document, const char* section, const std::string& id) {
    auto it = document.find(section);
    if (it == document.end() || !it->is_object()) return nullptr;
    auto list = it->find(id);
    return list == it->end() ? nullptr : &*list;
}

// The Eddystone UID (namespace, instance) that an access point or tag beams for one minor: the
// first 20 hex digits of its UUID, then major and minor each little-endian, then 0000.
std::pair<std::string, std::string> derivedUid(const PlacedDevice& device, int minor) {
    // Dashes are dropped and the first 20 hex digits become the namespace. parse stores the UUID
    // in lower case, so the result is lower case as well.
    std::string hex;
    for (char c : device.uuid)
        if (c != '-') hex += c;
    char instance[13];
    // Each value is written low byte first. Major 258 (0x0102) with minor 5 gives "020105000000":
    // 12 digits, and the 13-byte buffer leaves room for the NUL.
    std::snprintf(instance, sizeof instance, "%02x%02x%02x%02x0000", device.major & 0xFF,
                  (device.major >> 8) & 0xFF, minor & 0xFF, (minor >> 8) & 0xFF);
    return {hex.substr(0, 20), instance};
}

// True when `uids` maps the namespace to an array that holds `instance` as a string; entries that
// are not strings are skipped.
bool listed(const json& uids, const std::string& ns, const std::string& instance) {
    auto it = uids.find(ns);
    if (it == uids.end() || !it->is_array()) return false;
    for (const auto& value : *it)
        if (value.is_string() && value.get<std::string>() == instance) return true;
    return false;
}

}  // namespace

const json& SiteFile::sites() const { return document_["sites"]; }

const json& SiteFile::client() const { return document_["self"]; }

const json* SiteFile::devicesOfSite(const std::string& siteId) const {
    return listUnder(document_, "site_devices", siteId);
}

const json* SiteFile::zonesOfSite(const std::string& siteId) const {
    return listUnder(document_, "site_zones", siteId);
}

const json* SiteFile::virtualBeaconsOfMap(const std::string& mapId) const {
    return listUnder(document_, "map_vbeacons", mapId);
}

// Returns a copy of the site's map records in which image URLs under kImageBase are moved to
// imageBase, keeping the rest of the path. Other URLs stay as they are, and nullopt means the site
// has no list.
std::optional<json> SiteFile::mapsOfSite(const std::string& siteId,
                                         std::string_view imageBase) const {
    const json* list = listUnder(document_, "site_maps", siteId);
    if (!list) return std::nullopt;
    json maps = *list;
    for (auto& record : maps) {
        for (const char* key : {"url", "thumbnail_url"}) {
            auto it = record.find(key);
            if (it == record.end() || !it->is_string()) continue;
            std::string url = it->get<std::string>();
            if (url.starts_with(kImageBase))
                *it = std::string(imageBase) + url.substr(kImageBase.size());
        }
    }
    return maps;
}

// A site is kept when any UID derived from its access points or BLE tags appears in eddystoneUids.
// Failing that, it is kept when any of its eddystone-uid device records, lower-cased, appears
// there. Sites keep the document's order and each appears at most once.
json SiteFile::sitesForEddystone(const json& eddystoneUids) const {
    json result = json::array();
    if (!eddystoneUids.is_object()) return result;
    const json* devices = nullptr;
    for (const auto& site : sites()) {
        std::string siteId = site["id"].get<std::string>();
        bool found = false;
        for (const auto& device : devices_) {
            // Once a match is found, the remaining devices are skipped.
            if (found || device.siteId != siteId) continue;
            if (device.type == "ap" || device.type == "ble") {
                for (int minor : device.minors) {
                    auto [ns, instance] = derivedUid(device, minor);
                    found = found || listed(eddystoneUids, ns, instance);
                }
            }
        }
        // The device records are searched only when no derived UID matched.
        if (!found && (devices = devicesOfSite(siteId))) {
            for (const auto& record : *devices) {
                if (record.value("type", "") != "eddystone-uid") continue;
                std::string ns = record.value("eddystone_namespace", "");
                std::string instance = record.value("eddystone_instance", "");
                for (auto* text : {&ns, &instance})
                    for (auto& c : *text)
                        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                found = found || listed(eddystoneUids, ns, instance);
            }
        }
        if (found) result.push_back(site);
    }
    return result;
}

std::optional<std::filesystem::path> SiteFile::imageFile(std::string_view relative) const {
    std::string key(relative);
    // Keys are stored without a leading slash, so "/a.png" and "a.png" find the same file.
    if (key.starts_with("/")) key.erase(0, 1);
    auto it = images_.find(key);
    if (it == images_.end()) return std::nullopt;
    return it->second;
}

}  // namespace vesk::sim
