/*
 * Keeps beacon definitions by their bounded id, dropping the least recently stored id once
 * maxDefinitions_ are held and replacing an oversized definition with its read members. store
 * keeps entries_ and storeOrder_ in step: each Entry holds an iterator to its own key in
 * storeOrder_, so storing an id again is a splice and eviction takes the list's front. find only
 * reads the map.
 */
#include "sdk/sensing/virtual_beacon_cache.h"

#include <iterator>
#include <utility>

#include "platform/text/bounded_text.h"
#include "sdk/services/logging/bounded_json_text.h"

namespace vesk::sensing {

using nlohmann::json;

namespace {

// The members a reader takes of a definition, with the kind each is read as.
constexpr const char* kTextMembers[] = {"name", "uuid"};
constexpr const char* kNumberMembers[] = {"major", "minor", "power"};

// Only strings are shortened; numbers and other kinds pass through unchanged.
json boundedValue(const json& value) {
    return value.is_string() ? json(platform::boundedText(value.get_ref<const std::string&>()))
                             : value;
}

}  // namespace

json VirtualBeaconCache::kept(const json& definition) const {
    // Writing the text stops once it passes the bound, so a large definition costs about the bound.
    if (services::boundedJsonText(definition, maxDefinitionBytes_).size() <= maxDefinitionBytes_)
        return definition;
    json reduced = json::object();
    // An oversized definition that is not an object, such as a long array, is kept as an empty
    // object.
    if (!definition.is_object()) return reduced;
    if (const auto id = definition.find("id");
        id != definition.end() && (id->is_string() || id->is_number())) {
        // An id may be text or a number; any other kind is left out of the reduced form.
        reduced["id"] = boundedValue(*id);
    }
    for (const char* key : kTextMembers) {
        const auto it = definition.find(key);
        if (it != definition.end() && it->is_string()) reduced[key] = boundedValue(*it);
    }
    for (const char* key : kNumberMembers) {
        const auto it = definition.find(key);
        // Numbers are copied whole; only texts go through boundedValue.
        if (it != definition.end() && it->is_number()) reduced[key] = *it;
    }
    return reduced;
}

void VirtualBeaconCache::store(const std::string& id, const json& definition) {
    std::string key = platform::boundedText(id);
    if (const auto it = entries_.find(key); it != entries_.end()) {
        it->second.definition = kept(definition);
        // splice moves the existing node to the back without invalidating the iterator held in the
        // Entry, so the id becomes the most recently stored.
        storeOrder_.splice(storeOrder_.end(), storeOrder_, it->second.stored);
        return;
    }
    // With a zero bound nothing new is kept; without this return the loop below would pop from an
    // empty list.
    if (maxDefinitions_ == 0) return;
    while (entries_.size() >= maxDefinitions_) {
        // The map entry is erased while front() still names the least recently stored key.
        entries_.erase(storeOrder_.front());
        storeOrder_.pop_front();
    }
    storeOrder_.push_back(key);
    // The Entry's iterator points at the key just pushed, so map and list stay one-to-one.
    entries_.emplace(std::move(key), Entry{kept(definition), std::prev(storeOrder_.end())});
}

const json* VirtualBeaconCache::find(const std::string& id) const {
    // The lookup uses the same bounded form as store, so two ids sharing that form find the same
    // entry.
    const auto it = entries_.find(platform::boundedText(id));
    return it == entries_.end() ? nullptr : &it->second.definition;
}

}  // namespace vesk::sensing
