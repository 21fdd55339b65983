// Cost of merging one site's device list into the organisation's beacon lists and into the beacon
// filter table, for a "ble" record that lists many minors: a first load into empty lists, and the
// same list merged again into lists that already hold it (a refresh, or a second site with the same
// major), and the whole of a device-list reply on the main queue of a manager (its last awaited
// list: stored in the engine, merged, and the lists handed over). The argument is the number of
// minors in the record.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/sdk/central/bench_host.h"
#include "platform/bluetooth/simulated_central_manager.h"
#include "platform/location/simulated_location_manager.h"
#include "platform/motion/simulated_motion.h"
#include "platform/network/simulated_network.h"
#include "platform/runtime/virtual_runtime.h"
#include "platform/storage/key_value_store.h"
#include "platform/storage/paths.h"
#include "sdk/central/core/central_manager.h"
#include "sdk/central/engine/central_engine.h"
#include "sdk/central/site_data/beacon_lists.h"
#include "sdk/sensing/beacon_manager.h"
#include "sdk/sensing/filter_list_manager.h"
#include "sdk/services/event_bus.h"
#include "sdk/services/logging/console_logger.h"

namespace {

using json = nlohmann::json;

constexpr const char* kUuid = "F7826DA6-4FA2-4E98-8024-BC5B71E0893E";

json deviceList(std::int64_t minors) {
    json list = json::array();
    for (std::int64_t i = 0; i < minors; ++i) list.push_back(i);
    return json::array({json{{"id", "dev-1"},
                             {"type", "ble"},
                             {"uuid", kUuid},
                             {"major", 7},
                             {"minors", std::move(list)}}});
}

void BM_BeaconListsFirstLoad(benchmark::State& state) {
    const json list = deviceList(state.range(0));
    for (auto _ : state) {
        vesk::central::MacDictionary macs;
        vesk::central::QBLEList qble;
        vesk::central::ThirdPartyBeacons thirdParty;
        vesk::central::checkIfBeaconDetailsExists(list, macs, qble, thirdParty);
        benchmark::DoNotOptimize(&thirdParty);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_BeaconListsMergeAgain(benchmark::State& state) {
    const json list = deviceList(state.range(0));
    vesk::central::MacDictionary loadedMacs;
    vesk::central::QBLEList loadedQble;
    vesk::central::ThirdPartyBeacons loadedThirdParty;
    vesk::central::checkIfBeaconDetailsExists(list, loadedMacs, loadedQble, loadedThirdParty);
    for (auto _ : state) {
        state.PauseTiming();
        auto macs = loadedMacs;
        auto qble = loadedQble;
        auto thirdParty = loadedThirdParty;
        state.ResumeTiming();
        vesk::central::checkIfBeaconDetailsExists(list, macs, qble, thirdParty);
        benchmark::DoNotOptimize(&thirdParty);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FilterTableFirstLoad(benchmark::State& state) {
    const json list = deviceList(state.range(0));
    for (auto _ : state) {
        vesk::sensing::VeskFilterListManager table;
        table.procuredBeaconResponseAndOrgID(list, std::string("org"));
        benchmark::DoNotOptimize(&table);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FilterTableMergeAgain(benchmark::State& state) {
    const json list = deviceList(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        vesk::sensing::VeskFilterListManager table;
        table.procuredBeaconResponseAndOrgID(list, std::string("org"));
        state.ResumeTiming();
        table.procuredBeaconResponseAndOrgID(list, std::string("org"));
        benchmark::DoNotOptimize(&table);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A manager whose engine takes the device list's text and does nothing with it.
struct Host : vesk::bench::BenchHost {
    Host() : BenchHost("device-list") {}
};

// A site's device list arriving as the last one a first load awaits, into lists that already hold
// it (the organisation's second site with the same major, or a reconnection's first load): from
// the reply's dispatch to the hand-over's work on the main queue.
void BM_DeviceListReplyOnTheMainQueue(benchmark::State& state) {
    const json list = deviceList(state.range(0));
    Host host;
    auto& f = host.impl().fields();
    f.siteCount = 1;
    host.impl().didReceiveRestResponseForType(list, "beacons");
    host.runtime.runUntilIdle();
    for (auto _ : state) {
        state.PauseTiming();
        f.isCheckingForNewerBeacons = false;
        f.siteCount = 1;
        state.ResumeTiming();
        host.impl().didReceiveRestResponseForType(list, "beacons");
        host.runtime.runUntilIdle();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_DeviceListReplyOnTheMainQueue)
    ->Arg(80'000)
    ->Arg(160'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BeaconListsFirstLoad)->Arg(80'000)->Arg(160'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BeaconListsMergeAgain)->Arg(80'000)->Arg(160'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterTableFirstLoad)->Arg(80'000)->Arg(160'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterTableMergeAgain)->Arg(80'000)->Arg(160'000)->Unit(benchmark::kMillisecond);
