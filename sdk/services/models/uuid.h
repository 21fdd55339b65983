// The canonical text of a UUID.
#pragma once

#include <boost/uuid/uuid.hpp>
#include <string>

namespace vesk::services {

using Uuid = boost::uuids::uuid;

// The canonical text of a UUID: 36 characters, upper-case hexadecimal digits in groups of
// 8-4-4-4-12.
std::string uuidText(const Uuid& uuid);

}  // namespace vesk::services
