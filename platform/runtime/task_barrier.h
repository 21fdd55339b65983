// The barrier around every task a queue runs.
#pragma once

#include <string>

#include "platform/runtime/queue.h"

namespace vesk::platform {

// Runs a task of the queue labelled `label`. The SDK does not throw; should a task throw all the
// same, the failure is logged with the queue's label and goes no further, and the queue goes on
// with its next task.
void runTask(const Task& task, const std::string& label) noexcept;

}  // namespace vesk::platform
