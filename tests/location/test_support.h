// Small helpers shared by the engine tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace vesk::loclib::test {

inline std::string readFixture(const std::string& name) {
    std::ifstream in(std::string(VESK_ENGINE_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace vesk::loclib::test
