// The setting of the fuzz programs of the sensing layer: its log formatted but kept in memory, and
// the organisation whose filter table they build.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/runtime/virtual_runtime.h"
#include "platform/storage/key_value_store.h"
#include "sdk/sensing/sensing_log.h"

namespace vesk::fuzz {

inline constexpr const char* kOrgID = "12345678-9abc-def0-1234-aaaaaaaaaaaa";

// Made once per program (a function-local static in LLVMFuzzerTestOneInput).
struct SensingEnvironment {
    SensingEnvironment() {
        // Every entry is formatted (an observer makes every level wanted) and stays in memory: the
        // store's writes wait for a runtime that never advances.
        sensing::log::setObserver([](sensing::log::Level, std::string_view, std::string_view) {});
        platform::KeyValueStore::setStandard(platform::KeyValueStore::open(
            std::filesystem::temp_directory_path() / "vesk_fuzz_defaults.plist", &storeRuntime,
            3600.0));
    }
    platform::VirtualRuntime storeRuntime;
};

}  // namespace vesk::fuzz
