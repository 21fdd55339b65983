// The central manager's process-wide state: one copy for the process, shared by every instance.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/base/guarded.h"

namespace vesk::central {

// Background send-and-rest states.
enum VeskCentralManagerBackgroundState : std::int64_t {
    VeskCentralManagerBackgroundStateSending = 0,
    VeskCentralManagerBackgroundStateResting = 1,
    VeskCentralManagerBackgroundStateNotYetThere = 2,
    VeskCentralManagerBackgroundStateTransitionState = 3,
};

struct CentralProcessState {
    // A WebSocket connection attempt is outstanding: from connectWebSocket until the next
    // connection report, disconnectWebSocket or terminateLocationUpdates.
    std::atomic<bool> isTryingToConnectToWebSocket{false};
    // Label of the current background mode sent with requests: "" in the foreground,
    // "brief-send" or "regular-send".
    platform::Guarded<std::string> backgroundComment;
    std::atomic<std::int64_t> veskCentralManagerBackgroundState{0};
    std::atomic<std::int32_t> sendInBackgroundCounterInSeconds{0};
    std::atomic<std::int32_t> previousSendInBackgroundCounterInSeconds{0};
    // The rest clock: seconds since 2001-01-01.
    std::atomic<double> lastRestStartTime{0.0};
    std::atomic<bool> hasRequestedExtension{false};
    std::atomic<bool> hasFailedConnection{false};
    // The OS's remaining background time in whole seconds; -1 until read.
    std::atomic<std::int64_t> backgroundTimeRemaining{-1};

    // Back to a new process's state (tests).
    void reset();
};

// The process's state.
CentralProcessState& centralProcessState();

}  // namespace vesk::central
