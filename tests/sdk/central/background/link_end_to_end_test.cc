// An app-like host against the stand-in cloud while the link fails in turn: the cloud ignores the
// health pings (and the requests), drops the socket, refuses new connections, then recovers. The
// host is told of each change, and nothing it is told is false.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/sdk/central/call_log.h"
#include "tests/sdk/central/end_to_end_fixture.h"

namespace vesk::central::testing {
namespace {

using cloud::testing_support::kFloor0;
using terminator::StandInCloud;

// The host app: records, in order, the link reports and the positions (with their sources) it
// is told.
class HostApp final : public VSKCentralManagerDelegate {
public:
    HostApp() : VSKCentralManagerDelegate(implementedCentralManagerDelegateOps<HostApp>()) {}

    void veskManagerDidConnect(VSKCentralManager&, bool connected) override {
        add(std::string("didConnect:") + (connected ? "YES" : "NO"));
    }
    void veskManagerDidUpdateLocationInMapsWithSourceAt(VSKCentralManager&, services::Coordinate2D,
                                                        const std::vector<services::VSKMap>*,
                                                        std::int32_t source, VeskDate) override {
        add("position:" + std::to_string(source));
    }
    // A position before the floor map is known.
    void veskManagerWillUpdateLocationInMapsWithSourceAt(VSKCentralManager&, services::Coordinate2D,
                                                         const std::vector<services::VSKMap>*,
                                                         std::int32_t source, VeskDate) override {
        add("position:" + std::to_string(source));
    }
    void veskManagerDidUpdateAppMessageDateUpdated(VSKCentralManager&, const std::string& m,
                                                   const std::string&) override {
        add("appMessage:" + m);
    }
    void managerDidErrorOccurWithTypeAndDetails(VSKCentralManager&, std::int32_t type,
                                                const std::string& details) override {
        add("error:" + std::to_string(type) + ":" + details);
    }
    void managerReceivedLogMessageForCode(VSKCentralManager&, const std::string& message,
                                          std::int32_t code) override {
        add("code:" + message + ":" + std::to_string(code));
    }

    std::vector<std::string> calls() const { return log_.calls(); }
    std::size_t size() const { return log_.size(); }

private:
    void add(std::string call) { log_.add(std::move(call)); }
    CallLog log_;
};

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

// How many of `calls[from, to)` start with `prefix`.
std::size_t countIn(const std::vector<std::string>& calls, std::size_t from, std::size_t to,
                    const std::string& prefix) {
    std::size_t n = 0;
    for (std::size_t i = from; i < to && i < calls.size(); ++i) n += startsWith(calls[i], prefix);
    return n;
}

// A position whose source is the cloud's estimate.
bool isCloudPosition(const std::string& call) {
    return call == "position:0" || call == "position:4" || call == "position:5";
}

constexpr const char* kTerminated = "appMessage:Connection to Vesk was terminated. Reconnecting.";

// Whether the host is told by `call` that the link is down.
bool saysDown(const std::string& call) {
    return call == "didConnect:NO" || startsWith(call, "code:Disconnected:") ||
           startsWith(call, "code:Connection cannot be established:") || call == kTerminated;
}

// The reports that a link the host was told is down cannot have made: a position from the cloud
// after the host heard the link is down and before it heard of a new connection.
std::vector<std::string> positionsFromADeadLink(const std::vector<std::string>& calls) {
    std::vector<std::string> wrong;
    bool down = false;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const std::string& c = calls[i];
        if (saysDown(c)) down = true;
        if (c == "didConnect:YES") down = false;
        if (down && isCloudPosition(c)) wrong.push_back(std::to_string(i) + " " + c);
    }
    return wrong;
}

class LinkEndToEndTest : public CentralEndToEnd {
protected:
    void SetUp() override {
        CentralEndToEnd::SetUp();
        if (HasFatalFailure()) return;
        makeManager(app_);
        // The phone hears the office's beacons near (40, 30) on the ground floor on every tick.
        manager_->setUnitTesting();
        manager_->setBeaconInfo(link_->locationRequest(kFloor0, 40.0, 30.0)["Beacon"]);

        // Short supervisors: the connection check every 5 s, a 3 s health wait, a repeated
        // reconnection after 4 s and 3 calls. The unanswered count that reconnects stays the
        // SDK's own.
        LinkIntervals intervals;
        intervals.connectionCheck = 5.0;
        intervals.healthWaitTicks = 3;
        intervals.reconnectSpacing = 4;
        intervals.reconnectCalls = 3;
        impl().background().setIntervals(intervals);
    }

    std::size_t authentications() const { return cloud().authenticator()->verdicts().size(); }

    // Request ticks, one virtual second at a time, until `done` holds or `seconds` of virtual time
    // have passed. Virtual time moves on only once a connection attempt under way has had its
    // outcome, so that a handshake is over within the simulated second that started it, on a
    // loaded machine too: otherwise the reconnection throttle, which sees the link down meanwhile,
    // restarts the stream again, and the attempts counted depend on the machine's speed.
    bool driveUntil(const std::function<bool()>& done, int seconds) {
        for (int i = 0; i < seconds; ++i) {
            if (done()) return true;
            runtime_.advance(1.0);
            if (!pumpUntil([&] { return done() || !attemptUnderWay(); })) {
                ADD_FAILURE() << "a connection attempt had no outcome";
                return false;
            }
        }
        return done();
    }
    static bool attemptUnderWay() { return CentralManager::process().isTryingToConnectToWebSocket; }
    // `n` ticks whose requests the cloud answers and whose answers reach the app.
    void answeredTicks(int n) {
        for (int i = 0; i < n; ++i) {
            const auto before = impl().fields().totalResponses.load();
            runtime_.advance(1.0);
            ASSERT_TRUE(pumpUntil([&] { return impl().fields().totalResponses.load() > before; }))
                << "tick " << i << " was not answered";
        }
    }
    // Waits until a new link is authenticated and the app heard of it.
    void waitForLink(std::size_t authenticated, std::size_t connectsHeard) {
        ASSERT_TRUE(driveUntil([&] { return authentications() >= authenticated; }, 120))
            << "no new link was authenticated";
        ASSERT_TRUE(pumpUntil([&] {
            return manager_->getConnectionStatus() &&
                   countIn(app_->calls(), 0, app_->size(), "didConnect:YES") >= connectsHeard;
        })) << "the app did not hear of the new link";
    }
    // The reports of a healthy link in `calls[from, to)` that would be false.
    static std::vector<std::string> alarmsWhileHealthy(const std::vector<std::string>& calls,
                                                       std::size_t from, std::size_t to) {
        std::vector<std::string> wrong;
        for (std::size_t i = from; i < to && i < calls.size(); ++i) {
            const std::string& c = calls[i];
            if (saysDown(c) || startsWith(c, "error:3:") || startsWith(c, "error:4:")) {
                wrong.push_back(c);
            }
        }
        return wrong;
    }

    std::shared_ptr<HostApp> app_ = std::make_shared<HostApp>();
};

TEST_F(LinkEndToEndTest, IgnoredPingsADroppedSocketRefusedConnectionsThenRecovery) {
    manager_->startLocationUpdates();
    ASSERT_NO_FATAL_FAILURE(waitForLink(1, 1));

    // ---- Healthy: answers for 20 s, through several connection checks. Nothing alarming.
    std::size_t mark = app_->size();
    ASSERT_NO_FATAL_FAILURE(answeredTicks(20));
    auto calls = app_->calls();
    EXPECT_EQ(alarmsWhileHealthy(calls, mark, calls.size()), std::vector<std::string>{});
    EXPECT_GT(countIn(calls, mark, calls.size(), "position:"), 0u);

    // ---- The cloud ignores the requests and the health ping: once the SDK's unanswered count
    // is reached the ping's verdict declares the link dead and reconnects.
    StandInCloud::Faults silent;
    silent.locationSilent = true;
    cloud().setFaults(silent);
    terminator::TerminatorAuthenticator::Faults noPongs;
    noPongs.withholdHealthPongs = true;
    cloud().authenticator()->setFaults(noPongs);
    mark = app_->size();
    const std::size_t connectsBefore = countIn(app_->calls(), 0, mark, "didConnect:YES");
    const std::size_t requestsBefore = cloud().counts().locationRequests;
    ASSERT_TRUE(driveUntil([&] { return authentications() >= 2; }, 60))
        << "the silent link was not replaced";
    EXPECT_GE(cloud().counts().locationRequests - requestsBefore, 9u)
        << "the link was replaced before nine requests went unanswered";
    calls = app_->calls();
    EXPECT_EQ(countIn(calls, mark, calls.size(), kTerminated), 1u)
        << ::testing::PrintToString(calls);
    EXPECT_GE(countIn(calls, mark, calls.size(), "code:Disconnected:"), 1u);
    EXPECT_GE(countIn(calls, mark, calls.size(), "error:3:"), 1u) << "the reconnection is reported";
    cloud().setFaults({});
    cloud().authenticator()->setFaults({});
    ASSERT_NO_FATAL_FAILURE(waitForLink(2, connectsBefore + 1));
    mark = app_->size();
    ASSERT_NO_FATAL_FAILURE(answeredTicks(10));
    calls = app_->calls();
    EXPECT_EQ(alarmsWhileHealthy(calls, mark, calls.size()), std::vector<std::string>{});

    // ---- The socket is dropped: the app hears the link is down, then that it is back.
    mark = app_->size();
    cloud().terminator().cutConnections();
    ASSERT_TRUE(pumpUntil([&] { return !manager_->getConnectionStatus(); }))
        << "the dropped link is still reported up";
    ASSERT_NO_FATAL_FAILURE(waitForLink(3, connectsBefore + 2));
    calls = app_->calls();
    EXPECT_EQ(countIn(calls, mark, calls.size(), "didConnect:NO"), 1u)
        << ::testing::PrintToString(calls);
    mark = app_->size();
    ASSERT_NO_FATAL_FAILURE(answeredTicks(10));
    calls = app_->calls();
    EXPECT_EQ(alarmsWhileHealthy(calls, mark, calls.size()), std::vector<std::string>{});

    // ---- New connections are refused: 30 s of attempts at the throttle's pace, none reported as
    // a connection.
    cloud().terminator().refuseUpgradesWithStatus(503);
    mark = app_->size();
    cloud().terminator().cutConnections();
    ASSERT_TRUE(pumpUntil([&] { return !manager_->getConnectionStatus(); }));
    driveUntil([] { return false; }, 30);
    calls = app_->calls();
    EXPECT_EQ(countIn(calls, mark, calls.size(), "didConnect:YES"), 0u);
    EXPECT_FALSE(manager_->getConnectionStatus());
    EXPECT_EQ(authentications(), 3u);
    EXPECT_GE(countIn(calls, mark, calls.size(), "error:3:"), 2u)
        << "the attempts are retried and reported: " << ::testing::PrintToString(calls);

    // ---- Recovery: the cloud accepts again; the link comes back and answers flow.
    cloud().terminator().resetFaults();
    ASSERT_NO_FATAL_FAILURE(waitForLink(4, connectsBefore + 3));
    mark = app_->size();
    ASSERT_NO_FATAL_FAILURE(answeredTicks(15));
    calls = app_->calls();
    EXPECT_EQ(alarmsWhileHealthy(calls, mark, calls.size()), std::vector<std::string>{});
    EXPECT_TRUE(std::any_of(calls.begin() + static_cast<std::ptrdiff_t>(mark), calls.end(),
                            isCloudPosition))
        << "no position from the cloud after the recovery";

    // Over the whole run: no position from a link the app was told is down.
    EXPECT_EQ(positionsFromADeadLink(app_->calls()), std::vector<std::string>{});
}

}  // namespace
}  // namespace vesk::central::testing
