/*
 * Holds the one process-wide CentralProcessState, made on first use, and resets each of its fields
 * to its declared starting value.
 */
#include "sdk/central/core/process_state.h"

namespace vesk::central {

CentralProcessState& centralProcessState() {
    static CentralProcessState state;
    return state;
}

void CentralProcessState::reset() {
    isTryingToConnectToWebSocket = false;
    backgroundComment.set("");
    veskCentralManagerBackgroundState = 0;
    sendInBackgroundCounterInSeconds = 0;
    previousSendInBackgroundCounterInSeconds = 0;
    lastRestStartTime = 0.0;
    hasRequestedExtension = false;
    hasFailedConnection = false;
    // -1 means the remaining background time has not been read yet.
    backgroundTimeRemaining = -1;
}

}  // namespace vesk::central
