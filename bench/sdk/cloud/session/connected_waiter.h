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
        if (!result_) {
            result_ = connected;
        } else if (!connected) {
            ended_ = true;
        }
        changed_.notify_all();
    }
    // The first report: true when the session authenticated.
    bool wait() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return result_.has_value(); });
        return result_.value_or(false);
    }
    // After wait() returned true and the session was told to disconnect: true once the session
    // reports the link down.
    bool waitEnded() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return ended_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<bool> result_;
    bool ended_ = false;
};

}  // namespace vesk::bench
