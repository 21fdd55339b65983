/*
 * Keeps user defaults as a JSON object in memory and writes it out as an XML property list.
 * Mutators change values_ under mutex_ and call changed(), which bumps revision_ and, with a
 * runtime, posts one delayed synchronize per batch; without one they call synchronize themselves
 * once mutex_ is released. synchronize copies values_ under mutex_, converts and writes outside
 * it, and remembers the revision written so that a call with nothing new returns at once.
 */
#include "platform/storage/key_value_store.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/base/guarded.h"
#include "platform/storage/atomic_file.h"
#include "platform/storage/paths.h"
#include "platform/storage/plist_codec.h"

namespace vesk::platform {
namespace {

Guarded<std::shared_ptr<KeyValueStore>>& standardStore() {
    static Guarded<std::shared_ptr<KeyValueStore>> store;
    return store;
}

}  // namespace

KeyValueStore::KeyValueStore(std::filesystem::path file, Runtime* runtime, double flushDelay)
    : file_(std::move(file)), runtime_(runtime), flushDelay_(flushDelay) {
    if (runtime_) flushQueue_ = runtime_->makeQueue("storage.userDefaults");
    // load never calls changed(), so the file just read leaves revision_ equal to writtenRevision_
    // and schedules no write.
    load();
}

void KeyValueStore::load() {
    std::error_code error;
    // Anything but a file there (nothing, a directory) is left alone; writes report what fails.
    if (!std::filesystem::is_regular_file(file_, error)) return;
    std::string why;
    if (auto xml = readWholeFile(file_)) {
        auto parsed = fromXmlPropertyList(*xml);
        if (parsed && parsed->is_object()) {
            values_ = std::move(*parsed);
            return;
        }
        why = parsed ? "not a dictionary" : parsed.error().message;
    } else {
        why = "cannot be read";
    }
    // A damaged file would otherwise be lost at the first write, or fail every launch: keep it
    // beside the store (replacing one kept before) and start empty.
    std::filesystem::path aside = file_;
    aside += ".unreadable";
    std::filesystem::rename(file_, aside, error);
    openProblem_ = "user defaults " + file_.string() + ": " + why +
                   (error ? "; could not be set aside: " + error.message()
                          : "; set aside as " + aside.string());
    std::fprintf(stderr, "vesk: %s\n", openProblem_->c_str());
}

std::shared_ptr<KeyValueStore> KeyValueStore::open(std::filesystem::path file, Runtime* runtime,
                                                   double flushDelay) {
    // Built with new because the constructor is private; shared ownership is what lets changed()
    // take weak_from_this.
    return std::shared_ptr<KeyValueStore>(new KeyValueStore(std::move(file), runtime, flushDelay));
}

// Once destruction starts, a queued flush finds its weak pointer expired and does nothing.
KeyValueStore::~KeyValueStore() { synchronize(); }

std::shared_ptr<KeyValueStore> KeyValueStore::standard() {
    return standardStore().with([](std::shared_ptr<KeyValueStore>& store) {
        // Created on first call with the process runtime, so the standard store batches its
        // writes.
        if (!store) store = open(Paths::dataDirectory() / "user-defaults.plist", &processRuntime());
        return store;
    });
}

void KeyValueStore::setStandard(std::shared_ptr<KeyValueStore> store) {
    standardStore().set(std::move(store));
}

std::optional<nlohmann::json> KeyValueStore::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

std::optional<std::string> KeyValueStore::string(std::string_view key) const {
    auto entry = value(key);
    if (!entry || !entry->is_string()) return std::nullopt;
    return entry->get<std::string>();
}

std::int64_t KeyValueStore::integer(std::string_view key) const {
    auto entry = value(key);
    if (!entry) return 0;
    if (entry->is_number_integer()) return entry->get<std::int64_t>();
    if (entry->is_number_float()) {
        // Truncated toward zero; out-of-range values saturate and not-a-number reads as 0, so that
        // a stray value in the file never reaches an undefined conversion.
        const double number = entry->get<double>();
        if (std::isnan(number)) return 0;
        // The literal rounds to 2^63, the first double past the range, hence >=; e.g. 1e19 gives
        // the maximum and -2.9 gives -2.
        if (number >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
        if (number <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(number);
    }
    if (entry->is_boolean()) return entry->get<bool>() ? 1 : 0;
    if (entry->is_string()) {
        const auto& text = entry->get_ref<const std::string&>();
        std::int64_t number = 0;
        // Leading digits only, with no blanks or '+' skipped: "42abc" gives 42, " 42" or "+5" give
        // 0, and an out-of-range number leaves 0.
        std::from_chars(text.data(), text.data() + text.size(), number);
        return number;
    }
    return 0;
}

double KeyValueStore::real(std::string_view key) const {
    auto entry = value(key);
    if (!entry) return 0.0;
    if (entry->is_number()) return entry->get<double>();
    if (entry->is_boolean()) return entry->get<bool>() ? 1.0 : 0.0;
    return 0.0;
}

bool KeyValueStore::boolean(std::string_view key) const {
    auto entry = value(key);
    if (!entry) return false;
    if (entry->is_boolean()) return entry->get<bool>();
    // Any nonzero number is true, e.g. 0.5; strings, arrays and objects are false.
    if (entry->is_number()) return entry->get<double>() != 0.0;
    return false;
}

void KeyValueStore::set(std::string_view key, nlohmann::json value) {
    if (value.is_null()) {
        remove(key);
        return;
    }
    std::unique_lock lock(mutex_);
    values_[std::string(key)] = std::move(value);
    changed();
    // mutex_ is released first because synchronize locks it again and std::mutex is not recursive.
    lock.unlock();
    if (!runtime_) synchronize();
}

void KeyValueStore::remove(std::string_view key) {
    std::unique_lock lock(mutex_);
    auto it = values_.find(key);
    // Removing a missing key is no change: no new revision and no write.
    if (it == values_.end()) return;
    values_.erase(it);
    changed();
    lock.unlock();
    if (!runtime_) synchronize();
}

void KeyValueStore::update(std::string_view key,
                           const std::function<void(nlohmann::json&)>& change) {
    std::unique_lock lock(mutex_);
    const std::string name(key);
    // operator[] inserts null for a missing key. change runs with mutex_ held, so it must not call
    // back into this store.
    nlohmann::json& entry = values_[name];
    change(entry);
    if (entry.is_null()) values_.erase(name);
    changed();
    lock.unlock();
    if (!runtime_) synchronize();
}

void KeyValueStore::changed() {
    ++revision_;
    // One pending flush covers every change until synchronize clears flushScheduled_.
    if (!runtime_ || flushScheduled_) return;
    flushScheduled_ = true;
    std::weak_ptr<KeyValueStore> weak = weak_from_this();
    runtime_->postAfter(flushQueue_, flushDelay_, [weak] {
        if (auto self = weak.lock()) self->synchronize();
    });
}

bool KeyValueStore::synchronize() {
    // writeMutex_ keeps whole flushes in order, so an older snapshot cannot be renamed over a
    // newer one.
    std::lock_guard writeLock(writeMutex_);
    nlohmann::json snapshot;
    std::uint64_t revision;
    {
        // Only the copy holds up writers; the conversion to XML and the file write do not.
        std::lock_guard lock(mutex_);
        flushScheduled_ = false;
        if (revision_ == writtenRevision_) return true;
        revision = revision_;
        snapshot = values_;
    }
    const std::optional<std::string> xml = toXmlPropertyList(snapshot);
    // On failure writtenRevision_ is left behind, so the next synchronize writes again.
    if (!xml || !writeFileAtomically(file_, *xml)) return false;
    std::lock_guard lock(mutex_);
    // The snapshot's revision, not revision_: changes made during the write stay pending.
    writtenRevision_ = revision;
    return true;
}

}  // namespace vesk::platform
