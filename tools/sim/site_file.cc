/*
 * Reads and checks a site file, a JSON document of an organisation's sites, maps, devices, virtual
 * beacons and stair or lift connectors, into the typed records SiteFile serves. parse reads the
 * sections in a fixed order: sites, maps, devices, zones, virtual beacons, then connectors. The
 * order matters because each section is checked against ids and floors read before it. Every field
 * goes through JsonFields, which keeps its first failure with the field's path, and each check is
 * guarded by ok() so that first message is not overwritten. The whole document is stored at the
 * end for the REST answers.
 */
#include "tools/sim/site_file.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/bluetooth/advertisement_builders.h"
#include "platform/sim/json_fields.h"

namespace vesk::sim {

using nlohmann::json;
using platform::makeError;
using platform::sim::indexPath;
using platform::sim::JsonFields;
using platform::sim::keyPath;

namespace {

// The key of the device index: a lower-case UUID, a major and a minor.
std::string deviceKey(const std::string& uuid, int major, int minor) {
    // The key is "uuid:major:minor", so major 1 and minor 5 give a key ending in ":1:5". Every
    // caller passes the UUID in lower case so that lookups match.
    return uuid + ":" + std::to_string(major) + ":" + std::to_string(minor);
}

// parse accepts only this version and rejects any other.
constexpr int kFormatVersion = 1;
// How far a position given in metres may lie from the same position given in pixels.
constexpr double kMetresTolerance = 0.01;

// Each char goes through unsigned char, so std::tolower never receives a negative value.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A UUID is whatever the Bluetooth packet parser accepts.
bool isUuid(const std::string& text) {
    return platform::bluetooth::packets::parseUuid(text).has_value();
}

// A relative path inside the site file's folder: no root, no "..".
bool isSafeRelative(const std::filesystem::path& path) {
    // Rejects empty, absolute and root-named paths, and a ".." component anywhere: "plans/a.png"
    // passes but "plans/../../a.png" does not.
    if (path.empty() || path.is_absolute() || path.has_root_name()) return false;
    for (const auto& part : path)
        if (part == "..") return false;
    return true;
}

// The object under `key` of the document, whose keys are ids of `known` (sites or maps).
Result<const json*> keyedSection(const json& document, const char* key,
                                 const std::set<std::string>& known, const char* what,
                                 bool required) {
    // A missing or null section is an error only when it is required. Otherwise the result is
    // success holding nullptr, which callers must test for.
    auto it = document.find(key);
    if (it == document.end() || it->is_null()) {
        if (required) return makeError(std::string("site file: \"") + key + "\" is missing");
        return static_cast<const json*>(nullptr);
    }
    if (!it->is_object())
        return makeError(std::string("site file: \"") + key + "\" must be an object of " + what +
                         " id to list");
    // Every key must be a known id and every value must be a list; the first one that fails ends
    // the check.
    for (const auto& [id, list] : it->items()) {
        if (!known.count(id))
            return makeError(keyPath(key, id) + ": no " + what + " of the site file has this id");
        if (!list.is_array()) return makeError(keyPath(key, id) + ": must be a list");
    }
    return &*it;
}

Result<PathGraph> readPaths(const json* wayfinding, double ppm, const std::string& where) {
    PathGraph graph;
    // With no wayfinding object the floor gets an empty graph.
    if (!wayfinding) return graph;
    JsonFields w(*wayfinding, where);
    const json* nodes = w.array("nodes");
    if (!w.ok()) return w.error();
    for (std::size_t i = 0; i < nodes->size(); ++i) {
        JsonFields n((*nodes)[i], indexPath(where + ".nodes", i));
        std::string name = n.string("name");
        const json* position = n.object("position");
        // "edges" is only checked for presence here; it is read in the second pass, once every
        // node name is known.
        n.object("edges");
        if (!n.ok()) return n.error();
        JsonFields p(*position, indexPath(where + ".nodes", i) + ".position");
        // Pixel positions become metres: x = 400 at 20 ppm is 20 m.
        Point point{p.number("x") / ppm, p.number("y") / ppm};
        if (!p.ok()) return p.error();
        if (!graph.nodes.emplace(name, point).second)
            return makeError(indexPath(where + ".nodes", i) + ": the node name is repeated");
    }
    std::set<std::pair<std::string, std::string>> seen;
    for (std::size_t i = 0; i < nodes->size(); ++i) {
        const json& node = (*nodes)[i];
        // Read without checks, because the first pass has already proved "name" is a string.
        std::string from = node["name"].get<std::string>();
        for (const auto& [to, value] : node["edges"].items()) {
            if (!graph.nodes.count(to))
                return makeError(indexPath(where + ".nodes", i) + ": edge to unknown node \"" + to +
                                 "\"");
            // Edges are undirected. minmax orders each pair, so A to B and B to A are kept once,
            // an edge from a node to itself is dropped, and edge values are ignored.
            auto key = std::minmax(from, to);
            if (from != to && seen.emplace(key.first, key.second).second)
                graph.edges.emplace_back(key.first, key.second);
        }
    }
    return graph;
}

}  // namespace

// Scans every edge, so the neighbours come out in the order the edges were read.
std::vector<std::string> PathGraph::neighbours(const std::string& node) const {
    std::vector<std::string> result;
    for (const auto& [a, b] : edges) {
        if (a == node) result.push_back(b);
        if (b == node) result.push_back(a);
    }
    return result;
}

Result<SiteFile> SiteFile::load(const std::filesystem::path& file) {
    auto document = platform::sim::readJsonFile(file);
    if (!document) return document.error();
    // Images and paths are resolved against the site file's own folder.
    auto site = parse(std::move(*document), file.parent_path());
    // The site file's path is put in front of the parse error's message.
    if (!site) return makeError(file.string() + ": " + site.error().message);
    return site;
}

Result<SiteFile> SiteFile::parse(json document, std::filesystem::path directory) {
    SiteFile site;
    site.directory_ = std::move(directory);
    JsonFields top(document, "site file");
    // The format and version are checked only while top is still ok, so an earlier failure is
    // kept.
    if (top.ok() && top.optionalString("format").value_or("") != "vesk-site")
        top.fail("\"format\" must be \"vesk-site\"");
    if (top.ok() && top.integer("version", 0, 1000) != kFormatVersion)
        top.fail("\"version\" must be 1");
    const json* organisation = top.object("organisation");
    // "self" must be an object, but it is kept only inside the document, where client() returns
    // it.
    top.object("self");
    const json* sites = top.array("sites");
    if (!top.ok()) return top.error();
    JsonFields org(*organisation, "organisation");
    site.organisationId_ = org.string("id");
    org.string("name");
    if (!org.ok()) return org.error();
    // Each site's org_id below must equal this id.
    if (!isUuid(site.organisationId_)) return makeError("organisation: \"id\" must be a UUID");

    std::set<std::string> siteIds;
    for (std::size_t i = 0; i < sites->size(); ++i) {
        JsonFields s((*sites)[i], indexPath("sites", i));
        std::string id = s.string("id");
        s.string("name");
        if (s.ok() && s.string("org_id") != site.organisationId_)
            s.fail("\"org_id\" must be the organisation's id");
        // Site ids must be unique; siteIds becomes the set of allowed keys for site_maps and
        // site_devices.
        if (s.ok() && !siteIds.insert(id).second) s.fail("the site id is repeated");
        if (!s.ok()) return s.error();
    }

    // Maps: floors with their paths, and the images they name.
    auto mapSection = keyedSection(document, "site_maps", siteIds, "site", true);
    if (!mapSection) return mapSection.error();
    auto floors = platform::sim::floorsFromSite(document);
    if (!floors) return floors.error();
    std::set<std::string> mapIds;
    // index runs across all the sites' lists and pairs each map record with (*floors)[index], so
    // both must list the maps in the same order.
    std::size_t index = 0;
    for (const auto& [siteId, list] : (*mapSection)->items()) {
        for (std::size_t i = 0; i < list.size(); ++i, ++index) {
            std::string where = indexPath(keyPath("site_maps", siteId), i);
            JsonFields m(list[i], where);
            Floor floor;
            // Copies only the base part the shared reader produced; the fields set below come from
            // this record.
            static_cast<platform::sim::SiteFloor&>(floor) = (*floors)[index];
            floor.name = m.string("name");
            if (m.ok() && m.string("site_id") != siteId) m.fail("\"site_id\" must be " + siteId);
            if (m.ok() && m.string("org_id") != site.organisationId_)
                m.fail("\"org_id\" must be the organisation's id");
            // The pixel size is only range-checked; the picture uses the size in metres.
            m.integer("width", 1, 1 << 20);
            m.integer("height", 1, 1 << 20);
            floor.widthM = m.number("width_m");
            floor.heightM = m.number("height_m");
            for (const char* key : {"url", "thumbnail_url"}) {
                auto url = m.optionalString(key);
                // Only URLs under kImageBase name local files, and other URLs are skipped. The
                // file must exist below the site file's folder, and it is registered under its
                // relative path, which imageFile looks up.
                if (!url || !url->starts_with(kImageBase)) continue;
                std::string relative = url->substr(kImageBase.size());
                if (relative.starts_with("/")) relative.erase(0, 1);
                if (!isSafeRelative(relative)) {
                    m.fail(std::string("\"") + key + "\" must name a file below the site file");
                } else if (!std::filesystem::is_regular_file(site.directory_ / relative)) {
                    m.fail(std::string("\"") + key + "\": no image file " + relative);
                } else {
                    site.images_[relative] = site.directory_ / relative;
                }
            }
            const json* topLeft = m.optionalObject("latlng_tl");
            const json* bottomRight = m.optionalObject("latlng_br");
            // The corners are read only when both are given; one alone is ignored.
            if (topLeft && bottomRight) {
                JsonFields tl(*topLeft, where + ".latlng_tl");
                JsonFields br(*bottomRight, where + ".latlng_br");
                floor.corners = Floor::Corners{tl.number("lat"), tl.number("lng"), br.number("lat"),
                                               br.number("lng")};
                if (!tl.ok()) return tl.error();
                if (!br.ok()) return br.error();
            }
            const json* wayfinding = m.optionalObject("wayfinding_path");
            if (!m.ok()) return m.error();
            // Paths are read only after the map record passes, using the floor's ppm to turn
            // pixels into metres.
            auto paths = readPaths(wayfinding, floor.ppm, where + ".wayfinding_path");
            if (!paths) return paths.error();
            floor.paths = std::move(*paths);
            // mapIds collects every map id to serve as the allowed keys of map_vbeacons.
            mapIds.insert(floor.mapId);
            site.floors_.push_back(std::move(floor));
        }
    }

    // Devices: the radio's transmitters and the identities the SDK reports.
    auto deviceSection = keyedSection(document, "site_devices", siteIds, "site", true);
    if (!deviceSection) return deviceSection.error();
    // The shared reader builds the radio's transmitters; the loop below keeps only the identities
    // and positions that answers and lookups need.
    auto transmitters = platform::sim::transmittersFromSite(document);
    if (!transmitters) return transmitters.error();
    site.transmitters_ = std::move(*transmitters);
    for (const auto& [siteId, list] : (*deviceSection)->items()) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            JsonFields d(list[i], indexPath(keyPath("site_devices", siteId), i));
            PlacedDevice device;
            device.id = d.string("id");
            device.type = d.string("type");
            device.siteId = siteId;
            device.mapId = d.string("map_id");
            // UUIDs are stored in lower case to match deviceKey and derivedUid.
            device.uuid = lower(d.string("uuid"));
            device.major = static_cast<int>(d.integer("major", 0, 65535));
            for (auto minor : d.integers("minors", 0, 65535))
                device.minors.push_back(static_cast<int>(minor));
            device.power = static_cast<int>(d.integer("power", -100, 20));
            const Floor* floor = site.floor(device.mapId);
            // The map must exist and belong to the same site. A failed check returns on the next
            // lines, so floor is never null where it is used below.
            if (d.ok() && (!floor || floor->siteId != siteId))
                d.fail("\"map_id\" must name a map of the same site");
            if (d.ok() && !isUuid(device.uuid)) d.fail("\"uuid\" must be a UUID");
            if (!d.ok()) return d.error();
            device.position = {d.number("x") / floor->ppm, d.number("y") / floor->ppm};
            site.devices_.push_back(std::move(device));
        }
    }

    // Zones are checked only for their keys and lists; their contents stay in the document for
    // zonesOfSite.
    auto zoneSection = keyedSection(document, "site_zones", siteIds, "site", false);
    if (!zoneSection) return zoneSection.error();

    // Virtual beacons, by map.
    auto vbSection = keyedSection(document, "map_vbeacons", mapIds, "map", false);
    if (!vbSection) return vbSection.error();
    std::set<std::string> vbIds;
    if (*vbSection) {
        for (const auto& [mapId, list] : (*vbSection)->items()) {
            // Never null here, because every key was checked against mapIds.
            const Floor* floor = site.floor(mapId);
            for (std::size_t i = 0; i < list.size(); ++i) {
                JsonFields v(list[i], indexPath(keyPath("map_vbeacons", mapId), i));
                PlacedVirtualBeacon vb;
                vb.id = v.string("id");
                vb.name = v.string("name");
                vb.uuid = lower(v.string("uuid"));
                vb.major = static_cast<int>(v.integer("major", 0, 65535));
                vb.minor = static_cast<int>(v.integer("minor", 0, 65535));
                vb.power = static_cast<int>(v.integer("power", -127, 20));
                vb.mapId = mapId;
                vb.position = {v.number("x") / floor->ppm, v.number("y") / floor->ppm};
                // The cloud's answer may carry the position in metres too: the same position.
                const auto inMetres = [&](const char* key, const char* pixels, double metres) {
                    const auto given = v.optionalNumber(key);
                    if (v.ok() && given && std::abs(*given - metres) > kMetresTolerance)
                        v.fail(std::string("\"") + key + "\" must be \"" + pixels +
                               "\" divided by the map's ppm");
                };
                inMetres("x_m", "x", vb.position.x);
                inMetres("y_m", "y", vb.position.y);
                if (v.ok() && v.string("map_id") != mapId) v.fail("\"map_id\" must be " + mapId);
                if (v.ok() && !isUuid(vb.uuid)) v.fail("\"uuid\" must be a UUID");
                // Virtual beacon ids must be unique across all maps, not just within one.
                if (v.ok() && !vbIds.insert(vb.id).second)
                    v.fail("the virtual beacon id is repeated");
                if (!v.ok()) return v.error();
                site.virtualBeacons_.push_back(std::move(vb));
            }
        }
    }

    // Stairs and lifts.
    if (auto sim = document.find("simulation"); sim != document.end() && !sim->is_null()) {
        JsonFields s(*sim, "simulation");
        // Connectors are optional, but when present they must form an array.
        const json* connectors = s.has("connectors") ? s.array("connectors") : nullptr;
        if (!s.ok()) return s.error();
        for (std::size_t i = 0; connectors && i < connectors->size(); ++i) {
            std::string where = indexPath("simulation.connectors", i);
            JsonFields c((*connectors)[i], where);
            Connector connector;
            connector.id = c.string("id");
            std::string kind = c.string("kind");
            connector.secondsPerFloor = c.number("seconds_per_floor");
            const json* stops = c.array("stops");
            if (c.ok() && kind != "stairs" && kind != "lift")
                c.fail("\"kind\" must be stairs or lift");
            if (c.ok() && connector.secondsPerFloor <= 0.0)
                c.fail("\"seconds_per_floor\" must be above 0");
            // Reached only while c is ok, which means "stops" was found as an array.
            if (c.ok() && stops->size() < 2) c.fail("\"stops\" must join at least two floors");
            if (!c.ok()) return c.error();
            connector.kind = kind == "lift" ? ConnectorKind::Lift : ConnectorKind::Stairs;
            for (std::size_t k = 0; k < stops->size(); ++k) {
                JsonFields stop((*stops)[k], indexPath(where + ".stops", k));
                Connector::Stop entry{stop.string("map_id"), stop.string("node")};
                const Floor* floor = site.floor(entry.mapId);
                // The node check runs only when a floor was found, because a failed stop is no
                // longer ok.
                if (stop.ok() && !floor) stop.fail("\"map_id\" names no map");
                if (stop.ok() && !floor->paths.nodes.count(entry.node))
                    stop.fail("\"node\" names no path node of that map");
                if (!stop.ok()) return stop.error();
                connector.stops.push_back(std::move(entry));
            }
            site.connectors_.push_back(std::move(connector));
        }
    }
    // The index is built last, from every minor of every device. When uuid, major and minor
    // repeat, try_emplace keeps the first device.
    for (std::size_t i = 0; i < site.devices_.size(); ++i) {
        const PlacedDevice& device = site.devices_[i];
        for (int minor : device.minors) {
            site.deviceIndex_.try_emplace(deviceKey(device.uuid, device.major, minor), i);
        }
    }
    // Stored last, after every section has been read from the local document.
    site.document_ = std::move(document);
    return site;
}

// Linear search that returns the first floor with that id, or nullptr.
const Floor* SiteFile::floor(const std::string& mapId) const {
    for (const auto& floor : floors_)
        if (floor.mapId == mapId) return &floor;
    return nullptr;
}

const PlacedDevice* SiteFile::deviceFor(std::string_view uuid, int major, int minor) const {
    // The UUID is lower-cased here, so callers may pass it in any case.
    const auto found = deviceIndex_.find(deviceKey(lower(std::string(uuid)), major, minor));
    return found == deviceIndex_.end() ? nullptr : &devices_[found->second];
}

}  // namespace vesk::sim
