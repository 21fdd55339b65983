// The engine's JSON codec over the texts it reads from outside: location requests and replies and
// the site-device list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "location/location_json/codec.h"
#include "location/loclib/messages.h"
#include "tests/fuzz/fuzz_support.h"

using namespace vesk::loclib;

namespace {

// What the engine writes it reads back as the same record: writing, reading and writing again
// gives the same text.
template <class Read, class Write>
void checkStable(std::string_view text, Read read, Write write) {
    const std::string once = write(read(text));
    const std::string twice = write(read(once));
    VESK_FUZZ_CHECK(once == twice, "a written record does not read back as itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vesk::fuzz::runOnThreadStack([text] {
        checkStable(
            text, [](std::string_view in) { return DeserializeEpRequest(in); },
            [](const json::EpRequestT& request) { return SerializeEpRequest(request); });
        checkStable(
            text, [](std::string_view in) { return DeserializeEpResponse(in); },
            [](const json::EpResponseT& response) { return json::encode(response); });

        const DeviceList devices = GetDeviceInfoList(text);
        if (devices.ok) {
            const std::string written = json::encode(json::List<json::DevicesT>(devices.devices));
            const DeviceList again = GetDeviceInfoList(written);
            VESK_FUZZ_CHECK(again.ok && again.devices.size() == devices.devices.size(),
                            "a written device list does not read back");
        }
    });
    return 0;
}
