/*
 * Appends debug text to a file in the documents directory. An existing file is opened for
 * appending, while a missing one is created whole by an atomic write. One function-local mutex
 * serialises all callers in the process.
 */
#include "sdk/services/logging/write_to_file.h"

#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/storage/atomic_file.h"
#include "platform/storage/paths.h"

namespace vesk::services {

void WriteToFile::writeToFile(std::string_view description) {
    static std::mutex mutex;  // keeps two appends from interleaving
    std::lock_guard lock(mutex);
    const auto path = platform::Paths::documentsDirectory() / kFileName;
    std::error_code error;
    // An error from exists() also yields false, so an unreadable path falls through to the atomic
    // write.
    if (std::filesystem::exists(path, error)) {
        std::ofstream file(path, std::ios::binary | std::ios::app);
        if (file) file.write(description.data(), static_cast<std::streamsize>(description.size()));
        return;
    }
    platform::writeFileAtomically(path, description);
}

}  // namespace vesk::services
