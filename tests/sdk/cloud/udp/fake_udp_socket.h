// A UDP socket that records what it is asked to do.
#pragma once

#include <mutex>
#include <vector>

#include "platform/network/udp_socket.h"

namespace vesk::cloud::testing_support {

// Every override takes mutex, so several threads may call them at once; tests read the public
// fields directly once the work has finished.
class FakeUdpSocket final : public platform::UdpSocket {
public:
    struct Datagram {
        std::vector<std::uint8_t> bytes;
        std::string host;
        std::uint16_t port = 0;
        double timeout = 0.0;
        std::int64_t tag = 0;
    };

    // Each attempt is recorded, even a refused one; when refuseBind is set, bound keeps whatever
    // port it held before.
    platform::Result<void> bindToPort(std::uint16_t port) override {
        std::lock_guard lock(mutex);
        bindPorts.push_back(port);
        if (refuseBind) return platform::makeError("cannot bind UDP port");
        bound = port;
        return {};
    }
    std::uint16_t localPort() const override { return bound; }
    void sendData(std::vector<std::uint8_t> datagram, std::string host, std::uint16_t port,
                  double timeout, std::int64_t tag) override {
        std::lock_guard lock(mutex);
        sent.push_back({std::move(datagram), std::move(host), port, timeout, tag});
    }
    // Closing only counts calls; sends after it are still recorded.
    void close() override {
        std::lock_guard lock(mutex);
        ++closes;
    }

    std::mutex mutex;
    std::vector<Datagram> sent;
    std::vector<std::uint16_t> bindPorts;
    std::uint16_t bound = 0;
    bool refuseBind = false;
    int closes = 0;
};

// A socket factory that keeps every socket it made.
struct FakeUdpSockets {
    std::vector<std::shared_ptr<FakeUdpSocket>> made;
    // The returned factory captures this, so the FakeUdpSockets must outlive every use of the
    // factory; it ignores the delegate and queue it is given.
    platform::UdpSocketFactory factory() {
        return [this](std::weak_ptr<platform::UdpSocketDelegate>, platform::QueuePtr) {
            made.push_back(std::make_shared<FakeUdpSocket>());
            return made.back();
        };
    }
};

}  // namespace vesk::cloud::testing_support
