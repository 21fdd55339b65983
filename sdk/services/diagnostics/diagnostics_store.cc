#include "sdk/services/diagnostics/diagnostics_store.h"

#include <string>
#include <system_error>

#include "platform/storage/atomic_file.h"
#include "platform/storage/paths.h"
#include "platform/storage/plist_codec.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::services {
namespace {

// The dictionary a property-list file holds; otherwise nullopt and why not.
std::optional<nlohmann::json> readDictionary(const std::filesystem::path& file, std::string& why) {
    const auto xml = platform::readWholeFile(file);
    if (!xml) {
        why = "cannot be read";
        return std::nullopt;
    }
    auto value = platform::fromXmlPropertyList(*xml);
    if (!value) {
        why = value.error().message;
        return std::nullopt;
    }
    if (!value->is_object()) {
        why = "not a dictionary";
        return std::nullopt;
    }
    return std::move(value).value();
}

// Keeps a damaged store beside itself (replacing one kept before), so that the counters start
// again from the shipped default and are written, and says so once.
void setAside(const std::filesystem::path& file, const std::string& why) {
    std::filesystem::path aside = file;
    aside += ".unreadable";
    std::error_code error;
    std::filesystem::rename(file, aside, error);
    VeskLogEvent::logWarnMessage(
        "Diagnostics store " + file.string() + ": " + why +
            (error ? "; could not be set aside: " + error.message()
                   : "; set aside as " + aside.string() + ", counting again from the default"),
        LogCaller::named("VeskDiagnosticsManager"));
}

}  // namespace

VeskDiagnosticsPaths VeskDiagnosticsPaths::standard() {
    return {platform::Paths::documentsDirectory(), platform::Paths::resourcesDirectory()};
}

std::optional<nlohmann::json> readDiagnosticsStore(const VeskDiagnosticsPaths& paths) {
    std::error_code error;
    std::string why;
    // Anything but a file there (a directory, say) is left alone: the default is read, and writes
    // fail.
    if (std::filesystem::is_regular_file(paths.storeFile(), error)) {
        if (auto stored = readDictionary(paths.storeFile(), why)) return stored;
        setAside(paths.storeFile(), why);
    }
    return readDictionary(paths.defaultFile(), why);
}

bool writeDiagnosticsStore(const VeskDiagnosticsPaths& paths, const nlohmann::json& diagnostics) {
    const auto xml = platform::toXmlPropertyList(diagnostics);
    return xml && platform::writeFileAtomically(paths.storeFile(), *xml);
}

}  // namespace vesk::services
