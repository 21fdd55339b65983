#include "location/loclib/paths/map_record.h"

#include <cmath>
#include <cstdio>

#include "platform/text/utf8.h"

namespace vesk::loclib::paths {
namespace {

constexpr std::uint32_t kDefaultCorner = 1u << 30;

// JSON text of a record; a string that is not valid UTF-8 gets U+FFFD instead of throwing.
std::string textOf(const MapRecord& v) {
    return v.dump(-1, ' ', false, MapRecord::error_handler_t::replace);
}

// A bounded one-line form of a record for the debug line: its first members with their scalar
// values (texts cut short), and arrays and objects as their member count, so that a record with a
// long path graph prints as briefly as a bare one and nothing is walked recursively.
std::string summaryOf(const MapRecord& record) {
    constexpr std::size_t kMembers = 16;
    constexpr std::size_t kTextBytes = 64;
    const auto scalar = [](const MapRecord& v) {
        if (v.is_string()) {
            const auto& text = v.get_ref<const std::string&>();
            const std::string_view cut = platform::cutUtf8(text, kTextBytes);
            std::string out = textOf(MapRecord(std::string(cut)));
            if (cut.size() < text.size()) out.insert(out.size() - 1, "...");
            return out;
        }
        const auto count = [](std::size_t n, const char* noun) {
            return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
        };
        if (v.is_object()) return "{" + count(v.size(), "member") + "}";
        if (v.is_array()) return "[" + count(v.size(), "element") + "]";
        return textOf(v);
    };
    if (!record.is_object()) return scalar(record);
    std::string out = "{";
    std::size_t shown = 0;
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (shown == kMembers) {
            out += ",...";
            break;
        }
        if (shown++ > 0) out += ',';
        out += scalar(MapRecord(std::string(platform::cutUtf8(it.key(), kTextBytes))));
        out += ':';
        out += scalar(it.value());
    }
    return out + "}";
}

const MapRecord* find(const MapRecord& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// An image dimension in pixels, truncated toward zero; 1 when absent or not a number.
std::int64_t dimension(const MapRecord& record, const char* key) {
    const MapRecord* v = find(record, key);
    if (!v || !v->is_number()) return 1;
    if (v->is_number_integer()) {
        if (v->is_number_unsigned() &&
            v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return 1;
        return v->get<std::int64_t>();
    }
    const double d = std::trunc(v->get<double>());
    if (!(std::fabs(d) < 9.2e18)) return 1;
    return static_cast<std::int64_t>(d);
}

// A usable scale: a number other than 0.
bool readPpm(const MapRecord& record, double& ppm) {
    const MapRecord* v = find(record, "ppm");
    if (!v || !v->is_number()) return false;
    ppm = v->get<double>();
    return ppm != 0 && std::isfinite(ppm);
}

}  // namespace

GeoRef GetGeoRef(const MapRecord& record) {
    std::printf("DR::GeoRefParams::%s\n", summaryOf(record).c_str());
    GeoRef geo;
    if (const MapRecord* p = find(record, "GeoRefParams")) {
        json::decode(textOf(*p), geo.Params);  // what cannot be read stays zero
    }
    const std::int64_t width = dimension(record, "width");
    const std::int64_t height = dimension(record, "height");
    json::GlobalCorners& c = geo.Params.ImageCorners;
    if (!c.Active) {
        const auto w = static_cast<std::uint32_t>(width);
        const auto h = static_cast<std::uint32_t>(height);
        c.TopLeft = {kDefaultCorner, kDefaultCorner};
        c.TopRight = {kDefaultCorner + w, kDefaultCorner};
        c.BottomLeft = {kDefaultCorner, kDefaultCorner + h};
        c.BottomRight = {kDefaultCorner + w, kDefaultCorner + h};
        c.Active = true;
    }
    json::NorthT& n = geo.Params.North;
    if (!n.Active) {
        n.DX = static_cast<double>(static_cast<std::int64_t>(c.TopRight.V) -
                                   static_cast<std::int64_t>(c.TopLeft.V));
        n.DY = static_cast<double>(static_cast<std::int64_t>(c.TopRight.U) -
                                   static_cast<std::int64_t>(c.TopLeft.U));
        n.Active = true;
    }
    // The record's scale as given (0 included); 1 when it has none.
    double ppm = 1;
    if (const MapRecord* v = find(record, "ppm"); v && v->is_number()) ppm = v->get<double>();
    geo.Internal = ImageCoords{height, width, ppm};
    return geo;
}

PathsAndGeoRef GetPaths(const MapRecord& record) {
    PathsAndGeoRef out;
    out.geo = GetGeoRef(record);
    Paths& p = out.paths;
    p.North = std::atan2(out.geo.Params.North.DX, -out.geo.Params.North.DY);
    double ppm = 0;
    if (!readPpm(record, ppm)) return out;  // no scale, no graph
    p.PPM = ppm;
    const MapRecord* way = find(record, "wayfinding_path");
    const MapRecord* nodes = way ? find(*way, "nodes") : nullptr;
    if (!nodes || !nodes->is_array()) return out;

    // Nodes first (a node without a name or numeric position is skipped), then edges.
    std::vector<std::pair<std::string, const MapRecord*>> withEdges;
    for (const MapRecord& node : *nodes) {
        const MapRecord* name = find(node, "name");
        const MapRecord* pos = find(node, "position");
        const MapRecord* x = pos ? find(*pos, "x") : nullptr;
        const MapRecord* y = pos ? find(*pos, "y") : nullptr;
        if (!name || !name->is_string() || !x || !x->is_number() || !y || !y->is_number()) continue;
        const std::string n = name->get<std::string>();
        p.Nodes[n] = CoordT{x->get<double>() / ppm, y->get<double>() / ppm};
        if (const MapRecord* e = find(node, "edges"); e && e->is_object())
            withEdges.emplace_back(n, e);
    }
    for (const auto& [from, edges] : withEdges) {
        const CoordT a = p.Nodes[from];
        for (auto it = edges->begin(); it != edges->end(); ++it) {
            // An edge to a node the map does not have is dropped.
            auto to = p.Nodes.find(it.key());
            if (to == p.Nodes.end()) continue;
            p.Edges.push_back(EdgePairT{from, it.key(), SnapAngle(a, to->second)});
        }
    }
    p.Active = true;
    return out;
}

config::DrConfigT GetConfig(const MapRecord& record) { return config::NewConfig(textOf(record)); }

}  // namespace vesk::loclib::paths
