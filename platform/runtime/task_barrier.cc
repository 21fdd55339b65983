#include "platform/runtime/task_barrier.h"

#include <cstdio>
#include <exception>

namespace vesk::platform {

void runTask(const Task& task, const std::string& label) noexcept {
    // The message is printed inside the handler: the exception, and its text, end with it.
    try {
        if (task) task();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vesk: a task on queue %s failed: %s\n", label.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "vesk: a task on queue %s failed\n", label.c_str());
    }
}

}  // namespace vesk::platform
