/*
 * Tests the transmitter that makes the phone advertise its own device UUID as an iBeacon, on a
 * simulated adapter and a virtual clock. Each test drives it with init, start and stop calls and
 * adapter power changes. It then inspects the newest simulated peripheral manager's advertisement,
 * decoded by readIBeacon. The last test routes that advertisement through a simulated radio to a
 * second adapter's central manager, checking what another phone hears.
 */
#include "sdk/sensing/beacon_transmit_manager.h"

#include <gtest/gtest.h>

#include "platform/bluetooth/simulated_central_manager.h"
#include "platform/bluetooth/simulated_peripheral_manager.h"
#include "platform/runtime/virtual_runtime.h"
#include "platform/sim/radio.h"
#include "sdk/services/identity/id_generator.h"
#include "tests/sdk/sensing/scanner_harness.h"
#include "tests/sdk/sensing/temporary_defaults.h"

namespace vesk::sensing {
namespace {

namespace bt = platform::bluetooth;
using testing::LogCapture;

// The identity an iBeacon manufacturer payload carries.
struct IBeaconIdentity {
    std::string uuid;  // lower case
    int major = -1;
    int minor = -1;
    int measuredPower = 0;
};

// Accepts only a 25-byte manufacturer payload with the fixed four-byte prefix, else returns
// nullopt; bytes 4 to 19 become the UUID, 20-21 and 22-23 the big-endian major and minor, byte 24
// the signed measured power.
std::optional<IBeaconIdentity> readIBeacon(const bt::AdvertisementData& advertisement) {
    const auto& bytes = advertisement.manufacturerData;
    if (!bytes || bytes->size() != 25 || (*bytes)[0] != 0x4C || (*bytes)[1] != 0x00 ||
        (*bytes)[2] != 0x02 || (*bytes)[3] != 0x15) {
        return std::nullopt;
    }
    static const char* digits = "0123456789abcdef";
    IBeaconIdentity id;
    for (int i = 0; i < 16; ++i) {
        // A dash before bytes 4, 6, 8 and 10 gives the 8-4-4-4-12 layout, two lower-case hex
        // digits per byte.
        if (i == 4 || i == 6 || i == 8 || i == 10) id.uuid += '-';
        id.uuid += digits[(*bytes)[4 + i] >> 4];
        id.uuid += digits[(*bytes)[4 + i] & 0xF];
    }
    // Big-endian: bytes 0x00 and 0x7B give major 123.
    id.major = (*bytes)[20] << 8 | (*bytes)[21];
    id.minor = (*bytes)[22] << 8 | (*bytes)[23];
    // The cast through int8_t makes a byte such as 0xFF read as -1, not 255.
    id.measuredPower = static_cast<std::int8_t>((*bytes)[24]);
    return id;
}

class TransmitTest : public ::testing::Test {
protected:
    void SetUp() override {
        transmitter = VeskBeaconTransmitManager::create(runtime, adapter->peripheralFactory());
    }
    // The newest peripheral manager, since a stop and start builds a new one; null before any
    // exists.
    std::shared_ptr<bt::SimulatedPeripheralManager> peripheral() const {
        auto managers = adapter->peripheralManagers();
        return managers.empty() ? nullptr : managers.back();
    }
    // The UUID the phone should advertise, in the lower case readIBeacon produces.
    std::string deviceUuid() const {
        return services::VeskIDGenerator::lowercaseText(services::VeskIDGenerator::getVeskUUID());
    }

    testing::TemporaryDefaults defaults;
    LogCapture logs;
    platform::VirtualRuntime runtime;
    std::shared_ptr<bt::SimulatedAdapter> adapter = bt::SimulatedAdapter::create();
    std::shared_ptr<VeskBeaconTransmitManager> transmitter;
};

TEST_F(TransmitTest, ThePhoneAdvertisesItsDeviceUuidAsAnAssetBeacon) {
    transmitter->initBeaconTransmitter();
    transmitter->startAdvertising();
    runtime.runUntilIdle();

    auto region = transmitter->localBeacon();
    ASSERT_TRUE(region);
    EXPECT_EQ(region->proximityUUID, deviceUuid());
    EXPECT_EQ(region->major, 123);
    EXPECT_EQ(region->minor, 456);
    EXPECT_EQ(region->identifier, "VeskSDKAsset");

    ASSERT_TRUE(peripheral());
    auto onAir = peripheral()->advertisement();
    ASSERT_TRUE(onAir);
    auto id = readIBeacon(*onAir);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->uuid, deviceUuid());
    EXPECT_EQ(id->major, 123);
    EXPECT_EQ(id->minor, 456);
    EXPECT_EQ(id->measuredPower, bt::kDefaultMeasuredPower);  // no calibration given
    EXPECT_TRUE(transmitter->isAlreadyAdvertising());
    EXPECT_EQ(logs.count(log::Level::Verbose,
                         "Initializing iBeacon UUID: " + deviceUuid() + " Major: 123 Minor: 456"),
              1);
}

TEST_F(TransmitTest, AStartWhileBluetoothIsOffBeginsOnceWhenPowerComesOn) {
    // Power is off before init, so the start cannot advertise yet and is kept pending.
    adapter->setState(bt::CentralManagerState::PoweredOff);
    transmitter->initBeaconTransmitter();
    transmitter->startAdvertising();
    runtime.runUntilIdle();
    ASSERT_TRUE(peripheral());
    EXPECT_FALSE(peripheral()->isAdvertising());
    EXPECT_TRUE(transmitter->shouldStartAdvertising());
    EXPECT_EQ(logs.count(log::Level::Alarm, "Bluetooth is powered off. Can't start to beacon"), 1);

    adapter->setState(bt::CentralManagerState::Resetting);  // other states change nothing
    runtime.runUntilIdle();
    EXPECT_FALSE(peripheral()->isAdvertising());

    adapter->setState(bt::CentralManagerState::PoweredOn);
    runtime.runUntilIdle();
    EXPECT_TRUE(peripheral()->isAdvertising());
    // One start once power returns, despite the Resetting change in between.
    EXPECT_EQ(peripheral()->advertisingStarts(), 1);
    EXPECT_EQ(logs.count(log::Level::AlarmClear, "Bluetooth is powered on. Can start to beacon"),
              1);
}

TEST_F(TransmitTest, AdvertisingResumesWhenBluetoothComesBackOn) {
    transmitter->initBeaconTransmitter();
    transmitter->startAdvertising();
    runtime.runUntilIdle();
    ASSERT_TRUE(peripheral()->isAdvertising());

    // Power loss stops advertising but keeps the peripheral manager; power-on resumes with the
    // same UUID without another start call.
    adapter->setState(bt::CentralManagerState::PoweredOff);
    runtime.runUntilIdle();
    ASSERT_TRUE(peripheral());  // kept, to hear the power come back
    EXPECT_FALSE(peripheral()->isAdvertising());
    EXPECT_FALSE(transmitter->isAlreadyAdvertising());

    adapter->setState(bt::CentralManagerState::PoweredOn);
    runtime.runUntilIdle();
    ASSERT_TRUE(peripheral());
    EXPECT_TRUE(peripheral()->isAdvertising());
    EXPECT_EQ(readIBeacon(*peripheral()->advertisement())->uuid, deviceUuid());
}

TEST_F(TransmitTest, AStopDropsTheTransmitterAndAStartBuildsItAgain) {
    transmitter->initBeaconTransmitter();
    transmitter->startAdvertising();
    runtime.runUntilIdle();
    auto first = peripheral();

    // stop releases the peripheral manager, beacon region, advertisement data and pending flag;
    // the test then drops its own reference too.
    transmitter->stopAdvertising();
    runtime.runUntilIdle();
    EXPECT_FALSE(first->isAdvertising());
    EXPECT_FALSE(transmitter->hasPeripheralManager());
    EXPECT_FALSE(transmitter->localBeacon());
    EXPECT_FALSE(transmitter->beaconPeripheralData());
    EXPECT_FALSE(transmitter->shouldStartAdvertising());
    first.reset();

    // A start without a second initBeaconTransmitter rebuilds the region and a fresh peripheral
    // manager.
    transmitter->startAdvertising();
    runtime.runUntilIdle();
    ASSERT_TRUE(peripheral());
    EXPECT_TRUE(peripheral()->isAdvertising());
    EXPECT_TRUE(transmitter->localBeacon());
}

// Every advertisement a central manager of another phone hears.
class OtherPhone : public bt::CentralManagerDelegate {
public:
    void centralManagerDidUpdateState(bt::CentralManager&) override {}
    void centralManagerDidDiscoverPeripheralAdvertisementDataRSSI(
        bt::CentralManager&, const bt::Peripheral& peripheral,
        const bt::AdvertisementData& advertisement, int rssi) override {
        heard.push_back({peripheral.identifier, advertisement, rssi});
    }
    struct Packet {
        std::string from;
        bt::AdvertisementData advertisement;
        int rssi;
    };
    std::vector<Packet> heard;
};

TEST_F(TransmitTest, AnotherPhoneHearsTheAdvertisementThroughTheSimulatedRadio) {
    // Phone B, 5 m away, scans with its own adapter; its radio carries phone A's packets.
    auto phoneB = bt::SimulatedAdapter::create();
    platform::sim::PathLossModel model;
    // Loss probability 0 delivers every packet, so the count below depends on the advertising
    // interval.
    model.lossProbability = 0.0;
    platform::sim::SimulatedRadio radio(runtime, phoneB, 7, model);
    platform::sim::SimBeacon placement;
    placement.peripheral = {"phone-a", std::nullopt};
    // Phone A at (3, 4) and the listener at the origin are 5 m apart.
    placement.x = 3.0;
    placement.y = 4.0;
    placement.interval = 0.1;
    radio.addAdvertisingPhone(placement, adapter);
    radio.setListener(0.0, 0.0);
    auto listener = std::make_shared<OtherPhone>();
    auto central = phoneB->makeCentralManager(listener, runtime.makeQueue("phone-b"), {});
    central->scanForPeripheralsWithServices({}, {true});
    radio.start();

    runtime.advance(1.0);
    // Phone A's transmitter has not started, so a second of radio time carries nothing.
    EXPECT_TRUE(listener->heard.empty());  // phone A advertises nothing yet

    transmitter->initBeaconTransmitter();
    transmitter->startAdvertising();
    runtime.advance(2.0);
    // A 0.1-second interval over 2 s gives about 20 packets; 15 leaves slack.
    ASSERT_GE(listener->heard.size(), 15u);
    double sum = 0.0;
    for (const auto& packet : listener->heard) {
        EXPECT_EQ(packet.from, "phone-a");
        auto id = readIBeacon(packet.advertisement);
        ASSERT_TRUE(id);
        EXPECT_EQ(id->uuid, deviceUuid());
        EXPECT_EQ(id->major, 123);
        EXPECT_EQ(id->minor, 456);
        sum += packet.rssi;
    }
    // Path loss over 5 m: −59 − 22 log10(5) ≈ −74.4 dBm, with 3 dB of noise per packet.
    EXPECT_NEAR(sum / static_cast<double>(listener->heard.size()), -74.4, 2.0);

    // Off, phone A is silent; back on, it is heard again; stopped, silent for good.
    adapter->setState(bt::CentralManagerState::PoweredOff);
    runtime.runUntilIdle();
    listener->heard.clear();
    runtime.advance(1.0);
    EXPECT_TRUE(listener->heard.empty());
    adapter->setState(bt::CentralManagerState::PoweredOn);
    runtime.advance(1.0);
    EXPECT_FALSE(listener->heard.empty());
    // After stop nothing more is heard, even with power on.
    transmitter->stopAdvertising();
    runtime.runUntilIdle();
    listener->heard.clear();
    runtime.advance(1.0);
    EXPECT_TRUE(listener->heard.empty());
    radio.stop();
}

}  // namespace
}  // namespace vesk::sensing
