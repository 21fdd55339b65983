/*
 * Thin wrappers over the JSON codec: the decoders start from default records and ignore the decode
 * status, while GetDeviceInfoList keeps the status to set its ok flag.
 */
#include "location/loclib/messages.h"

namespace vesk::loclib {

json::EpRequestT DeserializeEpRequest(std::string_view bytes) {
    json::EpRequestT r;
    json::decode(bytes, r);
    return r;
}

json::EpResponseT DeserializeEpResponse(std::string_view bytes) {
    json::EpResponseT r;
    json::decode(bytes, r);
    return r;
}

std::string SerializeEpRequest(const json::EpRequestT& request) { return json::encode(request); }

DeviceList GetDeviceInfoList(std::string_view bytes) {
    json::List<json::DevicesT> list;
    const json::DecodeStatus st = json::decode(bytes, list);
    DeviceList out;
    // A list that decodes to null leaves devices empty and ok false.
    out.ok = st == json::DecodeStatus::Ok && list.has_value();
    if (list) out.devices = std::move(*list);
    return out;
}

}  // namespace vesk::loclib
