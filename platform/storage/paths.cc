#include "platform/storage/paths.h"

#include <cstdlib>
#include <mutex>
#include <optional>

namespace vesk::platform {
namespace {

std::mutex pathsMutex;
std::optional<std::filesystem::path> chosenDocuments;
std::optional<std::filesystem::path> chosenResources;
std::optional<std::filesystem::path> chosenData;

std::filesystem::path defaultRoot() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        return std::filesystem::path(xdg) / "vesk";
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::filesystem::path(home) / ".local" / "share" / "vesk";
    }
    return std::filesystem::temp_directory_path() / "vesk";
}

std::filesystem::path get(const std::optional<std::filesystem::path>& chosen, const char* name) {
    std::lock_guard lock(pathsMutex);
    return chosen ? *chosen : defaultRoot() / name;
}

void put(std::optional<std::filesystem::path>& chosen, std::filesystem::path path) {
    std::lock_guard lock(pathsMutex);
    chosen = std::move(path);
}

}  // namespace

std::filesystem::path Paths::documentsDirectory() { return get(chosenDocuments, "documents"); }
std::filesystem::path Paths::resourcesDirectory() { return get(chosenResources, "resources"); }
std::filesystem::path Paths::dataDirectory() { return get(chosenData, "data"); }

void Paths::setDocumentsDirectory(std::filesystem::path path) {
    put(chosenDocuments, std::move(path));
}
void Paths::setResourcesDirectory(std::filesystem::path path) {
    put(chosenResources, std::move(path));
}
void Paths::setDataDirectory(std::filesystem::path path) { put(chosenData, std::move(path)); }

void Paths::setRoot(const std::filesystem::path& root) {
    setDocumentsDirectory(root / "documents");
    setResourcesDirectory(root / "resources");
    setDataDirectory(root / "data");
}

}  // namespace vesk::platform
