// The engine's JSON codec over the texts it reads from outside (location requests and replies and
// the site-device list), and the operations behind every exported engine function that takes
// JSON, run on one client record in the order the input gives.
//
// The input is read whole by the codec, then cut at each 0x1E byte into at most 12 parts; the
// first byte of a part chooses the operation and the rest is its JSON text.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "location/location_json/codec.h"
#include "location/loclib/fusion/store.h"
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

// The store's operations that take JSON, and the others that read what they stored. Nothing may
// throw (the exported functions would turn it into a failure), and every answer is JSON.
void runOperations(std::string_view input) {
    fusion::Store store([] { return 1520139967.0; }, "0123456789abcdef0123456789abcdef01234567");
    store.InitializeDR("");
    std::uint64_t key = 0;
    for (int part = 0; part < 12 && !input.empty(); ++part) {
        const std::size_t cut = input.find('\x1e');
        std::string_view piece = input.substr(0, cut);
        input = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
        if (piece.empty()) continue;
        const unsigned char op = static_cast<unsigned char>(piece.front());
        const std::string_view text = piece.substr(1);
        switch (op % 10) {
            case 0:
                store.StoreSiteDevices("", text);
                break;
            case 1:
                store.StoreMapInfo("", text);
                break;
            case 2:
                store.StoreOneMapInfo("", text);
                break;
            case 3:
            case 4: {
                const std::string answer = store.GetLocationEstimate("", text, key++);
                VESK_FUZZ_CHECK(answer.empty() || nlohmann::json::accept(answer),
                                "an estimate's answer is not JSON");
                break;
            }
            case 5:
                store.StoreEpResponse("", text, static_cast<std::int64_t>(op) * 7);
                break;
            case 6:
                store.StoreWayfindingPath("", text);
                break;
            case 7:
                store.Insert("", text);
                break;
            case 8:
                store.GetMapId("", text);
                break;
            default:
                store.ClearWayfindingPath("");
                store.DetectMotion("");
                store.InitializeDR("");
                break;
        }
    }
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

        runOperations(text);
    });
    return 0;
}
