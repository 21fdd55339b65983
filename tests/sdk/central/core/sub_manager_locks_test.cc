// The manager's sub-manager lock against the bus lock: a sub-manager made on one thread while a
// bus delivery on another reads the manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>

#include "tests/sdk/central/central_harness.h"

namespace vesk::central::testing {
namespace {

using namespace std::chrono_literals;

// Runs `inDelivery` from a delivery that the bus serialises, i.e. with the bus lock held.
class StaticXListener final : public services::VeskCommonDelegateProtocol {
public:
    explicit StaticXListener(std::function<void()> inDelivery)
        : VeskCommonDelegateProtocol(services::implementedCommonDelegateOps<StaticXListener>()),
          inDelivery_(std::move(inDelivery)) {}
    void managerDidUpdateStaticX(services::VeskCommonDelegateManager&, double) override {
        inDelivery_();
    }

private:
    std::function<void()> inDelivery_;
};

class SubManagerLocksTest : public CentralTest {};

// Thread B makes a sub-manager whose making registers with the bus (as the virtual-beacon manager
// does), while thread A, inside a serialised delivery, asks the manager for its session and bus.
// Were the sub-manager made under the manager's lock, B would hold it while waiting for the bus,
// and A would wait for it while holding the bus: both would stop for good.
TEST_F(SubManagerLocksTest, ABusDeliveryReadsTheManagerWhileAnotherThreadMakesASubManager) {
    std::atomic<bool> armed{false};
    std::promise<void> making, delivering;
    auto makingSeen = making.get_future().share();
    auto deliveringSeen = delivering.get_future().share();
    auto registered = std::make_shared<services::testing::RecordingListener>();

    auto p = platform();
    p.microLocation = [&]() -> std::shared_ptr<MicroLocationSeam> {
        if (armed) {
            making.set_value();
            deliveringSeen.wait();
            bus_->addDelegate(registered);
        }
        return microLocation_;
    };
    manager_ = VSKCentralManager::initWithOrgIDAndOrgSecret(kOrg, kSecret, p);
    runtime_.runUntilIdle();
    ASSERT_FALSE(impl().currentWebSocketManager());
    (void)impl().webSocketManagerInstance();

    std::shared_ptr<cloud::VeskWebSocketManager> seenSession;
    std::shared_ptr<services::VeskCommonDelegateManager> seenBus;
    auto reader = std::make_shared<StaticXListener>([&] {
        delivering.set_value();
        makingSeen.wait();
        seenSession = impl().currentWebSocketManager();
        seenBus = impl().bus();
    });
    bus_->addDelegate(reader);
    ASSERT_FALSE(fields().microLocationManager);
    armed = true;

    auto a = std::async(std::launch::async, [&] { bus_->setStaticX(1.0); });
    auto b =
        std::async(std::launch::async, [&] { return impl().veskMicroLocationManagerInstance(); });
    if (a.wait_for(60s) != std::future_status::ready ||
        b.wait_for(60s) != std::future_status::ready) {
        // The two threads wait on each other's lock and never return: report and end the run.
        std::fprintf(stderr,
                     "deadlock: the sub-manager lock and the bus lock taken in both orders\n");
        std::_Exit(1);
    }
    a.get();
    EXPECT_EQ(b.get(), microLocation_);
    EXPECT_EQ(seenSession, impl().currentWebSocketManager());
    EXPECT_EQ(seenBus, bus_);
    const auto busListeners = bus_->delegates();
    EXPECT_TRUE(std::any_of(busListeners.begin(), busListeners.end(),
                            [&](const auto& l) { return l.lock() == registered; }));
}

}  // namespace
}  // namespace vesk::central::testing
