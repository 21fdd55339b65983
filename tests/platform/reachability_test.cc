/*
 * Drives monitors made by a simulated network's factory through a virtual runtime: one for the
 * internet as a whole and one for a named host. Every monitor reads the network's status, and its
 * notifier runs only when that status actually changes. A host given a status of its own stops
 * following the internet-wide one. Reports are posted to the runtime's main queue, so each
 * setStatus is followed by runUntilIdle before any count is read.
 */
#include <gtest/gtest.h>

#include "platform/network/simulated_network.h"
#include "platform/runtime/virtual_runtime.h"

namespace vesk::platform {
namespace {

TEST(SimulatedNetwork, MonitorsFollowTheNetworkAndNotifyOnlyOnChange) {
    VirtualRuntime runtime;
    const auto network = SimulatedNetwork::create(NetworkStatus::ReachableViaWiFi);
    const auto internet = network->factory()(ReachabilityTarget{}, runtime);
    const auto host = network->factory()(ReachabilityTarget{"www.example.com"}, runtime);
    int internetChanges = 0;
    int hostChanges = 0;
    ASSERT_TRUE(internet->startNotifier(runtime.mainQueue(), [&] { ++internetChanges; }));
    EXPECT_FALSE(internet->startNotifier(runtime.mainQueue(), [] {}));  // one notifier per monitor
    ASSERT_TRUE(host->startNotifier(runtime.mainQueue(), [&] { ++hostChanges; }));

    network->setStatus(NetworkStatus::ReachableViaWiFi);  // no change
    runtime.runUntilIdle();
    EXPECT_EQ(internetChanges, 0);

    network->setStatus(NetworkStatus::NotReachable);
    runtime.runUntilIdle();
    EXPECT_EQ(internet->currentReachabilityStatus(), NetworkStatus::NotReachable);
    EXPECT_EQ(host->currentReachabilityStatus(), NetworkStatus::NotReachable);
    EXPECT_EQ(internetChanges, 1);
    EXPECT_EQ(hostChanges, 1);

    // A host with a status of its own no longer follows the internet.
    network->setHostStatus("www.example.com", NetworkStatus::ReachableViaWWAN);
    network->setStatus(NetworkStatus::ReachableViaWiFi);
    runtime.runUntilIdle();
    EXPECT_EQ(host->currentReachabilityStatus(), NetworkStatus::ReachableViaWWAN);
    // Both counts rise: the internet went from NotReachable to ReachableViaWiFi, and the host went
    // from NotReachable to its own ReachableViaWWAN.
    EXPECT_EQ(internetChanges, 2);
    EXPECT_EQ(hostChanges, 2);

    internet->stopNotifier();
    network->setStatus(NetworkStatus::NotReachable);
    runtime.runUntilIdle();
    EXPECT_EQ(internetChanges, 2);
    // Only the host's notifier is left once the internet's has been stopped.
    EXPECT_EQ(network->runningNotifiers(), 1u);
}

}  // namespace
}  // namespace vesk::platform
