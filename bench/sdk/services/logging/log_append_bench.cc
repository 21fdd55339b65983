// Cost of one kept SDK log entry at several store sizes. The store holds exactly `size` entries
// (the cap equals the size, so every append also drops the oldest), in user defaults that coalesce
// their writes as the process store does.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/runtime/virtual_runtime.h"
#include "platform/storage/key_value_store.h"
#include "platform/storage/paths.h"
#include "sdk/services/logging/log_event.h"
#include "sdk/services/logging/sdk_logger.h"

namespace {

using namespace vesk;

class ScanManager {};

// A fresh sandbox whose log store holds `size` entries.
struct Sandbox {
    explicit Sandbox(std::size_t size)
        : root(std::filesystem::temp_directory_path() /
               ("vesk-bench-log-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(root);
        platform::Paths::setRoot(root);
        store = platform::KeyValueStore::open(root / "data" / "user-defaults.plist", &runtime);
        platform::KeyValueStore::setStandard(store);
        services::VeskSDKLogger::resetProcessState();
        services::VeskSDKLogger::setMaxStoredEntries(size);
        services::VeskLogEvent::setClock(&runtime.clock());
        ScanManager manager;
        for (std::size_t i = 0; i < size; ++i) {
            services::VeskLogEvent::logWarnMessage("Scan restarted after 1.5 s; 14 beacons heard",
                                                   &manager);
        }
    }
    ~Sandbox() {
        services::VeskLogEvent::setClock(nullptr);
        services::VeskSDKLogger::resetProcessState();
        platform::KeyValueStore::setStandard(nullptr);
        store.reset();
        std::filesystem::remove_all(root);
    }

    std::filesystem::path root;
    platform::VirtualRuntime runtime;
    std::shared_ptr<platform::KeyValueStore> store;
};

// One entry as the managers write it: level filter, entry, key, in-place store update, trim.
void BM_SdkLogAppend(benchmark::State& state) {
    Sandbox sandbox(static_cast<std::size_t>(state.range(0)));
    ScanManager manager;
    for (auto _ : state) {
        services::VeskLogEvent::logWarnMessage("Scan restarted after 1.5 s; 14 beacons heard",
                                               &manager);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SdkLogAppend)->Arg(100)->Arg(1000)->Arg(10000);

// For comparison: the user defaults written out after every entry, which is what an append would
// cost if it wrote the whole store each time. In the SDK this write happens at most once a second.
void BM_SdkLogAppendAndWriteStore(benchmark::State& state) {
    Sandbox sandbox(static_cast<std::size_t>(state.range(0)));
    ScanManager manager;
    for (auto _ : state) {
        services::VeskLogEvent::logWarnMessage("Scan restarted after 1.5 s; 14 beacons heard",
                                               &manager);
        sandbox.store->synchronize();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SdkLogAppendAndWriteStore)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond);

// A filtered-out entry: only the level test.
void BM_SdkLogFilteredOut(benchmark::State& state) {
    Sandbox sandbox(0);
    ScanManager manager;
    for (auto _ : state) services::VeskLogEvent::logDebugMessage("dropped at level 3", &manager);
}
BENCHMARK(BM_SdkLogFilteredOut);

}  // namespace
