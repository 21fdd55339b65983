// The stand-in cloud's handling of what an authenticated client sends: REST queries of both forms
// answered from the sample site, and location requests (text or compressed) located and answered.
// The first byte chooses the subject; the rest is the frame's payload.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/text/outside_json.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/terminator/cloud/location_answer.h"
#include "tools/terminator/cloud/locator.h"
#include "tools/terminator/cloud/request_payload.h"
#include "tools/terminator/cloud/site_rest.h"

namespace {

using namespace vesk;
using nlohmann::json;

struct Cloud {
    Cloud() {
        auto loaded = sim::SiteFile::load(VESK_SIM_SITES_DIR "/office.json");
        VESK_FUZZ_CHECK(loaded.ok(), "the sample site does not load");
        site.emplace(std::move(*loaded));
        locator.emplace(*site);
        rest.emplace(*site, "https://127.0.0.1:1/floorplans", terminator::SiteRestLimits{4096, 8});
    }
    std::optional<sim::SiteFile> site;
    std::optional<terminator::Locator> locator;
    std::optional<terminator::SiteRest> rest;
};

void locationRequest(Cloud& cloud, cloud::ByteView payload) {
    const auto text = terminator::requestText(payload);
    if (!text) return;
    const json request = platform::readOutsideJson(*text);
    if (!request.is_object()) return;
    const auto estimate = cloud.locator->locate(terminator::beamsOfRequest(request));
    if (!estimate) return;
    VESK_FUZZ_CHECK(std::isfinite(estimate->x) && std::isfinite(estimate->y),
                    "a position that is not a number");
    const json answer = terminator::locationResponse(
        request, *estimate, terminator::AnswerContext{"fuzz", "1:1:1", 1, 1767225600.0});
    (void)answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Cloud cloud;
    if (size == 0) return 0;
    const cloud::ByteView payload(data + 1, size - 1);
    fuzz::runOnThreadStack([&] {
        if (data[0] % 2 == 0) {
            const std::string_view text(reinterpret_cast<const char*>(payload.data()),
                                        payload.size());
            const json answer = cloud.rest->answer(text, "");
            VESK_FUZZ_CHECK(answer.is_object() || answer.is_array(), "a REST answer of no kind");
            (void)answer.dump(-1, ' ', false, json::error_handler_t::replace);
        } else {
            locationRequest(cloud, payload);
        }
    });
    return 0;
}
