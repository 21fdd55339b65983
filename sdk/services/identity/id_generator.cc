#include "sdk/services/identity/id_generator.h"

#include <openssl/rand.h>

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/storage/key_value_store.h"

namespace vesk::services {
namespace {

using platform::KeyValueStore;

struct Cache {
    std::mutex mutex;
    std::optional<boost::uuids::uuid> uuid;
    // The store the cached value came from: a new store object (a restart in tests) is read afresh.
    const KeyValueStore* store = nullptr;
    std::weak_ptr<KeyValueStore> storeAlive;
};

Cache& cache() {
    static auto* value = new Cache();
    return *value;
}

std::optional<boost::uuids::uuid> parse(const nlohmann::json& stored) {
    if (!stored.is_string()) return std::nullopt;
    const auto& text = stored.get_ref<const std::string&>();
    // Canonical text only: 8-4-4-4-12 hexadecimal digits (either case) joined by dashes.
    if (text.size() != 36) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return std::nullopt;
    }
    return boost::uuids::string_generator()(text);
}

// A version 4 UUID from the system's secure random source; nullopt if it has none.
std::optional<boost::uuids::uuid> randomUuid() {
    boost::uuids::uuid uuid{};
    if (RAND_bytes(uuid.data, static_cast<int>(uuid.size())) != 1) return std::nullopt;
    uuid.data[6] = static_cast<std::uint8_t>((uuid.data[6] & 0x0F) | 0x40);  // version 4
    uuid.data[8] = static_cast<std::uint8_t>((uuid.data[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return uuid;
}

}  // namespace

boost::uuids::uuid VeskIDGenerator::getVeskUUID() {
    auto store = KeyValueStore::standard();
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    const bool sameStore = c.store == store.get() && !c.storeAlive.expired();
    if (c.uuid && sameStore) return *c.uuid;
    c.uuid.reset();
    c.store = store.get();
    c.storeAlive = store;
    if (auto stored = store->value(kStoreKey)) c.uuid = parse(*stored);
    if (!c.uuid) {
        c.uuid = randomUuid();
        if (!c.uuid) return boost::uuids::uuid{};  // no random source: the nil UUID, nothing stored
        store->set(kStoreKey, lowercaseText(*c.uuid));
        store->synchronize();
    }
    return *c.uuid;
}

void VeskIDGenerator::clearVeskUUID() {
    auto store = KeyValueStore::standard();
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    store->remove(kStoreKey);
    c.uuid.reset();
}

std::string VeskIDGenerator::lowercaseText(const boost::uuids::uuid& uuid) {
    return boost::uuids::to_string(uuid);
}

}  // namespace vesk::services
