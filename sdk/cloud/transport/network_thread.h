// The one network thread that every transport's sockets run on unless scheduled elsewhere.
#pragma once

#include "platform/runtime/run_loop.h"

namespace vesk::cloud {

// The loop of the network thread ("vesk.network"): the loop every WebSocket transport runs on
// unless its owner scheduled it on another before opening it. Started on first use; it runs for
// the rest of the process.
platform::RunLoopPtr KQ_networkRunLoop();

}  // namespace vesk::cloud
