// The diagnostics property list: where it lives, loading it (with the shipped default) and writing
// it.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

namespace vesk::services {

// Where the diagnostics manager keeps its counters: "diagnostics.plist" in the documents directory,
// and the default list of the same name that the SDK ships in its resources directory.
struct VeskDiagnosticsPaths {
    static constexpr const char* kFileName = "diagnostics.plist";

    std::filesystem::path documentsDirectory;
    std::filesystem::path resourcesDirectory;

    // The app's directories as platform::Paths gives them.
    static VeskDiagnosticsPaths standard();

    std::filesystem::path storeFile() const { return documentsDirectory / kFileName; }
    std::filesystem::path defaultFile() const { return resourcesDirectory / kFileName; }
};

// The stored counters: the store file when one exists, else the shipped default. A store file that
// cannot be read or holds no property-list dictionary is set aside as
// "diagnostics.plist.unreadable" (with one warning in the SDK log) and the default is read instead.
// Nullopt when the default cannot be read either.
std::optional<nlohmann::json> readDiagnosticsStore(const VeskDiagnosticsPaths& paths);

// Replaces the store file with `diagnostics` as an XML property list, atomically. False when the
// value cannot be serialised or written; the previous file then stays as it was.
bool writeDiagnosticsStore(const VeskDiagnosticsPaths& paths, const nlohmann::json& diagnostics);

}  // namespace vesk::services
