#include "platform/storage/paths.h"

#include <cstdlib>
#include <mutex>
#include <optional>

namespace vesk::platform {
namespace {

std::mutex pathsMutex;
std::optional<std::filesystem::path> documents;
std::optional<std::filesystem::path> resources;
std::optional<std::filesystem::path> data;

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

std::filesystem::path Paths::documentsDirectory() { return get(documents, "documents"); }
std::filesystem::path Paths::resourcesDirectory() { return get(resources, "resources"); }
std::filesystem::path Paths::dataDirectory() { return get(data, "data"); }

void Paths::setDocumentsDirectory(std::filesystem::path path) { put(documents, std::move(path)); }
void Paths::setResourcesDirectory(std::filesystem::path path) { put(resources, std::move(path)); }
void Paths::setDataDirectory(std::filesystem::path path) { put(data, std::move(path)); }

void Paths::setRoot(const std::filesystem::path& root) {
    setDocumentsDirectory(root / "documents");
    setResourcesDirectory(root / "resources");
    setDataDirectory(root / "data");
}

}  // namespace vesk::platform
