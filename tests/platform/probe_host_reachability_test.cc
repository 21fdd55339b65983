// The probe monitor against local sockets: a listener, a closed port, a listener that lets
// connections hang, and a listener that goes away and comes back.
#include "platform/network/probe_host_reachability.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "platform/runtime/virtual_runtime.h"

namespace vesk::platform {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Generous: CI may run on two loaded cores under the sanitizers.
constexpr auto kGenerousWait = 60s;

bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

// A queue that runs each task at once on the posting thread, counting them.
class CountingQueue final : public Queue {
public:
    void post(Task task) override {
        ++posted;
        task();
    }
    bool isCurrent() const override { return false; }
    const std::string& label() const override { return label_; }
    std::atomic<int> posted{0};

private:
    std::string label_ = "test.reachability";
};

// A TCP listener on loopback that never accepts; connections wait in its queue.
class Listener {
public:
    explicit Listener(std::uint16_t port = 0, int backlog = 16) : acceptor_(io_) {
        const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
        acceptor_.open(at.protocol());
        acceptor_.set_option(tcp::acceptor::reuse_address(true));
        acceptor_.bind(at);
        acceptor_.listen(backlog);
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
};

// A loopback port on which nothing listens.
std::uint16_t closedPort() { return Listener().port(); }

ProbeHostSettings settingsFor(std::string host, std::uint16_t port) {
    ProbeHostSettings s;
    s.host = std::move(host);
    s.port = port;
    s.period = 0.05;
    s.timeout = 2.0;
    return s;
}

TEST(ProbeHostReachability, AConnectionDecidesAndTheFirstReadWaitsForIt) {
    Listener listener;
    // A listener whose queue holds one connection: once a first client fills it, the next
    // connection attempt gets no answer at all, as from a host that drops the traffic.
    Listener full(0, 0);
    const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(filler, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(full.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);

    struct Case {
        const char* name;
        ProbeHostSettings settings;
        NetworkStatus expected;
    };
    const Case cases[] = {
        {"a listening port", settingsFor("127.0.0.1", listener.port()),
         NetworkStatus::ReachableViaWiFi},
        {"a host name", settingsFor("localhost", listener.port()), NetworkStatus::ReachableViaWiFi},
        {"a closed port", settingsFor("127.0.0.1", closedPort()), NetworkStatus::NotReachable},
        {"no answer within the time-out", settingsFor("127.0.0.1", full.port()),
         NetworkStatus::NotReachable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeHostSettings settings = c.settings;
        // Long enough for a loaded machine to connect on loopback; the unanswered case waits it
        // out.
        settings.timeout = 2.0;
        settings.period = 60.0;  // one probe only
        const auto monitor = ProbeHostReachability::create(settings);
        EXPECT_EQ(monitor->currentReachabilityStatus(), c.expected);
        EXPECT_EQ(monitor->probesDone(), 1u);
    }
    ::close(filler);
}

TEST(ProbeHostReachability, TheNotifierIsToldOfEachChangeUntilStopped) {
    std::optional<Listener> listener(std::in_place);
    const std::uint16_t port = listener->port();
    const auto monitor = ProbeHostReachability::create(settingsFor("127.0.0.1", port));
    const auto queue = std::make_shared<CountingQueue>();
    std::atomic<int> changes{0};
    ASSERT_TRUE(monitor->startNotifier(queue, [&] { ++changes; }));
    EXPECT_FALSE(monitor->startNotifier(queue, [] {})) << "one notifier per monitor";
    ASSERT_EQ(monitor->currentReachabilityStatus(), NetworkStatus::ReachableViaWiFi);
    // Probes that find the same verdict report nothing.
    const auto probes = monitor->probesDone();
    ASSERT_TRUE(waitUntil([&] { return monitor->probesDone() >= probes + 3; }));
    EXPECT_EQ(changes.load(), 0);

    listener.reset();
    ASSERT_TRUE(waitUntil([&] { return changes.load() == 1; })) << "the loss was not reported";
    EXPECT_EQ(monitor->currentReachabilityStatus(), NetworkStatus::NotReachable);

    listener.emplace(port);
    ASSERT_TRUE(waitUntil([&] { return changes.load() == 2; })) << "the return was not reported";
    EXPECT_EQ(monitor->currentReachabilityStatus(), NetworkStatus::ReachableViaWiFi);

    monitor->stopNotifier();
    listener.reset();
    ASSERT_TRUE(waitUntil(
        [&] { return monitor->currentReachabilityStatus() == NetworkStatus::NotReachable; }));
    const auto after = monitor->probesDone();
    ASSERT_TRUE(waitUntil([&] { return monitor->probesDone() >= after + 2; }));
    EXPECT_EQ(changes.load(), 2) << "a stopped notifier is not told";
}

TEST(ProbeHostReachability, ThePlatformProbesNamedHostsAndWatchesInterfacesForTheInternet) {
    Listener listener;
    VirtualRuntime runtime;
    ProbeHostSettings settings = settingsFor("not used", listener.port());
    const auto factory = hostProbingReachabilityFactory(settings);
    const auto internet = factory(ReachabilityTarget{}, runtime);
    EXPECT_TRUE(std::dynamic_pointer_cast<InterfaceReachability>(internet));
    const auto host = std::dynamic_pointer_cast<ProbeHostReachability>(
        factory(ReachabilityTarget{"127.0.0.1"}, runtime));
    ASSERT_TRUE(host);
    EXPECT_EQ(host->settings().host, "127.0.0.1");
    EXPECT_EQ(host->currentReachabilityStatus(), NetworkStatus::ReachableViaWiFi);
}

}  // namespace
}  // namespace vesk::platform
