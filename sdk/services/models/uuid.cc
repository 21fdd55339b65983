#include "sdk/services/models/uuid.h"

#include <algorithm>
#include <boost/uuid/uuid_io.hpp>
#include <cctype>

namespace vesk::services {

std::string uuidText(const Uuid& uuid) {
    std::string text = boost::uuids::to_string(uuid);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

}  // namespace vesk::services
