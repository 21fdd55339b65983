// Map records as the site's maps download them: a list of records, one record, and the wayfinding
// path list laid on a stored map.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "location/loclib/paths/paths.h"
#include "tests/fuzz/fuzz_support.h"

using namespace vesk::loclib::paths;

namespace {

// A map with a scale, for the wayfinding list to be laid on.
constexpr std::string_view kScaledMap =
    R"({"id":"m1","org_id":"o","site_id":"s","ppm":10,"width":1000,"height":500})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vesk::fuzz::runOnThreadStack([text] {
        PathMap list;
        (void)list.Store(text);
        for (const auto& [key, paths] : list.Site) (void)list.GetConfigMapID(key.Map);

        PathMap one;
        (void)one.StoreOne(text);

        PathMap scaled;
        VESK_FUZZ_CHECK(scaled.StoreOne(kScaledMap), "the scaled map is not stored");
        (void)scaled.SetWayfinding(text, "m1");
        (void)scaled.ClearWayfinding();
    });
    return 0;
}
