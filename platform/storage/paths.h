// The app-sandbox directories: documents, resources and data.
#pragma once

#include <filesystem>

namespace vesk::platform {

// The app-sandbox directories the SDK reads and writes. Each defaults to a folder under
// $XDG_DATA_HOME/vesk (or ~/.local/share/vesk), and can be set, for example by tests, to a
// directory of their own. Directories are not created until something is written there.
class Paths {
public:
    // Where the SDK keeps files the user may see: daily logs, test results, the diagnostics
    // property list.
    static std::filesystem::path documentsDirectory();
    // The SDK's own read-only resources: CA certificates, default lists.
    static std::filesystem::path resourcesDirectory();
    // Private data: user defaults.
    static std::filesystem::path dataDirectory();

    static void setDocumentsDirectory(std::filesystem::path path);
    static void setResourcesDirectory(std::filesystem::path path);
    static void setDataDirectory(std::filesystem::path path);
    // Points all three at sub-folders "documents", "resources" and "data" of `root`.
    static void setRoot(const std::filesystem::path& root);
};

}  // namespace vesk::platform
