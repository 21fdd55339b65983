// The virtual-beacon definitions received from the cloud, by id, within bounds.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace vesk::sensing {

// Definitions by id, as the "vbeacons" replies bring them, kept within two bounds so that no
// sequence of replies grows it without end:
//  - at most `maxDefinitions` ids: storing a new id when that many are kept drops the definition
//    stored least recently (storing an id again counts as storing it anew);
//  - a definition is kept as received while its compact JSON text holds at most
//    `maxDefinitionBytes`; a larger one is kept as the members that are read of it ("id", "name",
//    "uuid", "major", "minor", "power"), its texts cut to a bounded prefix (boundedText), and
//    members of another kind than the reader takes (a "major" that is no number, say) left out.
// Ids are compared on their bounded form, so an id of any length keys a bounded entry.
// Not thread-safe: the owner guards it.
class VirtualBeaconCache {
public:
    VirtualBeaconCache(std::size_t maxDefinitions, std::size_t maxDefinitionBytes)
        : maxDefinitions_(maxDefinitions), maxDefinitionBytes_(maxDefinitionBytes) {}

    void store(const std::string& id, const nlohmann::json& definition);
    // The definition kept for `id`, or null.
    const nlohmann::json* find(const std::string& id) const;
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        nlohmann::json definition;
        std::list<std::string>::iterator stored;
    };
    nlohmann::json kept(const nlohmann::json& definition) const;

    std::size_t maxDefinitions_;
    std::size_t maxDefinitionBytes_;
    std::map<std::string, Entry> entries_;
    std::list<std::string> storeOrder_;  // least recently stored first
};

}  // namespace vesk::sensing
