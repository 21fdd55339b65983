#include "sdk/cloud/transport/network_thread.h"

namespace vesk::cloud {

platform::RunLoopPtr KQ_networkRunLoop() {
    // Never destroyed: transports may still be closing while the process exits.
    static const auto* const network =
        new platform::RunLoopPtr(platform::RunLoop::make("vesk.network"));
    return *network;
}

}  // namespace vesk::cloud
