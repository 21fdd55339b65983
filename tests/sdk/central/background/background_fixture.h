// A connected central manager whose app can be sent to the background, with the SDK log readable.
#pragma once

#include <string>
#include <vector>

#include "sdk/central/background/rest_clock.h"
#include "sdk/central/background/time_monitor.h"
#include "tests/sdk/central/central_harness.h"

namespace vesk::central::testing {

class BackgroundTest : public CentralTest {
protected:
    void SetUp() override {
        CentralTest::SetUp();
        // The OS grants plenty of background time unless a test says otherwise.
        platform::Application::shared().setBackgroundTimeRemaining(100000.0);
    }

    void startConnected() {
        makeManager();
        manager_->startLocationUpdates();
        runtime_.runUntilIdle();
        authenticate();
    }
    void setAppState(std::int64_t state) { defaults_->set("vesk_sdk_app_state", state); }
    static CentralProcessState& process() { return CentralManager::process(); }
    Background& background() { return impl().background(); }
    std::int64_t state() const { return process().veskCentralManagerBackgroundState; }
    // Seconds since 2001 now.
    double clock2001() { return runtime_.clock().now() - kSecondsFrom1970To2001; }

    // The SDK log's messages at `level` ("DEBUG", "ALARM", ...), in no particular order.
    static std::vector<std::string> logged(const std::string& level) {
        std::vector<std::string> out;
        const auto logs = services::VeskSDKLogger::retrieveLogs();
        if (!logs || !logs->is_object()) return out;
        for (const auto& [key, entry] : logs->items()) {
            if (entry.is_object() && entry.value("level", "") == level)
                out.push_back(entry.value("msg", ""));
        }
        return out;
    }
    static std::size_t loggedCount(const std::string& level, const std::string& text) {
        std::size_t n = 0;
        for (const auto& m : logged(level)) n += (m == text) ? 1 : 0;
        return n;
    }
    static void clearLogs() { services::VeskSDKLogger::resetLogs(); }
    // Keeps the verbose and debug entries too (alarms are always kept).
    static void keepAllLogs() { services::VeskSDKLogger::setLoggingLevel(1); }
};

}  // namespace vesk::central::testing
