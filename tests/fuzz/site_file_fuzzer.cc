// The site file loader: the document a simulation or the stand-in cloud is started with, read and
// checked, then every answer it gives.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/sim/site_transmitters.h"
#include "platform/text/outside_json.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/sim/site_file.h"

using namespace vesk;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzz::runOnThreadStack([text] {
        json document = platform::readOutsideJson(text);
        if (document.is_discarded()) return;
        (void)platform::sim::transmittersFromSite(document);
        // No image exists below this folder: a map that names one is refused.
        auto site = sim::SiteFile::parse(std::move(document), "/nonexistent-site-folder");
        if (!site) return;
        for (const auto& transmitter : site->transmitters()) {
            VESK_FUZZ_CHECK(!transmitter.frames.empty() ||
                                transmitter.kind == platform::sim::BeaconKind::EddystoneUrl,
                            "a transmitter that sends nothing");
        }
        (void)site->sites().dump();
        (void)site->client().dump();
        for (const auto& floor : site->floors()) {
            (void)site->devicesOfSite(floor.siteId);
            (void)site->zonesOfSite(floor.siteId);
            (void)site->virtualBeaconsOfMap(floor.mapId);
            if (auto maps = site->mapsOfSite(floor.siteId, "https://127.0.0.1:1/floorplans"))
                (void)maps->dump();
        }
        for (const auto& device : site->devices()) {
            if (!device.minors.empty())
                (void)site->deviceFor(device.uuid, device.major, device.minors.front());
        }
        (void)site->sitesForEddystone(json::object()).dump();
    });
    return 0;
}
