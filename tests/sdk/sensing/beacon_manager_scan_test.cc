/*
 * Runs the beacon scanner against a simulated adapter and a virtual clock to check its scan loop.
 * It covers creation-time state, the service filter each scan uses, the 1.5-second restart timer,
 * start and stop, region naming, and the alarms and status reports that follow power changes. Each
 * test advances virtual time with runtime.advance or runUntilIdle, then reads what the simulated
 * central manager, the delegate recorder and the log capture saw.
 */
#include <gtest/gtest.h>

#include "tests/sdk/sensing/scanner_harness.h"

namespace vesk::sensing {
namespace {

using testing::ScannerHarness;
using State = platform::bluetooth::CentralManagerState;

class ScanLoopTest : public ScannerHarness {};

TEST_F(ScanLoopTest, CreatedQuietWithoutThePowerAlert) {
    EXPECT_FALSE(central()->options().showPowerAlert);
    EXPECT_FALSE(scanner->isActive());
    EXPECT_EQ(scanner->regionName(), "VeskSDK");
    EXPECT_FALSE(scanner->isDataCollectionOn());
    EXPECT_TRUE(scanner->isBluetoothEnabled());
    // Five seconds pass with no scan started, so creating the scanner does not start the loop;
    // start() does.
    runtime.advance(5.0);
    EXPECT_EQ(central()->scansStarted(), 0);
    // The creation-time state report: powered on, status 1, no alarm to clear.
    EXPECT_EQ(delegate->statuses, std::vector<unsigned>{1});
    EXPECT_EQ(logs.count(log::Level::AlarmClear, ""), 0);
}

// The table encodes the filter rule: the scan is limited to service 0xFEAA when wake-up mode is on
// and background is off, or when background is on and the app state is not 0; every other row
// scans with no service filter.
TEST_F(ScanLoopTest, ScanKindFollowsTheModesAndTheAppState) {
    struct Case {
        bool wakeUp;
        bool background;
        int appState;
        bool eddystoneOnly;
    } cases[] = {
        {false, false, 0, false}, {false, false, 2, false}, {false, true, 0, false},
        {true, true, 0, false},   {true, false, 0, true},   {true, false, 2, true},
        {false, true, 1, true},   {false, true, 2, true},   {true, true, 1, true},
    };
    for (const auto& c : cases) {
        scanner->enableWakeupMode(c.wakeUp);
        scanner->setShouldBackgroundApp(c.background);
        setAppState(c.appState);
        // Each row calls start() on a scanner left active by the row before, so every row also
        // passes through the stop-then-start path.
        scanner->start();
        runtime.runUntilIdle();
        auto expected =
            c.eddystoneOnly ? std::vector<std::uint16_t>{0xFEAA} : std::vector<std::uint16_t>{};
        EXPECT_EQ(central()->scanServices(), expected)
            << "wake-up " << c.wakeUp << " background " << c.background << " app state "
            << c.appState;
        EXPECT_TRUE(central()->scanOptions().allowDuplicates);
        EXPECT_TRUE(central()->isScanning());
    }
}

TEST_F(ScanLoopTest, RestartsEveryOneAndAHalfSecondsAndPicksUpModeChanges) {
    scanner->start();
    EXPECT_TRUE(scanner->isActive());
    runtime.runUntilIdle();
    EXPECT_EQ(central()->scansStarted(), 1);  // the first tick runs at once
    // At 1.4 s the second tick is still pending; the extra 0.1 s reaches the 1.5-second period,
    // and that tick stops the old scan before starting the new one.
    runtime.advance(1.4);
    EXPECT_EQ(central()->scansStarted(), 1);
    runtime.advance(0.1);
    EXPECT_EQ(central()->scansStarted(), 2);
    EXPECT_EQ(central()->scansStopped(), 1);
    EXPECT_EQ(delegate->restarts, (std::vector<std::string>{"Powered on", "Powered on"}));

    // A mode change waits for the next tick: the running scan keeps its empty filter until the
    // timer fires 1.5 s later.
    scanner->enableWakeupMode(true);
    EXPECT_TRUE(central()->scanServices().empty());
    runtime.advance(1.5);
    EXPECT_EQ(central()->scanServices(), std::vector<std::uint16_t>{0xFEAA});

    // start on an active scanner stops first: one timer only.
    scanner->start();
    // Three scans so far, then the fresh timer ticks at once and at 1.5 s and 3.0 s into the
    // advance, adding three; a surviving second timer would push the count past six.
    runtime.advance(3.0);
    EXPECT_EQ(central()->scansStarted(), 3 + 3);
}

TEST_F(ScanLoopTest, StopEndsTheScanAndTheTimer) {
    scanner->start();
    runtime.runUntilIdle();
    scanner->stop();
    EXPECT_FALSE(scanner->isActive());
    EXPECT_FALSE(central()->isScanning());
    // Ten seconds would hold six ticks if the timer outlived stop(), so a count still at 1 shows
    // it was cancelled.
    runtime.advance(10.0);
    EXPECT_EQ(central()->scansStarted(), 1);
    EXPECT_EQ(logs.count(log::Level::Verbose, "Starting VeskBeaconManager"), 1);
    EXPECT_EQ(logs.count(log::Level::Verbose, "Stopping VeskBeaconManager"), 1);
}

TEST_F(ScanLoopTest, RestartBeaconListNamesTheRegion) {
    // With a default KZT UUID set, restartBeaconList uses it as the region name and leaves the
    // scanner running; clearing it falls back to "VeskSDK".
    scanner->setDefaultKZTUUID(std::string("aaaa0000-0000-0000-0000-000000000001"));
    scanner->restartBeaconList();
    EXPECT_EQ(scanner->regionName(), "aaaa0000-0000-0000-0000-000000000001");
    EXPECT_TRUE(scanner->isActive());
    scanner->setDefaultKZTUUID(std::nullopt);
    scanner->restartBeaconList();
    EXPECT_EQ(scanner->regionName(), "VeskSDK");
}

TEST_F(ScanLoopTest, PoweredOffReportsEveryTickAndPowerOnClearsTheAlarmOnce) {
    scanner->start();
    runtime.runUntilIdle();
    // Drops the creation-time status and the first tick's restart, so later checks see only what
    // the power changes cause.
    delegate->statuses.clear();
    delegate->restarts.clear();

    adapter->setState(State::PoweredOff);
    runtime.runUntilIdle();
    EXPECT_EQ(delegate->statuses, std::vector<unsigned>{0});  // the state callback reports 0
    EXPECT_EQ(logs.count(log::Level::Alarm, "BLE hardware is powered off"), 1);
    EXPECT_TRUE(scanner->didSendAlarm());
    EXPECT_FALSE(scanner->isBluetoothEnabled());

    runtime.advance(4.5);  // three ticks, each reporting 2 and restarting nothing
    EXPECT_EQ(delegate->statuses, (std::vector<unsigned>{0, 2, 2, 2}));
    EXPECT_TRUE(delegate->restarts.empty());
    int scansBefore = central()->scansStarted();

    adapter->setState(State::PoweredOn);
    runtime.runUntilIdle();
    EXPECT_EQ(delegate->statuses.back(), 1u);
    EXPECT_EQ(logs.count(log::Level::AlarmClear, "BLE hardware is powered on and ready"), 1);
    EXPECT_EQ(logs.count(log::Level::Verbose, "BLE hardware is powered on and ready"), 2);
    EXPECT_FALSE(scanner->didSendAlarm());
    EXPECT_EQ(central()->scansStarted(), scansBefore + 1);  // a fresh timer scans at once
    EXPECT_EQ(delegate->restarts, std::vector<std::string>{"Powered on"});

    // A repeated power-on, with the alarm already cleared, logs no further alarm-clear line.
    adapter->setState(State::PoweredOn);
    runtime.runUntilIdle();
    EXPECT_EQ(logs.count(log::Level::AlarmClear, ""), 1);
}

TEST_F(ScanLoopTest, FailureStatesRaiseTheirAlarmsAtEveryChange) {
    struct Case {
        State state;
        const char* alarm;  // null: nothing happens
        std::vector<unsigned> tickStatus;
    } cases[] = {
        {State::Unauthorized, "BLE state is unauthorized", {}},
        {State::Unknown, "BLE state is unknown", {0}},
        {State::Unsupported, "BLE hardware is unsupported on this platform", {}},
        {State::Resetting, nullptr, {}},
    };
    scanner->start();
    runtime.runUntilIdle();
    // Rows run in sequence on one started scanner, so each state change starts from the previous
    // row's state; logs and statuses are cleared so each row is judged alone.
    for (const auto& c : cases) {
        logs.clear();
        delegate->statuses.clear();
        adapter->setState(c.state);
        runtime.runUntilIdle();
        // A failure state logs its alarm once and reports status 0 at once; that report is removed
        // so the check after 1.5 s sees only the tick's reports: none for unauthorized or
        // unsupported, another 0 for unknown.
        if (c.alarm) {
            EXPECT_EQ(logs.count(log::Level::Alarm, c.alarm), 1) << c.alarm;
            EXPECT_EQ(delegate->statuses.front(), 0u);
            delegate->statuses.erase(delegate->statuses.begin());
        } else {
            EXPECT_TRUE(logs.lines().empty());
        }
        EXPECT_TRUE(delegate->statuses.empty());
        runtime.advance(1.5);
        EXPECT_EQ(delegate->statuses, c.tickStatus) << (c.alarm ? c.alarm : "resetting");
    }
    // Each failure wrote its alarm although one was already outstanding.
    EXPECT_TRUE(scanner->didSendAlarm());
}

// A delegate that implements nothing is never called.
class SilentDelegate : public VeskBeaconManagerDelegate {
public:
    // Passes the op set computed for its own type; overriding nothing, it is expected to claim no
    // operation, such as DidUpdateBeaconInRegionAt below.
    SilentDelegate()
        : VeskBeaconManagerDelegate(implementedBeaconManagerDelegateOps<SilentDelegate>()) {}
};

TEST_F(ScanLoopTest, OperationsTheDelegateLacksAreNotCalled) {
    class StatusOnly : public VeskBeaconManagerDelegate {
    public:
        // Declares only DidUpdateBluetoothStatus though it also overrides managerRestartScan, so
        // the restart count staying 0 shows the scanner goes by the declared op list, not by
        // overrides.
        StatusOnly()
            : VeskBeaconManagerDelegate({VeskBeaconManagerDelegateOp::DidUpdateBluetoothStatus}) {}
        void managerDidUpdateBluetoothStatus(VeskBeaconManager&, unsigned status) override {
            statuses.push_back(status);
        }
        void managerRestartScan(VeskBeaconManager&, const std::string&) override { ++restarts; }
        std::vector<unsigned> statuses;
        int restarts = 0;
    };
    auto statusOnly = std::make_shared<StatusOnly>();
    scanner->setDelegate(statusOnly);
    scanner->start();
    runtime.advance(3.0);
    EXPECT_EQ(statusOnly->restarts, 0);
    adapter->setState(State::PoweredOff);
    runtime.runUntilIdle();
    // Only the power-off report arrives: this delegate was set after creation and missed the
    // creation-time status 1.
    EXPECT_EQ(statusOnly->statuses, std::vector<unsigned>{0});

    auto silent = std::make_shared<SilentDelegate>();
    scanner->setDelegate(silent);
    EXPECT_FALSE(silent->implements(VeskBeaconManagerDelegateOp::DidUpdateBeaconInRegionAt));
    runtime.advance(3.0);  // nothing to observe but that nothing breaks
}

}  // namespace
}  // namespace vesk::sensing
