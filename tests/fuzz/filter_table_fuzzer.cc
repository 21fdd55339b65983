// The organisation's beacon filter table built from a site-devices reply, and the lookups the
// scanner makes in it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/runtime/virtual_runtime.h"
#include "platform/storage/key_value_store.h"
#include "sdk/sensing/filter_list_manager.h"
#include "sdk/sensing/sensing_log.h"
#include "tests/fuzz/fuzz_support.h"

using namespace vesk::sensing;
using vesk::platform::KeyValueStore;
using vesk::platform::VirtualRuntime;

namespace {

struct Environment {
    Environment() {
        // Every entry is formatted (an observer makes every level wanted) and stays in memory: the
        // store's writes wait for a runtime that never advances.
        log::setObserver([](log::Level, std::string_view, std::string_view) {});
        KeyValueStore::setStandard(
            KeyValueStore::open(std::filesystem::temp_directory_path() / "vesk_fuzz_defaults.plist",
                                &storeRuntime, 3600.0));
    }
    VirtualRuntime storeRuntime;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Environment environment;
    const auto items = nlohmann::json::parse(data, data + size, nullptr, false);
    if (items.is_discarded()) return 0;

    VeskFilterListManager table;
    table.procuredBeaconResponseAndOrgID(items,
                                         std::string("12345678-9abc-def0-1234-aaaaaaaaaaaa"));
    (void)table.listOfQBLEs();

    // Each item looked up as a beacon, and each key of the table as the scanner would hear it.
    if (items.is_array()) {
        for (const auto& item : items) (void)table.getParametersForBeacon(item);
    }
    for (const auto& [key, value] : table.filterHashMap()) {
        VESK_FUZZ_CHECK(table.filterHashKey().contains(key), "a table entry without its key");
        (void)table.getParametersForEddystoneUID(std::string_view(key).substr(0, 20),
                                                 std::string_view(key).substr(20));
        (void)table.checkBeaconNamespaceWithOrgID(std::string_view(key).substr(0, 20),
                                                  "12345678-9abc-def0-1234-aaaaaaaaaaaa");
    }
    return 0;
}
