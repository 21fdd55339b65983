#include "sdk/services/logging/sdk_logger.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/storage/key_value_store.h"

namespace vesk::services {
namespace {

using nlohmann::json;
using platform::KeyValueStore;

constexpr std::int32_t kInitialLevel = 3;

// The number a key stands for; keys that are not decimal counters sort before every counter.
std::int64_t keyNumber(const std::string& key) {
    std::int64_t number = 0;
    const char* end = key.data() + key.size();
    auto [ptr, error] = std::from_chars(key.data(), end, number);
    if (key.empty() || error != std::errc() || ptr != end)
        return std::numeric_limits<std::int64_t>::min();
    return number;
}

// What an entry weighs against the byte budget: the texts of its key and members (an entry is a
// dictionary of texts), and a fixed share for the store's markup around the entry and each member.
std::size_t entryBytes(const std::string& key, const json& entry) {
    constexpr std::size_t kEntryMarkup = 32;
    constexpr std::size_t kMemberMarkup = 16;
    std::size_t bytes = key.size() + kEntryMarkup;
    if (!entry.is_object()) return bytes;
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        bytes += it.key().size() + kMemberMarkup;
        if (it->is_string()) bytes += it->get_ref<const std::string&>().size();
    }
    return bytes;
}

// The keys of a log dictionary, oldest first, with what the entries weigh.
class KeyIndex {
public:
    // Re-reads the keys of `logs`; returns the highest counter among them (0 when none).
    std::int64_t rebuild(const json& logs) {
        std::vector<std::pair<std::int64_t, Key>> keys;
        keys.reserve(logs.size());
        for (auto it = logs.begin(); it != logs.end(); ++it)
            keys.emplace_back(keyNumber(it.key()), Key{it.key(), entryBytes(it.key(), *it)});
        std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : a.second.name < b.second.name;
        });
        clear();
        std::int64_t highest = 0;
        for (auto& [number, key] : keys) {
            highest = std::max(highest, number);
            add(std::move(key.name), key.bytes);
        }
        return highest;
    }
    void add(std::string key, std::size_t bytes) {
        bytes_ += bytes;
        keys_.push_back({std::move(key), bytes});
    }
    void clear() {
        keys_.clear();
        bytes_ = 0;
    }
    std::size_t size() const { return keys_.size(); }

    // Removes the oldest entries of `logs` until at most `cap` remain and, of those, the ones
    // that do not fit in `byteCap` (the newest entry always stays).
    void trim(json& logs, std::size_t cap, std::size_t byteCap) {
        while (logs.size() > cap || (bytes_ > byteCap && logs.size() > 1)) {
            if (keys_.empty()) {
                rebuild(logs);
                if (keys_.empty()) return;
            }
            logs.erase(keys_.front().name);
            bytes_ -= keys_.front().bytes;
            keys_.pop_front();
        }
    }

private:
    struct Key {
        std::string name;
        std::size_t bytes = 0;
    };
    std::deque<Key> keys_;
    std::size_t bytes_ = 0;
};

struct LoggerState {
    std::atomic<std::int32_t> level{kInitialLevel};
    std::atomic<std::int32_t> userLevel{kInitialLevel};
    std::atomic<std::size_t> cap{VeskSDKLogger::kDefaultMaxStoredEntries};

    std::mutex mutex;  // guards everything below
    bool preparing = false;
    std::int64_t counter = 0;
    std::int64_t highestKey = 0;  // highest key handed out or seen in the store
    std::optional<json> pending;  // entries logged since the batch was taken
    KeyIndex pendingKeys;
    // The keys of the batch last taken by sendCacheLogs(), until resetLogs() settles it or the
    // next take replaces it.
    std::optional<std::vector<std::string>> batch;
    KeyIndex storedKeys;
    const KeyValueStore* indexedStore =
        nullptr;  // the store that storedKeys and highestKey describe
    std::weak_ptr<KeyValueStore> indexedStoreAlive;

    bool describes(const std::shared_ptr<KeyValueStore>& store) const {
        return indexedStore == store.get() && !indexedStoreAlive.expired();
    }
    void indexFor(const std::shared_ptr<KeyValueStore>& store) {
        indexedStore = store.get();
        indexedStoreAlive = store;
    }
};

LoggerState& state() {
    // Never destroyed: objects may still log while the process exits.
    static auto* loggerState = new LoggerState();
    return *loggerState;
}

std::optional<json> readStore(KeyValueStore& store) {
    auto logs = store.value(VeskSDKLogger::kStoreKey);
    if (!logs || !logs->is_object()) return std::nullopt;
    return logs;
}

}  // namespace

void VeskSDKLogger::appendLogs(const json& entry) {
    auto store = KeyValueStore::standard();
    auto& s = state();
    const std::size_t cap = std::max<std::size_t>(1, s.cap.load());
    std::lock_guard lock(s.mutex);
    ++s.counter;
    store->update(kStoreKey, [&](json& logs) {
        if (!logs.is_object()) {
            // Missing, or a value that is not a log dictionary: start a new one.
            logs = json::object();
            s.storedKeys.clear();
            if (!s.describes(store)) s.highestKey = 0;
        } else if (!s.describes(store)) {
            s.highestKey = s.storedKeys.rebuild(logs);
        } else if (logs.size() != s.storedKeys.size()) {
            // Changed behind our back: read the keys again.
            s.highestKey = std::max(s.highestKey, s.storedKeys.rebuild(logs));
        }
        if (!s.describes(store) && s.pending && !s.pending->empty()) {
            s.highestKey = std::max(s.highestKey, s.pendingKeys.rebuild(*s.pending));
        }
        s.indexFor(store);

        const std::int64_t key = std::max(s.counter, s.highestKey + 1);
        s.highestKey = key;
        const std::string keyText = std::to_string(key);
        const std::size_t bytes = entryBytes(keyText, entry);
        if (s.preparing) {
            if (!s.pending) s.pending = json::object();
            (*s.pending)[keyText] = entry;
            s.pendingKeys.add(keyText, bytes);
            s.pendingKeys.trim(*s.pending, cap, kMaxStoredBytes);
        }
        logs[keyText] = entry;
        s.storedKeys.add(keyText, bytes);
        s.storedKeys.trim(logs, cap, kMaxStoredBytes);
    });
}

std::optional<json> VeskSDKLogger::retrieveLogs() { return readStore(*KeyValueStore::standard()); }

std::optional<json> VeskSDKLogger::sendCacheLogs() {
    auto store = KeyValueStore::standard();
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.preparing) return std::nullopt;
    auto logs = readStore(*store);
    if (!logs) return logs;
    s.preparing = true;
    s.batch.emplace();
    s.batch->reserve(logs->size());
    for (auto it = logs->begin(); it != logs->end(); ++it) s.batch->push_back(it.key());
    s.pending.reset();
    s.pendingKeys.clear();
    return logs;
}

std::optional<json> VeskSDKLogger::sendLogs() { return sendCacheLogs(); }

void VeskSDKLogger::resetLogs() {
    auto store = KeyValueStore::standard();
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.batch) {
        // The batch went: exactly its entries leave the store. Whatever was logged since it was
        // taken is already stored and stays, also when the preparing state ended in between.
        store->update(kStoreKey, [&](json& logs) {
            if (!logs.is_object()) {
                s.storedKeys.clear();
                return;
            }
            for (const auto& key : *s.batch) logs.erase(key);
            s.highestKey = std::max(s.highestKey, s.storedKeys.rebuild(logs));
            if (logs.empty()) logs = nullptr;
        });
    } else {
        store->remove(kStoreKey);
        s.storedKeys.clear();
    }
    s.batch.reset();
    s.preparing = false;
    s.pending.reset();
    s.pendingKeys.clear();
    s.indexFor(store);
    store->synchronize();
}

void VeskSDKLogger::resetPreparingLogs() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // The batch stays in the store for the next take; the pending copy goes, since the store holds
    // those entries too and a later batch carries them.
    s.preparing = false;
    s.pending.reset();
    s.pendingKeys.clear();
}

void VeskSDKLogger::resetCounter() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.counter = 0;
}

std::int64_t VeskSDKLogger::logCounter() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.counter;
}

void VeskSDKLogger::setLoggingLevel(std::int32_t level) {
    state().level.store(level == 0 ? 5 : level);
}

std::int32_t VeskSDKLogger::getLoggingLevel() {
    return state().level.load(std::memory_order_relaxed);
}

void VeskSDKLogger::setUserSetLogLevel(std::int32_t level) { state().userLevel.store(level); }

std::int32_t VeskSDKLogger::getUserSetLogLevel() { return state().userLevel.load(); }

bool VeskSDKLogger::isPreparingLogs() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.preparing;
}

std::optional<json> VeskSDKLogger::pendingLogs() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.pending;
}

void VeskSDKLogger::setMaxStoredEntries(std::size_t count) {
    state().cap.store(std::max<std::size_t>(1, count));
}

std::size_t VeskSDKLogger::maxStoredEntries() { return state().cap.load(); }

void VeskSDKLogger::resetProcessState() {
    auto& s = state();
    s.level.store(kInitialLevel);
    s.userLevel.store(kInitialLevel);
    s.cap.store(kDefaultMaxStoredEntries);
    std::lock_guard lock(s.mutex);
    s.preparing = false;
    s.counter = 0;
    s.highestKey = 0;
    s.pending.reset();
    s.pendingKeys.clear();
    s.batch.reset();
    s.storedKeys.clear();
    s.indexedStore = nullptr;
    s.indexedStoreAlive.reset();
}

}  // namespace vesk::services
