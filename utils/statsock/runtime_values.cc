/*
 * Gathers process facts from the scheduler, /proc and the allocator, and publishes each as a
 * function in the registry, so every value is computed again whenever a request names it; only the
 * argument list is captured once.
 */
#include "utils/statsock/runtime_values.h"

#include <malloc.h>
#include <sched.h>

#include <fstream>
#include <thread>

namespace vesk::utils::statsock {
namespace {

int64_t runnableThreads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts the CPUs this process may run on; if the call fails, all hardware
    // threads are reported.
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) return CPU_COUNT(&set);
    return static_cast<int64_t>(std::thread::hardware_concurrency());
}

int64_t liveThreads() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Matches only lines beginning with "Threads:" and parses the rest; stoll skips the
        // whitespace before the number. With no such line or no readable file the result is 0.
        if (line.rfind("Threads:", 0) == 0) return std::stoll(line.substr(8));
    }
    return 0;
}

std::string runtimeVersion() {
    std::string text;
#if defined(__clang__)
    text = "clang " __clang_version__;
#elif defined(__GNUC__)
    text = "gcc " __VERSION__;
#else
    text = "c++";
#endif
    // For example, a C++17 build appends " c++201703".
    return text + " c++" + std::to_string(__cplusplus);
}

}  // namespace

nlohmann::json memoryStatistics() {
    const struct mallinfo2 info = ::mallinfo2();
    return {
        {"arena", info.arena},       {"ordblks", info.ordblks},   {"smblks", info.smblks},
        {"hblks", info.hblks},       {"hblkhd", info.hblkhd},     {"fsmblks", info.fsmblks},
        {"uordblks", info.uordblks}, {"fordblks", info.fordblks}, {"keepcost", info.keepcost},
    };
}

void publishRuntimeValues(Registry& registry, std::vector<std::string> arguments) {
    registry.Publish("os.args", [args = std::move(arguments)] { return nlohmann::json(args); });
    registry.Publish("runtime.maxthreads", [] { return nlohmann::json(runnableThreads()); });
    registry.Publish("runtime.nativecalls", [] { return nlohmann::json(0); });
    registry.Publish("runtime.numcpu",
                     [] { return nlohmann::json(std::thread::hardware_concurrency()); });
    registry.Publish("runtime.threads", [] { return nlohmann::json(liveThreads()); });
    registry.Publish("runtime.version", [] { return nlohmann::json(runtimeVersion()); });
    registry.Publish("runtime.memstats", [] { return memoryStatistics(); });
}

}  // namespace vesk::utils::statsock
