// Reading and writing the engine's location messages and site-device lists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "location/location_json/request.h"
#include "location/location_json/response.h"
#include "location/location_json/site.h"

namespace vesk::loclib {

// Decodes by the engine's codec rules; what cannot be read stays zero.
json::EpRequestT DeserializeEpRequest(std::string_view bytes);
json::EpResponseT DeserializeEpResponse(std::string_view bytes);

// Encodes by the engine's codec rules. Non-finite numbers are written as 0, so every
// request can be written.
std::string SerializeEpRequest(const json::EpRequestT& request);

struct DeviceList {
    std::vector<json::DevicesT> devices;
    // False when the text is not a well-formed JSON array of devices, or when a device
    // could not be read to its end (the devices before it are kept).
    bool ok = false;
};

DeviceList GetDeviceInfoList(std::string_view bytes);

}  // namespace vesk::loclib
