// The process and runtime values published on the management socket.
#pragma once

#include <string>
#include <vector>

#include "utils/statsock/registry.h"

namespace vesk::utils::statsock {

// Publishes "os.args" and the runtime values, in this order: "runtime.maxthreads" (threads
// that can run at once), "runtime.nativecalls" (always 0: every call is native here),
// "runtime.numcpu", "runtime.threads" (live threads of the process), "runtime.version" (the
// compiler and language level) and "runtime.memstats" (the allocator's statistics, taken
// for each request).
void publishRuntimeValues(Registry& registry, std::vector<std::string> arguments);

// The allocator's statistics as a JSON object.
nlohmann::json memoryStatistics();

}  // namespace vesk::utils::statsock
