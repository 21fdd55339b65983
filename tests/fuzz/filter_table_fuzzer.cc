// The organisation's beacon filter table built from a site-devices reply, and the lookups the
// scanner makes in it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "sdk/sensing/filter_list_manager.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/sensing_environment.h"

using namespace vesk::sensing;
using vesk::fuzz::kOrgID;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static vesk::fuzz::SensingEnvironment environment;
    const auto items = nlohmann::json::parse(data, data + size, nullptr, false);
    if (items.is_discarded()) return 0;

    VeskFilterListManager table;
    table.procuredBeaconResponseAndOrgID(items, std::string(kOrgID));
    (void)table.listOfQBLEs();

    // Each item looked up as a beacon, and each key of the table as the scanner would hear it.
    if (items.is_array()) {
        for (const auto& item : items) (void)table.getParametersForBeacon(item);
    }
    // Keys of 20 characters and more split as a namespace and an instance; shorter ones (those of
    // iBeacon entries, and of short Eddystone entries) are looked up whole, with no instance.
    for (const auto& [key, value] : table.filterHashMap()) {
        VESK_FUZZ_CHECK(table.filterHashKey().contains(key), "a table entry without its key");
        const std::string_view whole(key);
        const std::size_t cut = std::min<std::size_t>(whole.size(), 20);
        (void)table.getParametersForEddystoneUID(whole.substr(0, cut), whole.substr(cut));
        (void)table.checkBeaconNamespaceWithOrgID(whole.substr(0, cut), kOrgID);
    }
    return 0;
}
