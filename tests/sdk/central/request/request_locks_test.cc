// The request tick tells the app only once the manager's lock is let go: in each of its callbacks
// another thread (the app's main thread handing over ranged beacons, say) can take the lock.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/sdk/central/request/request_fixture.h"

namespace vesk::central::testing {
namespace {

using json = nlohmann::json;

// Whether a thread other than the caller's can take `lock` now.
bool freeForAnotherThread(std::recursive_mutex& lock) {
    return std::async(std::launch::async,
                      [&lock] {
                          // A try may fail spuriously; a lock held by the caller fails every one.
                          for (int attempt = 0; attempt < 3; ++attempt) {
                              if (lock.try_lock()) {
                                  lock.unlock();
                                  return true;
                              }
                              std::this_thread::yield();
                          }
                          return false;
                      })
        .get();
}

// Records the callbacks of a request tick, in order, and those made while the lock was held.
class LockProbeDelegate final : public VSKCentralManagerDelegate {
public:
    explicit LockProbeDelegate(std::recursive_mutex& lock)
        : VSKCentralManagerDelegate(implementedCentralManagerDelegateOps<LockProbeDelegate>()),
          lock_(lock) {}

    void veskManagerDidUpdateDRHeading(VSKCentralManager&, const json&) override {
        probe("heading");
    }
    void veskManagerDidUpdateDRRelativeLocationInMapsAt(VSKCentralManager&, const json&,
                                                        const std::vector<services::VSKMap>&,
                                                        std::optional<VeskDate>) override {
        probe("relative");
    }
    void veskManagerDidUpdateDRBackendRelativeLocationInMapsAt(VSKCentralManager&, const json&,
                                                               const std::vector<services::VSKMap>&,
                                                               std::optional<VeskDate>) override {
        probe("backend");
    }
    void veskManagerDidUpdateTotalRequestsAndTotalResponsesAtDate(VSKCentralManager&,
                                                                  std::int64_t requests,
                                                                  std::int64_t, VeskDate) override {
        probe("totals:" + std::to_string(requests));
    }
    void managerReceivedLogMessageForCode(VSKCentralManager&, const std::string&,
                                          std::int32_t code) override {
        if (code == 7) probe("sent");
    }
    void managerReceivedVerboseLogMessage(VSKCentralManager&, const std::string& text) override {
        if (text.rfind("Sending JSON via", 0) == 0) probe("verbose");
    }

    std::vector<std::string> calls;
    std::vector<std::string> blocked;

private:
    void probe(const std::string& name) {
        calls.push_back(name);
        if (!freeForAnotherThread(lock_)) blocked.push_back(name);
    }
    std::recursive_mutex& lock_;
};

class RequestLocks : public RequestTest {
protected:
    void SetUp() override {
        RequestTest::SetUp();
        makeRequestManager();
        manager_->setShouldShowVerboseLogs(true);
        connect();
        setBeams(2);
        engine->answer = [](std::string_view) { return engineAnswerOnMap("m1").dump(); };
        app = std::make_shared<LockProbeDelegate>(fields().lock);
    }
    std::shared_ptr<LockProbeDelegate> app;
};

// What one sent request tells the app, with the request total it reports.
std::vector<std::string> sentNotices(std::int64_t totalBefore) {
    return {"totals:" + std::to_string(totalBefore), "sent", "verbose"};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(RequestLocks, TheAppIsToldOfARequestAfterTheManagersLockIsLetGo) {
    manager_->setDelegate(app);
    const std::int64_t before = fields().totalRequests;
    tick();
    // Sent: the engine's estimates, then the totals and the notices, in the order they arose.
    const std::vector<std::string> estimates{"heading", "relative", "backend"};
    EXPECT_EQ(app->calls, estimates + sentNotices(before));
    // Cached while the network is down.
    app->calls.clear();
    network_->setStatus(platform::NetworkStatus::NotReachable);
    tick();
    EXPECT_EQ(app->calls, estimates);
    EXPECT_EQ(app->blocked, std::vector<std::string>{});
}

TEST_F(RequestLocks, RequestsCachedThroughAnOutageAreToldInOrderAfterTheLockIsLetGo) {
    network_->setStatus(platform::NetworkStatus::NotReachable);
    tick();
    runtime_.advance(1.0);
    tick();
    ASSERT_EQ(fields().jsonCache.size(), 2u);
    // Reachable again: the next tick finds the link let go and asks for a new one.
    network_->setStatus(platform::NetworkStatus::ReachableViaWiFi);
    runtime_.advance(1.0);
    tick();
    ASSERT_EQ(transports_.size(), 2u);

    // The new link's first tick sends both cached requests, then its own.
    manager_->setDelegate(app);
    const std::int64_t before = fields().totalRequests;
    authenticate();
    impl().session().stopDispatchData();
    runtime_.runUntilIdle();
    ASSERT_EQ(sentRequests().size(), 3u);
    EXPECT_EQ(fields().jsonCache.size(), 0u);
    const std::vector<std::string> estimates{"heading", "relative", "backend"};
    EXPECT_EQ(app->calls,
              sentNotices(before) + sentNotices(before + 1) + estimates + sentNotices(before + 2));
    EXPECT_EQ(app->blocked, std::vector<std::string>{});
}

}  // namespace
}  // namespace vesk::central::testing
