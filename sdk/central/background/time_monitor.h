// The background-time monitor: one for the process, reading the OS's remaining background time.
#pragma once

namespace vesk::central {

class CentralManager;

// Once a second the monitor has the main queue store the remaining background time (whole
// seconds) in the process state, then hands the manager's Background the latest stored value.
// At most one monitor runs in the process: a start for the manager it serves changes nothing, a
// start for another manager moves it there. It stops in the foreground, on stop of location
// updates and when its manager goes away.
class BackgroundTimeMonitor {
public:
    static void start(CentralManager& manager);
    // Stops the monitor if it serves `manager`.
    static void stop(const CentralManager& manager);
    static bool isRunning();
};

}  // namespace vesk::central
