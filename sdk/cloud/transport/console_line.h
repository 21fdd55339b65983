// consoleLine: one line on the system console.
#pragma once

#include <string_view>

namespace vesk::cloud {

// One line on the system console (standard error). Not an SDK log entry.
void consoleLine(std::string_view line);

}  // namespace vesk::cloud
