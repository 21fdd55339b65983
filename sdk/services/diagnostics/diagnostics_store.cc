#include "sdk/services/diagnostics/diagnostics_store.h"

#include <system_error>

#include "platform/storage/atomic_file.h"
#include "platform/storage/paths.h"
#include "platform/storage/plist_codec.h"

namespace vesk::services {

VeskDiagnosticsPaths VeskDiagnosticsPaths::standard() {
    return {platform::Paths::documentsDirectory(), platform::Paths::resourcesDirectory()};
}

std::optional<nlohmann::json> readDiagnosticsStore(const VeskDiagnosticsPaths& paths) {
    std::error_code error;
    const auto file =
        std::filesystem::exists(paths.storeFile(), error) ? paths.storeFile() : paths.defaultFile();
    const auto xml = platform::readWholeFile(file);
    if (!xml) return std::nullopt;
    auto value = platform::fromXmlPropertyList(*xml);
    if (!value || !value->is_object()) return std::nullopt;
    return std::move(value).value();
}

bool writeDiagnosticsStore(const VeskDiagnosticsPaths& paths, const nlohmann::json& diagnostics) {
    const auto xml = platform::toXmlPropertyList(diagnostics);
    return xml && platform::writeFileAtomically(paths.storeFile(), *xml);
}

}  // namespace vesk::services
