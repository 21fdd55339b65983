// JSON form of the path map, written when an engine state is packed.
#include "location/loclib/paths/paths.h"

namespace vesk::loclib::json {

using paths::MapKey;

// KEY(T) expands to three fields read through T::key, so every keyed item is written with its map
// key spread out as "Org", "Site" and "Map" beside the value's own fields rather than as a nested
// key object.
#define KEY(T)                                                                      \
    fieldAt<&T::key, &MapKey::Org>("Org"), fieldAt<&T::key, &MapKey::Site>("Site"), \
        fieldAt<&T::key, &MapKey::Map>("Map")

// Each listing pairs a member with the JSON name it is written under; the item types below repeat
// the Paths, DrConfigT and GeoRef members through fieldAt on `value`, so a table entry comes out
// as one flat object of key and value fields.
VESK_JSON_FIELDS(paths::CoordT, fieldOf<&paths::CoordT::X>("X"), fieldOf<&paths::CoordT::Y>("Y"))
VESK_JSON_FIELDS(paths::EdgePairT, fieldOf<&paths::EdgePairT::From>("From"),
                 fieldOf<&paths::EdgePairT::To>("To"),
                 fieldOf<&paths::EdgePairT::SnapAngle>("SnapAngle"))
VESK_JSON_FIELDS(paths::Paths, fieldOf<&paths::Paths::North>("North"),
                 fieldOf<&paths::Paths::Nodes>("Nodes"), fieldOf<&paths::Paths::Edges>("Edges"),
                 fieldOf<&paths::Paths::PPM>("PPM"), fieldOf<&paths::Paths::Active>("Active"))
VESK_JSON_FIELDS(paths::ImageCoords, fieldOf<&paths::ImageCoords::HeightPx>("HeightPx"),
                 fieldOf<&paths::ImageCoords::WidthPx>("WidthPx"),
                 fieldOf<&paths::ImageCoords::Ppm>("Ppm"))
VESK_JSON_FIELDS(paths::GeoRef, fieldOf<&paths::GeoRef::Params>("Params"),
                 fieldOf<&paths::GeoRef::Internal>("Internal"))

VESK_JSON_FIELDS(SitePathsItem, KEY(SitePathsItem),
                 fieldAt<&SitePathsItem::value, &paths::Paths::North>("North"),
                 fieldAt<&SitePathsItem::value, &paths::Paths::Nodes>("Nodes"),
                 fieldAt<&SitePathsItem::value, &paths::Paths::Edges>("Edges"),
                 fieldAt<&SitePathsItem::value, &paths::Paths::PPM>("PPM"),
                 fieldAt<&SitePathsItem::value, &paths::Paths::Active>("Active"))
VESK_JSON_FIELDS(ConfigItem, KEY(ConfigItem),
                 fieldAt<&ConfigItem::value, &config::DrConfigT::DR>("DR"),
                 fieldAt<&ConfigItem::value, &config::DrConfigT::MapTransition>("MapTransition"))
VESK_JSON_FIELDS(GeoRefItem, KEY(GeoRefItem),
                 fieldAt<&GeoRefItem::value, &paths::GeoRef::Params>("Params"),
                 fieldAt<&GeoRefItem::value, &paths::GeoRef::Internal>("Internal"))
VESK_JSON_FIELDS(PathMapForm, fieldOf<&PathMapForm::Site>("Site"),
                 fieldOf<&PathMapForm::Way>("Way"), fieldOf<&PathMapForm::WayData>("WayData"),
                 fieldOf<&PathMapForm::Config>("Config"), fieldOf<&PathMapForm::GeoRefs>("GeoRefs"))
#undef KEY

namespace {
// Turns a keyed table into a list in the map's key order, so keys A < B give [Item{A, ...},
// Item{B, ...}]; reserving first avoids regrowing the vector.
template <class Item, class V>
std::vector<Item> itemsOf(const std::map<MapKey, V>& table) {
    std::vector<Item> out;
    out.reserve(table.size());
    for (const auto& [k, v] : table) out.push_back(Item{k, v});
    return out;
}
// Rebuilds a table from the items, moving each value out, so the vector is left holding moved-from
// values; an empty list gives an empty table.
template <class Item, class V>
std::map<MapKey, V> tableOf(std::vector<Item>&& items) {
    std::map<MapKey, V> out;
    for (Item& i : items) out[i.key] = std::move(i.value);  // a later entry wins
    return out;
}
}  // namespace

// Only the three keyed tables change shape; Way and WayData are copied as they stand.
PathMapForm FormTraits<paths::PathMap>::toForm(const paths::PathMap& m) {
    return PathMapForm{itemsOf<SitePathsItem>(m.Site), m.Way, m.WayData,
                       itemsOf<ConfigItem>(m.Config), itemsOf<GeoRefItem>(m.GeoRefs)};
}

// Every field of m is replaced, never merged, so anything m held before is dropped; f is consumed.
void FormTraits<paths::PathMap>::fromForm(PathMapForm&& f, paths::PathMap& m) {
    m.Site = tableOf<SitePathsItem, paths::Paths>(std::move(f.Site));
    m.Way = std::move(f.Way);
    m.WayData = std::move(f.WayData);
    m.Config = tableOf<ConfigItem, config::DrConfigT>(std::move(f.Config));
    m.GeoRefs = tableOf<GeoRefItem, paths::GeoRef>(std::move(f.GeoRefs));
}

}  // namespace vesk::loclib::json
