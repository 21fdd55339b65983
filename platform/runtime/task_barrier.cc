#include "platform/runtime/task_barrier.h"

#include <cstdio>
#include <exception>

namespace vesk::platform {

void runTask(const Task& task, const std::string& label) noexcept {
    const char* what = "unknown failure";
    try {
        if (task) task();
        return;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "vesk: a task on queue %s failed: %s\n", label.c_str(), what);
}

}  // namespace vesk::platform
