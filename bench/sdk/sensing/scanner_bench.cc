// Cost of the scanner's hot paths: parsing a mixed advertisement stream with its filter-table
// lookups, and the once-a-second drain.
#include <benchmark/benchmark.h>

#include "bench/common/allocation_counter.h"
#include "platform/bluetooth/advertisement_builders.h"
#include "platform/bluetooth/simulated_central_manager.h"
#include "platform/runtime/virtual_runtime.h"
#include "sdk/sensing/beacon_manager.h"
#include "sdk/sensing/filter_list_manager.h"

namespace {

using namespace vesk;
namespace bt = platform::bluetooth;
namespace packets = bt::packets;
using nlohmann::json;

// The org namespace bytes in mixedStream repeat the first ten bytes of this ID.
constexpr const char* kOrgID = "12345678-9abc-def0-1234-000000000000";
constexpr const char* kApUuid = "12345678-9ABC-DEF0-1234-56789ABCDEF0";

// 5,000 access-point keys (1,250 majors with 4 minors) and 5,000 third party entries.
std::shared_ptr<sensing::VeskFilterListManager> bigTable() {
    // 1250 majors times 4 minors gives 5000 ap keys, one major per item.
    auto table = std::make_shared<sensing::VeskFilterListManager>();
    json items = json::array();
    for (int major = 0; major < 1250; ++major) {
        items.push_back({{"type", "ap"},
                         {"uuid", kApUuid},
                         {"major", major},
                         {"minors", json::array({1, 2, 3, 4})}});
    }
    // Third-party majors are i / 100 and minors are i % 100, so i = 4999 gives major 49 and minor
    // 99.
    for (int i = 0; i < 5000; ++i) {
        items.push_back({{"type", "ibeacon"},
                         {"ibeacon_uuid", "b9407f30-f5f8-466e-aff9-25556b57fe6d"},
                         {"ibeacon_major", i / 100},
                         {"ibeacon_minor", i % 100},
                         {"uuid", "AAAA0000-0000-0000-0000-00000000000A"},
                         {"major", i / 100},
                         {"minors", json::array({i % 100})}});
    }
    // All 10,000 entries are loaded in one call, together with the org ID.
    table->procuredBeaconResponseAndOrgID(items, std::string(kOrgID));
    return table;
}

// Bundles the three values the discovery callback takes, so the loop passes stored data only.
struct Packet {
    bt::Peripheral peripheral;
    bt::AdvertisementData record;
    int rssi;
};

// A stream in which every kind the scanner reads appears, listed and unlisted, with noise.
std::vector<Packet> mixedStream() {
    std::vector<Packet> stream;
    auto altUuid = packets::parseUuid("2f234454-cf6d-4a0f-adf2-f4911ba9ffa6").value();
    packets::Namespace org{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x12, 0x34};
    packets::Namespace other{0xed, 0xd1, 0xed, 0xd1, 0xed, 0xd1, 0xed, 0xd1, 0xed, 0xd1};
    // 1024 packets, with the kind set by i % 8: 0 is AltBeacon, 1 and 2 are org UIDs, 3 is a
    // foreign UID, 4 is TLM, 5 is a scan response, and 6 and 7 are noise, so a quarter of the
    // stream is noise.
    for (int i = 0; i < 1024; ++i) {
        auto major = static_cast<std::uint16_t>(i % 1300);
        // RSSI steps from -50 down to -94 and repeats every 45 packets.
        int rssi = -50 - i % 45;
        switch (i % 8) {
            case 0:
                stream.push_back({{"alt", {}}, packets::altBeacon(altUuid, major, 1), rssi});
                break;
            case 1:
            case 2: {  // organisation UIDs; majors above 1249 are not listed
                // The instance holds the major's low byte, then its high byte, then a minor of 1
                // to 4, matching the minors listed in the table; i = 9 gives {9, 0, 2, 0, 0, 0}.
                packets::Instance instance{static_cast<std::uint8_t>(major & 0xff),
                                           static_cast<std::uint8_t>(major >> 8),
                                           static_cast<std::uint8_t>(1 + i % 4),
                                           0,
                                           0,
                                           0};
                stream.push_back({{"uid", {}},
                                  packets::eddystone(packets::eddystoneUidPayload(org, instance)),
                                  rssi});
                break;
            }
            case 3:
                stream.push_back(
                    {{"other", {}},
                     packets::eddystone(packets::eddystoneUidPayload(other, {0, 0, 0, 0, 0, 1})),
                     rssi});
                break;
            case 4:
                stream.push_back(
                    {{"tlm", {}},
                     packets::eddystone(packets::eddystoneTlmPayload(3000, 20.0, i, i)),
                     rssi});
                break;
            case 5:
                stream.push_back(
                    {{"srsp", std::string("EST")},
                     packets::scanResponse(
                         "EST", packets::scanResponsePayload({1, 2, 3, 4, 5, 6}, 0xC2,
                                                             static_cast<std::uint16_t>(i % 60),
                                                             static_cast<std::uint16_t>(i % 100))),
                     rssi});
                break;
            default:
                stream.push_back(
                    {{"noise", std::nullopt}, packets::noise(static_cast<std::uint32_t>(i)), rssi});
                break;
        }
    }
    return stream;
}

void BM_ParseMixedStreamAgainstTenThousandEntries(benchmark::State& state) {
    platform::VirtualRuntime runtime;
    auto adapter = bt::SimulatedAdapter::create();
    auto scanner = sensing::VeskBeaconManager::create(runtime, adapter->factory());
    auto central = adapter->managers().front();
    scanner->setVeskFilterListManager(bigTable());
    scanner->setOrgID(std::string(kOrgID));
    scanner->setVeskCommonDelegateManagerInstance(
        std::make_shared<services::VeskCommonDelegateManager>());
    std::vector<sensing::ThirdPartyBeacon> thirdParty;
    // 200 third-party beacons with majors 0 and 1 and minors 0 to 99.
    for (int i = 0; i < 200; ++i)
        thirdParty.push_back({"aaaa0000-0000-0000-0000-00000000000a", i / 100, i % 100, 100});
    scanner->setThirdPartyBeacons(thirdParty);
    auto stream = mixedStream();

    // Each iteration feeds one packet and wraps around the 1024-packet stream, so the time is per
    // advertisement.
    std::size_t next = 0;
    std::uint64_t allocationsBefore = vesk::bench::allocationCount();
    for (auto _ : state) {
        const Packet& packet = stream[next];
        scanner->centralManagerDidDiscoverPeripheralAdvertisementDataRSSI(
            *central, packet.peripheral, packet.record, packet.rssi);
        next = (next + 1) % stream.size();
    }
    // Allocations over the whole loop divided by the iteration count gives the mean per
    // advertisement; allocations made during setup are excluded by taking the baseline after it.
    double allocations = static_cast<double>(vesk::bench::allocationCount() - allocationsBefore);
    state.counters["allocs/adv"] =
        benchmark::Counter(allocations / static_cast<double>(state.iterations()));
    state.SetLabel("ns per advertisement");
}
BENCHMARK(BM_ParseMixedStreamAgainstTenThousandEntries);

// bus:1 posts the beam records on an event bus (as the central manager's wiring does); bus:0 shows
// the drain without that copy.
void BM_DrainFiveHundredSightingsOverSixtyBeacons(benchmark::State& state) {
    platform::VirtualRuntime runtime;
    auto adapter = bt::SimulatedAdapter::create();
    auto scanner = sensing::VeskBeaconManager::create(runtime, adapter->factory());
    // The bus is wired only for the bus:1 run, so bus:0 drains without posting anything.
    if (state.range(0) != 0) {
        scanner->setVeskCommonDelegateManagerInstance(
            std::make_shared<services::VeskCommonDelegateManager>());
    }
    // 6 majors times 10 minors gives 60 listed beacons under one UUID.
    services::VeskQBLEList qble;
    for (int major = 0; major < 6; ++major) {
        for (int minor = 0; minor < 10; ++minor)
            qble["aaaa0000-0000-0000-0000-00000000000a"][major].push_back(minor);
    }
    scanner->setQBleList(qble);
    const std::string uuid = "aaaa0000-0000-0000-0000-00000000000a";
    const std::string frame = "<00ecaaaa 00000000 00000000 00000000 00010000>";
    for (auto _ : state) {
        // Refilling 500 sightings is paused out of the timing, so only getBeaconInformation is
        // measured.
        state.PauseTiming();
        for (int i = 0; i < 500; ++i) {
            // 7 and 60 share no factor, so beacon cycles through all 60 values. 500 sightings give
            // 20 beacons 9 sightings each and the other 40 beacons 8 each. For i = 13: beacon 31
            // gives minor 1, major 3 and RSSI -69.
            int beacon = (i * 7) % 60;
            scanner->addToAllBeaconsListWithBeaconMajorRSSIUuidTypeAndFrame(
                beacon % 10, beacon / 10, -50 - (i * 13) % 50, uuid, "Eddystone", frame);
        }
        state.ResumeTiming();
        auto records = scanner->getBeaconInformation();
        // Keeps the drained records alive so the call is not dropped.
        benchmark::DoNotOptimize(records);
    }
    state.SetLabel("one drain");
}
BENCHMARK(BM_DrainFiveHundredSightingsOverSixtyBeacons)
    ->ArgName("bus")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
