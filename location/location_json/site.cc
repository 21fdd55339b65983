/*
 * Binds the site records to JSON keys through the F shorthand, so each key is the member's own
 * spelling.
 */
#include "location/location_json/site.h"

namespace vesk::loclib::json {

// Stringizes the member name, so renaming a member here renames its key.
#define F(T, m) fieldOf<&T::m>(#m)

// The keys are snake_case, such as first_minor, map_id and ant_type, because the members are.
VESK_JSON_FIELDS(DevicesT, F(DevicesT, type), F(DevicesT, id), F(DevicesT, major),
                 F(DevicesT, minors), F(DevicesT, first_minor), F(DevicesT, orientation),
                 F(DevicesT, power), F(DevicesT, uuid), F(DevicesT, x), F(DevicesT, y),
                 F(DevicesT, z), F(DevicesT, map_id), F(DevicesT, model), F(DevicesT, ant_type),
                 F(DevicesT, height))

VESK_JSON_FIELDS(NorthT, F(NorthT, Active), F(NorthT, DX), F(NorthT, DY))

VESK_JSON_FIELDS(GlobalUV, F(GlobalUV, U), F(GlobalUV, V))

VESK_JSON_FIELDS(GlobalCorners, F(GlobalCorners, Active), F(GlobalCorners, TopLeft),
                 F(GlobalCorners, TopRight), F(GlobalCorners, BottomLeft),
                 F(GlobalCorners, BottomRight))

VESK_JSON_FIELDS(GeoRefParams, F(GeoRefParams, North), F(GeoRefParams, ImageCorners))

VESK_JSON_FIELDS(BeamT, F(BeamT, Uuid), F(BeamT, Major), F(BeamT, Minor), F(BeamT, RssiNum),
                 F(BeamT, RssiMean), F(BeamT, Azimuth), F(BeamT, BtOmni))

#undef F

}  // namespace vesk::loclib::json
