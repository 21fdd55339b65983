// Bluetooth advertisements heard by the scanner, with an organisation filter table in place.
//
// The input is a run of received packets, each one byte of RSSI (signed), one byte of length and
// the packet's advertising data as it is on the air: AD structures of a length byte, a type byte
// and data. The types an OS hands to the SDK are decoded into its advertisement record: complete
// or short local name (09, 08), manufacturer data (FF), 16-bit service data (16) and lists of
// 16-bit services (02, 03).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "platform/bluetooth/simulated_central_manager.h"
#include "platform/runtime/virtual_runtime.h"
#include "sdk/sensing/advertisement_readers.h"
#include "sdk/sensing/beacon_manager.h"
#include "tests/fuzz/sensing_environment.h"

namespace bt = vesk::platform::bluetooth;
using namespace vesk::sensing;
using vesk::fuzz::kOrgID;
using vesk::platform::VirtualRuntime;

namespace {

// The organisation's table: an access point, an iBeacon and an Eddystone-UID beacon of a third
// party, as the site-devices reply lists them.
const nlohmann::json& siteDevices() {
    static const nlohmann::json items = nlohmann::json::parse(R"([
        {"type": "ap", "uuid": "12345678-9ABC-DEF0-1234-56789ABCDEF0", "major": 4660,
         "minors": [1, 2]},
        {"type": "ibeacon", "ibeacon_uuid": "b9407f30-f5f8-466e-aff9-25556b57fe6d",
         "ibeacon_major": 100, "ibeacon_minor": 200,
         "uuid": "AAAA0000-0000-0000-0000-00000000000A", "major": 5, "minors": [6]},
        {"type": "eddystone-uid", "eddystone_namespace": "edd1edd1edd1edd1edd1",
         "eddystone_instance": "000000000001",
         "uuid": "AAAA0000-0000-0000-0000-00000000000A", "major": 5, "minors": [7]}
    ])");
    return items;
}

std::uint16_t littleEndian16(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

// The record an OS makes of one packet's AD structures; a structure running past the end ends it.
bt::AdvertisementData decodePacket(std::span<const std::uint8_t> packet) {
    bt::AdvertisementData record;
    while (packet.size() >= 2) {
        const std::size_t length = packet[0];
        if (length == 0 || length > packet.size() - 1) break;
        const std::uint8_t type = packet[1];
        const auto data = packet.subspan(2, length - 1);
        switch (type) {
            case 0x08:
            case 0x09:
                record.localName = std::string(data.begin(), data.end());
                break;
            case 0xFF:
                record.manufacturerData = bt::Bytes(data.begin(), data.end());
                break;
            case 0x16:
                if (data.size() >= 2) {
                    record.serviceData.push_back(
                        {littleEndian16(data), bt::Bytes(data.begin() + 2, data.end())});
                }
                break;
            case 0x02:
            case 0x03:
                for (std::size_t i = 0; i + 1 < data.size(); i += 2)
                    record.serviceUuids.push_back(littleEndian16(data.subspan(i, 2)));
                break;
            default:
                break;
        }
        packet = packet.subspan(length + 1);
    }
    return record;
}

// Every reader is total: whatever the payload, it answers without reading past it.
void readAll(const bt::AdvertisementData& record) {
    if (record.manufacturerData) {
        (void)isAltBeacon(*record.manufacturerData);
        (void)readAltBeacon(*record.manufacturerData);
    }
    if (const bt::Bytes* eddystone = record.payloadFor(bt::kEddystoneService)) {
        (void)eddystoneFrameType(*eddystone);
        (void)readEddystoneUid(*eddystone);
    }
    (void)readScanResponse(record);
    (void)record.description();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static vesk::fuzz::SensingEnvironment environment;
    VirtualRuntime runtime;
    auto adapter = bt::SimulatedAdapter::create();
    auto scanner = VeskBeaconManager::create(runtime, adapter->factory());
    auto table = std::make_shared<VeskFilterListManager>();
    table->procuredBeaconResponseAndOrgID(siteDevices(), std::string(kOrgID));
    scanner->setVeskFilterListManager(table);
    scanner->setOrgID(std::string(kOrgID));
    scanner->setThirdPartyBeacons({{"AAAA0000-0000-0000-0000-00000000000A", 5, 6, -12}});
    scanner->setIsDataCollectionOn((size % 2) == 0);
    scanner->start();
    runtime.runUntilIdle();

    std::span<const std::uint8_t> input(data, size);
    const bt::Peripheral peripheral{"peripheral", std::nullopt};
    auto central = adapter->managers().front();
    while (input.size() >= 2) {
        const int rssi = static_cast<std::int8_t>(input[0]);
        const std::size_t length = std::min<std::size_t>(input[1], input.size() - 2);
        const bt::AdvertisementData record = decodePacket(input.subspan(2, length));
        input = input.subspan(2 + length);
        readAll(record);
        scanner->centralManagerDidDiscoverPeripheralAdvertisementDataRSSI(*central, peripheral,
                                                                          record, rssi);
    }
    runtime.runUntilIdle();
    (void)scanner->getBeaconInformation();
    (void)scanner->getBeaconFrameInformation();
    (void)scanner->getBeaconInformationForSiteSearch();
    (void)scanner->getBeaconTypesInformation();
    scanner->stop();
    runtime.runUntilIdle();
    return 0;
}
