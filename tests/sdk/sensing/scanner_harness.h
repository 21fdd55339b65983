// Scanner test harness: the scanner on the simulated radio, a recording delegate, bus and log.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/bluetooth/advertisement_builders.h"
#include "platform/bluetooth/simulated_central_manager.h"
#include "platform/runtime/virtual_runtime.h"
#include "platform/storage/key_value_store.h"
#include "sdk/sensing/beacon_manager.h"
#include "sdk/sensing/sensing_log.h"
#include "sdk/services/event_bus.h"

namespace vesk::sensing::testing {

namespace bt = platform::bluetooth;

// The tag and message are copied out of the observer's string_views so the entry does not depend
// on their storage after the call.
struct LogLine {
    log::Level level;
    std::string tag;
    std::string message;
};

// Captures every sensing log entry while alive.
class LogCapture {
public:
    // Installs a process-wide observer that appends to this object. The destructor removes it, so
    // the log never calls into a destroyed capture.
    LogCapture() {
        log::setObserver([this](log::Level level, std::string_view tag, std::string_view message) {
            std::lock_guard lock(mutex_);
            lines_.push_back({level, std::string(tag), std::string(message)});
        });
    }
    ~LogCapture() { log::setObserver({}); }

    // Returns a copy taken under the lock, so callers can iterate without holding the lock while
    // entries keep arriving from other threads.
    std::vector<LogLine> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Counts entries of the given level whose message contains text anywhere. It works on a
    // snapshot from lines(), so it never holds the lock while scanning.
    int count(log::Level level, std::string_view text) const {
        int n = 0;
        for (const auto& line : lines()) {
            if (line.level == level && line.message.find(text) != std::string::npos) ++n;
        }
        return n;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};

// Records every call of the scanner's delegate.
class RecordingDelegate : public VeskBeaconManagerDelegate {
public:
    // implementedBeaconManagerDelegateOps is instantiated with this type so the base knows which
    // of the three operations below are overridden.
    RecordingDelegate()
        : VeskBeaconManagerDelegate(implementedBeaconManagerDelegateOps<RecordingDelegate>()) {}

    // Each update is stored by value, so later changes in the scanner do not alter what was
    // recorded.
    struct Update {
        std::vector<services::VSKBeacon> beacons;
        services::VSKBeaconRegion region;
        services::VeskDate date;
    };
    void managerDidUpdateBeaconInRegionAt(VeskBeaconManager&,
                                          const std::vector<services::VSKBeacon>& beacons,
                                          const services::VSKBeaconRegion& region,
                                          services::VeskDate date) override {
        updates.push_back({beacons, region, date});
    }
    void managerDidUpdateBluetoothStatus(VeskBeaconManager&, unsigned status) override {
        statuses.push_back(status);
    }
    void managerRestartScan(VeskBeaconManager&, const std::string& message) override {
        restarts.push_back(message);
    }

    std::vector<Update> updates;
    std::vector<unsigned> statuses;
    std::vector<std::string> restarts;
};

// Records what the scanner posts on the event bus.
class BusRecorder : public services::VeskCommonDelegateProtocol {
public:
    BusRecorder()
        : VeskCommonDelegateProtocol(services::implementedCommonDelegateOps<BusRecorder>()) {}
    void managerDidHearRecognizedBeacons(services::VeskCommonDelegateManager&,
                                         const nlohmann::json& beams) override {
        recognized.push_back(beams);
    }
    void managerDidUpdateAppLog(services::VeskCommonDelegateManager&,
                                const nlohmann::json& appLog) override {
        appLogs.push_back(appLog);
    }
    std::vector<nlohmann::json> recognized;
    std::vector<nlohmann::json> appLogs;
};

// A scanner on a virtual runtime and a simulated adapter of its own, with its delegate, bus,
// filter table and user defaults (for the app state) wired up.
class ScannerHarness : public ::testing::Test {
protected:
    // The store file name joins the process id and the test name, so parallel test processes and
    // successive tests each get their own file. Any leftover from an earlier run is removed first,
    // and the previous standard store is saved so TearDown can put it back.
    void SetUp() override {
        storeFile_ = std::filesystem::temp_directory_path() /
                     ("vesk_sensing_" + std::to_string(::getpid()) + "_" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".plist");
        std::filesystem::remove(storeFile_);
        previousStore_ = platform::KeyValueStore::standard();
        platform::KeyValueStore::setStandard(platform::KeyValueStore::open(storeFile_));

        // Each test gets a fresh simulated adapter, and the scanner builds its central manager
        // through that adapter's factory.
        adapter = bt::SimulatedAdapter::create();
        scanner = VeskBeaconManager::create(runtime, adapter->factory());
        delegate = std::make_shared<RecordingDelegate>();
        scanner->setDelegate(delegate);
        bus = std::make_shared<services::VeskCommonDelegateManager>();
        busRecorder = std::make_shared<BusRecorder>();
        bus->addDelegate(busRecorder);
        // The bus and filter table are attached before the queue runs, so the pending
        // creation-time report is handled with them in place.
        scanner->setVeskCommonDelegateManagerInstance(bus);
        table = std::make_shared<VeskFilterListManager>();
        scanner->setVeskFilterListManager(table);
        runtime.runUntilIdle();  // the creation-time state report
    }
    // Stops scanning first, then restores the saved standard store and deletes this test's file.
    void TearDown() override {
        scanner->stop();
        platform::KeyValueStore::setStandard(previousStore_);
        std::filesystem::remove(storeFile_);
    }

    // Precondition: the adapter has made at least one central manager, here the scanner's; front()
    // on an empty list is undefined.
    std::shared_ptr<bt::SimulatedCentralManager> central() const {
        return adapter->managers().front();
    }
    // Writes the value under the key this harness uses for the app state, in the store installed
    // by SetUp.
    void setAppState(int state) {
        platform::KeyValueStore::standard()->set("vesk_sdk_app_state", state);
    }

    // Delivers one advertisement straight to the scanner, as its OS central manager would.
    void hear(const bt::AdvertisementData& record, int rssi,
              std::optional<std::string> name = std::nullopt) {
        // Every advertisement delivered this way comes from the same fixed peripheral identifier,
        // with an optional local name.
        bt::Peripheral peripheral{"peripheral", std::move(name)};
        scanner->centralManagerDidDiscoverPeripheralAdvertisementDataRSSI(*central(), peripheral,
                                                                          record, rssi);
    }

    platform::VirtualRuntime runtime;
    LogCapture logs;
    std::shared_ptr<bt::SimulatedAdapter> adapter;
    std::shared_ptr<VeskBeaconManager> scanner;
    std::shared_ptr<RecordingDelegate> delegate;
    std::shared_ptr<services::VeskCommonDelegateManager> bus;
    std::shared_ptr<BusRecorder> busRecorder;
    std::shared_ptr<VeskFilterListManager> table;

private:
    std::filesystem::path storeFile_;
    std::shared_ptr<platform::KeyValueStore> previousStore_;
};

// A malformed hex string fails the current test without stopping it and yields empty bytes.
inline bt::Bytes hex(std::string_view digits) {
    auto bytes = bt::packets::fromHex(digits);
    EXPECT_TRUE(bytes.has_value()) << digits;
    return bytes.value_or(bt::Bytes{});
}

}  // namespace vesk::sensing::testing
