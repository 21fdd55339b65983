/*
 * Binds the response records and the reply route to JSON keys. The keys are written out as strings
 * rather than stringized, so each currently equals its member name, but renaming a member does not
 * change its key.
 */
#include "location/location_json/response.h"

namespace vesk::loclib::json {

// Only Topic, Partition and TCP pass the extra nullptr and true arguments to fieldOf; Opaque uses
// the one-argument form.
VESK_JSON_FIELDS(ReplyPath, fieldOf<&ReplyPath::Topic>("Topic", nullptr, true),
                 fieldOf<&ReplyPath::Partition>("Partition", nullptr, true),
                 fieldOf<&ReplyPath::TCP>("TCP", nullptr, true),
                 fieldOf<&ReplyPath::Opaque>("Opaque"))

VESK_JSON_FIELDS(InfoFromTerminatorT, fieldOf<&InfoFromTerminatorT::ID>("ID"),
                 fieldOf<&InfoFromTerminatorT::Timestamp>("Timestamp"),
                 fieldOf<&InfoFromTerminatorT::Terminator>("Terminator"))

VESK_JSON_FIELDS(CoordsT, fieldOf<&CoordsT::X>("X"), fieldOf<&CoordsT::Y>("Y"),
                 fieldOf<&CoordsT::Z>("Z"))

VESK_JSON_FIELDS(SeqRespT, fieldOf<&SeqRespT::Id>("Id"),
                 fieldOf<&SeqRespT::RequestMsg>("RequestMsg"),
                 fieldOf<&SeqRespT::ResponseMsg>("ResponseMsg"))

using R = EpResponseT;
// Names every EpResponseT member in declaration order; ReplyPath and InfoFromTerminator reuse the
// records bound above.
VESK_JSON_FIELDS(EpResponseT, fieldOf<&R::ReplyPath>("ReplyPath"),
                 fieldOf<&R::InfoFromTerminator>("InfoFromTerminator"),
                 fieldOf<&R::Timestamp>("Timestamp"), fieldOf<&R::VeskID>("VeskID"),
                 fieldOf<&R::UniqueID>("UniqueID"), fieldOf<&R::MapName>("MapName"),
                 fieldOf<&R::X>("X"), fieldOf<&R::Y>("Y"), fieldOf<&R::XFloat>("XFloat"),
                 fieldOf<&R::YFloat>("YFloat"), fieldOf<&R::Radius>("Radius"),
                 fieldOf<&R::Probability>("Probability"), fieldOf<&R::Ple>("Ple"),
                 fieldOf<&R::Motion>("Motion"), fieldOf<&R::Intercept>("Intercept"),
                 fieldOf<&R::AngleSet>("AngleSet"), fieldOf<&R::Angle>("Angle"),
                 fieldOf<&R::Speed>("Speed"), fieldOf<&R::SpeedSet>("SpeedSet"),
                 fieldOf<&R::RawEstimate>("RawEstimate"), fieldOf<&R::ErrorPresent>("ErrorPresent"),
                 fieldOf<&R::ErrorValue>("ErrorValue"), fieldOf<&R::Sequence>("Sequence"))

}  // namespace vesk::loclib::json
