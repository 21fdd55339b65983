// SiteFile: a site as the cloud knows it, read from a site file, with its floors, paths and
// beacons.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/sim/site_transmitters.h"

namespace vesk::sim {

using platform::Result;

// A position on a map, metres from the image's top-left corner (x right, y down).
struct Point {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const Point&) const = default;
};

// A map's walkable paths: named nodes and undirected edges between them.
struct PathGraph {
    std::map<std::string, Point> nodes;
    std::vector<std::pair<std::string, std::string>> edges;  // each edge once

    std::vector<std::string> neighbours(const std::string& node) const;
};

// One floor map of a site: where it hangs in the building and its path graph.
struct Floor : platform::sim::SiteFloor {
    std::string name;
    double widthM = 0.0;
    double heightM = 0.0;
    PathGraph paths;
    // Geographic corners of the image ("latlng_tl", "latlng_br"), when the record has both.
    struct Corners {
        double latTopLeft = 0.0, lngTopLeft = 0.0, latBottomRight = 0.0, lngBottomRight = 0.0;
    };
    std::optional<Corners> corners;
};

enum class ConnectorKind { Stairs, Lift };

// Stairs or a lift joining path nodes of several floors.
struct Connector {
    std::string id;
    ConnectorKind kind = ConnectorKind::Stairs;
    double secondsPerFloor = 10.0;
    struct Stop {
        std::string mapId;
        std::string node;
    };
    std::vector<Stop> stops;
};

// A device of a site and the organisation identity under which the SDK reports it.
struct PlacedDevice {
    std::string id;
    std::string type;
    std::string siteId;
    std::string mapId;
    std::string uuid;  // lower case
    int major = 0;
    std::vector<int> minors;
    int power = 0;  // transmit power, dBm
    Point position;
};

// A virtual beacon placed on a map.
struct PlacedVirtualBeacon {
    std::string id;
    std::string name;
    std::string uuid;  // lower case
    int major = 0;
    int minor = 0;
    int power = 0;  // received power at 1 m, dBm
    std::string mapId;
    Point position;
};

// A site file (docs/site-file.md), checked when read. The REST answers are kept as the file holds
// them, so a server can send them unchanged; the typed views below are for simulations and for
// computing answers (positions, zone events, proximity).
class SiteFile {
public:
    static Result<SiteFile> load(const std::filesystem::path& file);
    // `directory` is where the floor-plan images named by the map records are looked for.
    static Result<SiteFile> parse(nlohmann::json document, std::filesystem::path directory);

    const nlohmann::json& document() const { return document_; }
    const std::string& organisationId() const { return organisationId_; }

    // REST answers. Null for an id the file does not know.
    const nlohmann::json& sites() const;                                   // "/sites"
    const nlohmann::json& client() const;                                  // "/self"
    const nlohmann::json* devicesOfSite(const std::string& siteId) const;  // "/sites/ID/devices"
    const nlohmann::json* zonesOfSite(const std::string& siteId) const;  // "/sites/ID/stats/zones"
    const nlohmann::json* virtualBeaconsOfMap(
        const std::string& mapId) const;  // "/maps/ID/vbeacons"
    // "/sites/ID/maps", with the placeholder "{image_base}" of "url" and "thumbnail_url" replaced
    // by `imageBase` (e.g. "https://127.0.0.1:8443/floorplans").
    std::optional<nlohmann::json> mapsOfSite(const std::string& siteId,
                                             std::string_view imageBase) const;
    // "/sites/search": the site objects of the sites with a device that beams one of the Eddystone
    // UIDs of `eddystoneUids` (namespace → list of instances, lower-case hex), in file order.
    nlohmann::json sitesForEddystone(const nlohmann::json& eddystoneUids) const;

    // The image file behind a map URL's part after "{image_base}/" (e.g. "images/office-f0.png"),
    // or null when no map record names it.
    std::optional<std::filesystem::path> imageFile(std::string_view relative) const;

    const std::vector<Floor>& floors() const { return floors_; }
    const Floor* floor(const std::string& mapId) const;
    const std::vector<Connector>& connectors() const { return connectors_; }
    const std::vector<PlacedDevice>& devices() const { return devices_; }
    // The device reported under this identity (UUID in either letter case), or null.
    const PlacedDevice* deviceFor(std::string_view uuid, int major, int minor) const;
    const std::vector<PlacedVirtualBeacon>& virtualBeacons() const { return virtualBeacons_; }
    // The radio's transmitters for every device (platform/sim).
    const std::vector<platform::sim::SimBeacon>& transmitters() const { return transmitters_; }

private:
    nlohmann::json document_;
    std::filesystem::path directory_;
    std::string organisationId_;
    std::vector<Floor> floors_;
    std::vector<Connector> connectors_;
    std::vector<PlacedDevice> devices_;
    // The first device of each lower-case UUID, major and minor: every beam of a request is looked
    // up here.
    std::unordered_map<std::string, std::size_t> deviceIndex_;
    std::vector<PlacedVirtualBeacon> virtualBeacons_;
    std::vector<platform::sim::SimBeacon> transmitters_;
    std::map<std::string, std::filesystem::path> images_;  // URL part after the base → file
};

// The placeholder that map URLs in a site file begin with.
inline constexpr std::string_view kImageBase = "{image_base}";

}  // namespace vesk::sim
