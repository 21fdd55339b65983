// RequestTick: what each tick of the one-second request timer sends, and the SDK-log check.
#pragma once

namespace vesk::central {

class CentralManager;

// Built with the location request work; until then the tick sends nothing.
class RequestTick {
public:
    explicit RequestTick(CentralManager& manager) : m_(manager) {}

    // One tick's request: gather, build, send or cache, then the fallback tests. Runs on the
    // request timer's queue after the tick's bookkeeping.
    void newSend();
    // The SDK-log check at session start and stop.
    void checkAndSendSDKLogs();

private:
    [[maybe_unused]] CentralManager& m_;
};

}  // namespace vesk::central
