#include "sdk/cloud/transport/console_line.h"

#include <cstdio>
#include <string>

namespace vesk::cloud {

void consoleLine(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace vesk::cloud
