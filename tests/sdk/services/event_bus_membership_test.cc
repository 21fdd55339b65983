/*
 * Checks how the bus manages its members and its locking. A listener added twice or as null counts
 * once, listeners are held weakly, removal and setDelegates change later deliveries, and listeners
 * may post or register from inside a delivery. An exception thrown by a listener releases the bus
 * lock, posts on other threads are not held up as described, and concurrent registration leaves a
 * steady listener's deliveries intact. The tests use enteredRegion as the serialised post, which
 * holds the bus lock during delivery, and setNetworkLatency as the unserialised one. members()
 * exposes the registered list, and HookListener runs test code inside a delivery.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "sdk/services/event_bus.h"
#include "tests/sdk/services/recording_listener.h"

namespace vesk::services {
namespace {

using testing::RecordingListener;
using Calls = RecordingListener::Calls;
using Op = VeskCommonDelegateOp;
using Bus = VeskCommonDelegateManager;
using Members = std::vector<std::shared_ptr<VeskCommonDelegateProtocol>>;

// The bus's live members, in registration order.
Members members(const Bus& bus) {
    // An expired entry locks to nullptr, so a stale entry makes the comparison with the expected
    // list fail.
    Members live;
    for (const auto& weak : bus.delegates()) live.push_back(weak.lock());
    return live;
}

// Runs `body` from inside the listener operations it declares.
class HookListener : public VeskCommonDelegateProtocol {
public:
    // HookListener declares only the two operations it overrides. Only enteredRegion and
    // setNetworkLatency posts run the body.
    explicit HookListener(std::function<void()> body)
        : VeskCommonDelegateProtocol(implementedCommonDelegateOps<HookListener>()),
          body_(std::move(body)) {}
    void managerDidEnterRegion(VeskCommonDelegateManager&, const nlohmann::json&) override {
        body_();
    }
    void managerDidUpdateNetworkLatency(VeskCommonDelegateManager&, double) override { body_(); }

private:
    std::function<void()> body_;
};

// After a duplicate add and a null add, each post reaches the listener once and only one member is
// listed.
TEST(EventBusMembershipTest, ListenerAddedTwiceIsCalledOncePerPost) {
    Bus bus;
    bus.setNetworkLatency(1.0);  // nobody listens yet: nothing happens
    auto listener = std::make_shared<RecordingListener>();
    bus.addDelegate(listener);
    bus.addDelegate(listener);
    bus.addDelegate(nullptr);
    bus.setNetworkLatency(2.0);
    // The empty json is recorded as "null".
    bus.enteredRegion({});
    EXPECT_EQ(listener->calls(),
              (Calls{{Op::DidUpdateNetworkLatency, "2"}, {Op::DidEnterRegion, "null"}}));
    EXPECT_EQ(members(bus), Members{listener});
}

TEST(EventBusMembershipTest, DestroyedOrRemovedListenerIsNeverCalledAgain) {
    Bus bus;
    auto kept = std::make_shared<RecordingListener>();
    auto destroyed = std::make_shared<RecordingListener>();
    auto removed = std::make_shared<RecordingListener>();
    bus.addDelegate(kept);
    bus.addDelegate(destroyed);
    bus.addDelegate(removed);
    // The weak pointer expiring proves the bus holds no strong reference to its members.
    std::weak_ptr<RecordingListener> watch = destroyed;
    destroyed.reset();
    ASSERT_TRUE(watch.expired()) << "the bus must not keep its listeners alive";
    bus.removeDelegate(removed);

    bus.setStaticX(1.0);
    bus.setReceiveClientMsg(platform::ReceivedJson("m"));
    EXPECT_EQ(kept->calls(), (Calls{{Op::DidUpdateStaticX, "1"}, {Op::DidReceiveClientMsg, "m"}}));
    EXPECT_TRUE(removed->calls().empty());
    EXPECT_EQ(members(bus), Members{kept});

    // A new listener that happens to get the destroyed one's address is a new member.
    auto fresh = std::make_shared<RecordingListener>();
    // Deliveries reach the new listener, and it is listed after kept, in registration order.
    bus.addDelegate(fresh);
    bus.setStaticX(2.0);
    EXPECT_EQ(fresh->calls(), (Calls{{Op::DidUpdateStaticX, "2"}}));
    EXPECT_EQ(members(bus), (Members{kept, fresh}));
}

// setDelegates drops a, which was added before, and lists b once even though it was given twice.
TEST(EventBusMembershipTest, SetDelegatesReplacesTheMembers) {
    Bus bus;
    auto a = std::make_shared<RecordingListener>();
    auto b = std::make_shared<RecordingListener>();
    bus.addDelegate(a);
    bus.setDelegates({b, b});
    bus.setStaticY(1.0);
    EXPECT_TRUE(a->calls().empty());
    EXPECT_EQ(b->calls(), (Calls{{Op::DidUpdateStaticY, "1"}}));
    EXPECT_EQ(members(bus), Members{b});
}

TEST(EventBusMembershipTest, ListenerMayPostAndRegisterFromInsideAnyDelivery) {
    // The outer post is serialised (enteredRegion) in one round and unserialised
    // (setNetworkLatency) in the other.
    for (bool serialised : {true, false}) {
        Bus bus;
        auto recorder = std::make_shared<RecordingListener>();
        auto late = std::make_shared<RecordingListener>();
        // The guard stops the inner setNetworkLatency from running the hook's body again, which
        // would otherwise recurse without end.
        bool reentered = false;
        auto hook = std::make_shared<HookListener>([&] {
            if (reentered) {
                return;
            }
            reentered = true;
            bus.addDelegate(late);
            bus.setStaticX(5.0);  // a serialised post on the same thread must not block
            bus.setNetworkLatency(6.0);
        });
        bus.addDelegate(hook);
        // The recorder is registered after the hook, so the inner posts reach it before the outer
        // post does.
        bus.addDelegate(recorder);
        if (serialised) {
            bus.enteredRegion({});
        } else {
            bus.setNetworkLatency(1.0);
        }
        // The listener that joined during the outer delivery saw only the posts made after it
        // joined; the one there from the start saw those, then the outer post.
        const Calls inner = {{Op::DidUpdateStaticX, "5"}, {Op::DidUpdateNetworkLatency, "6"}};
        Calls all = inner;
        all.push_back(serialised ? RecordingListener::Call{Op::DidEnterRegion, "null"}
                                 : RecordingListener::Call{Op::DidUpdateNetworkLatency, "1"});
        EXPECT_EQ(late->calls(), inner) << serialised;
        EXPECT_EQ(recorder->calls(), all) << serialised;
    }
}

// If the bus stayed locked after the throw, the other thread's serialised post below would block
// and the test would hang.
TEST(EventBusMembershipTest, ListenerExceptionReachesThePosterAndReleasesTheLock) {
    Bus bus;
    auto thrower =
        std::make_shared<HookListener>([] { throw std::runtime_error("listener failed"); });
    bus.addDelegate(thrower);
    EXPECT_THROW(bus.enteredRegion({}), std::runtime_error);
    // The thrower is removed so the second enteredRegion does not throw again.
    bus.removeDelegate(thrower);

    // Another thread can still run a serialised delivery and register.
    auto recorder = std::make_shared<RecordingListener>();
    std::thread other([&] {
        bus.addDelegate(recorder);
        bus.enteredRegion({});
    });
    other.join();
    EXPECT_EQ(recorder->calls(), (Calls{{Op::DidEnterRegion, "null"}}));
}

TEST(EventBusMembershipTest, UnserialisedPostDoesNotWaitForASerialisedDeliveryOnAnotherThread) {
    // Shared with the second thread, which may outlive the test if the post wrongly waits.
    auto bus = std::make_shared<Bus>();
    auto unlockedDelivered = std::make_shared<std::promise<void>>();
    auto delivered = unlockedDelivered->get_future();
    auto inSerialised = std::make_shared<std::atomic<bool>>(false);
    // The first run of the body, inside enteredRegion, starts the poster thread. The second run,
    // caused by the poster's setNetworkLatency, fulfils the promise.
    auto hook = std::make_shared<HookListener>([bus, unlockedDelivered, inSerialised, &delivered] {
        // exchange returns the previous value, so only the first run takes this branch.
        if (!inSerialised->exchange(true)) {
            // Inside enteredRegion, which holds the bus lock: another thread's unserialised post
            // must still get through.
            std::thread poster([bus] { bus->setNetworkLatency(1.0); });
            // On timeout the poster is detached so the test can end; its copy of the shared
            // pointer keeps the bus alive.
            if (delivered.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
                poster.join();
            } else {
                ADD_FAILURE() << "the post waited for the serialised delivery";
                poster.detach();
            }
        } else {
            unlockedDelivered->set_value();
        }
    });
    bus->addDelegate(hook);
    bus->enteredRegion({});
}

TEST(EventBusMembershipTest, RegistrationOnOtherThreadsNeverDisturbsDeliveries) {
    Bus bus;
    // steady declares only the three operations posted below, so the churn thread's setStaticY
    // never reaches it.
    auto steady = std::make_shared<RecordingListener>(VeskCommonDelegateOpSet{
        Op::DidUpdateNetworkLatency, Op::DidUpdateLinearAccelerationData, Op::DidReceiveClientMsg});
    bus.addDelegate(steady);
    constexpr int kPosts = 2000;
    std::atomic<bool> done{false};
    // Adds and drops a listener in a loop, without ever removing it, while the poster runs.
    std::thread churn([&] {
        while (!done.load()) {
            auto transient = std::make_shared<RecordingListener>();
            bus.addDelegate(transient);
            bus.setStaticY(1.0);
            // Dropped here: the bus must forget it without a removal.
        }
    });
    std::thread poster([&] {
        for (int i = 0; i < kPosts; ++i) {
            bus.setNetworkLatency(i);
            bus.setUpdatedLinearAccelerationData(i, 0, 0);
            bus.setReceiveClientMsg(platform::ReceivedJson("m"));
        }
    });
    poster.join();
    // Set only after every post, so the churn overlaps the whole posting run.
    done = true;
    churn.join();
    Calls expected;
    for (int i = 0; i < kPosts; ++i) {
        const std::string n = std::to_string(i);
        expected.push_back({Op::DidUpdateNetworkLatency, n});
        expected.push_back({Op::DidUpdateLinearAccelerationData, n + "|0|0"});
        expected.push_back({Op::DidReceiveClientMsg, "m"});
    }
    // Every post reached steady exactly once and in the order it was made.
    EXPECT_EQ(steady->calls(), expected);
}

// Two calls give the same bus, and its description starts with the class name followed by a hex
// address.
TEST(EventBusMembershipTest, SharedInstanceIsOneBus) {
    auto first = Bus::sharedInstance();
    auto second = Bus::sharedInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(first->description().rfind("<VeskCommonDelegateManager: 0x", 0), 0u)
        << first->description();
}

}  // namespace
}  // namespace vesk::services
