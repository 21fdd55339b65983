// ConnectedWaiter: a connection delegate the benchmarks wait on until a session reports its link.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "sdk/cloud/session/vesk_web_socket_manager.h"

namespace vesk::bench {

class ConnectedWaiter final : public cloud::VeskWebSocketManagerConnectionDelegate {
public:
    void webSocketIsConnected(cloud::VeskWebSocketManager&, bool connected) override {
        std::lock_guard lock(mutex_);
        result_ = connected;
        changed_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return result_.has_value(); });
        return result_.value_or(false);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<bool> result_;
};

}  // namespace vesk::bench
