// WriteToFile: a developer's debug file in the documents directory.
#pragma once

#include <string_view>

namespace vesk::services {

// A developer's debug file: appends text to "LEResponse.txt" in the documents directory, with no
// separator, creating the file on first use. Failures are silent.
class WriteToFile {
public:
    static constexpr const char* kFileName = "LEResponse.txt";

    WriteToFile() = delete;

    static void writeToFile(std::string_view description);
};

}  // namespace vesk::services
