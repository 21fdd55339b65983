/*
 * Formats a UUID with Boost's lower-case canonical form, then upper-cases its ASCII letters.
 */
#include "sdk/services/models/uuid.h"

#include <boost/uuid/uuid_io.hpp>

#include "platform/text/ascii.h"

namespace vesk::services {

std::string uuidText(const Uuid& uuid) {
    return platform::asciiUppered(boost::uuids::to_string(uuid));
}

}  // namespace vesk::services
