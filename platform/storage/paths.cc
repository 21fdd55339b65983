/*
 * Resolves the three sandbox directories: a path set through Paths is returned as is, otherwise a
 * named sub-folder of a default root. Each choice is held in its own Guarded optional.
 */
#include "platform/storage/paths.h"

#include <cstdlib>
#include <optional>

#include "platform/base/guarded.h"

namespace vesk::platform {
namespace {

using Chosen = Guarded<std::optional<std::filesystem::path>>;
Chosen chosenDocuments;
Chosen chosenResources;
Chosen chosenData;

// XDG_DATA_HOME, then HOME/.local/share, then the temp directory; an empty variable counts as
// unset, and the environment is read again on every call.
std::filesystem::path defaultRoot() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        return std::filesystem::path(xdg) / "vesk";
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::filesystem::path(home) / ".local" / "share" / "vesk";
    }
    return std::filesystem::temp_directory_path() / "vesk";
}

std::filesystem::path get(const Chosen& chosen, const char* name) {
    if (auto path = chosen.get()) return *path;
    return defaultRoot() / name;
}

void put(Chosen& chosen, std::filesystem::path path) { chosen.set(std::move(path)); }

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
    // Three separate sets: a reader on another thread may see some directories moved and others
    // not yet.
    setDocumentsDirectory(root / "documents");
    setResourcesDirectory(root / "resources");
    setDataDirectory(root / "data");
}

}  // namespace vesk::platform
