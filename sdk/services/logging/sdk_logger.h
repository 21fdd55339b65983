// VeskSDKLogger: the SDK log store in the user defaults, and the logging level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace vesk::services {

// The SDK log store: every kept log entry goes into a dictionary in the user defaults under
// "vesk_sdk_logs", keyed by the decimal text of a running counter ("1", "2", ...), which the
// central manager uploads when location updates start and when the app asks for a log report.
//
// An upload takes the stored dictionary as its batch (sendLogs(), which enters the preparing
// state). When its message has gone, resetLogs() removes exactly the batch's entries from the
// store; when it could not go, resetPreparingLogs() leaves them there for the next take. Entries
// are always persisted, in either state, so none is lost when an upload fails or is never
// confirmed, and none travels in two batches that both went. Entries logged while preparing are
// also collected in memory as the pending entries, until the preparing state ends.
//
// A key is never reused: after resetCounter(), or in a new process, the next key continues above
// the highest key held in the store or in the pending entries. The store keeps at most
// maxStoredEntries() entries and at most kMaxStoredBytes of them, and drops the oldest beyond
// either (the pending entries likewise); each entry's message is bounded when it is made
// (VeskLogEvent::kMaxMessageBytes), so the persisted store stays bounded in size.
//
// Appending changes the stored dictionary in place; the user defaults write it out on their own
// schedule (at most once a second for the process store), so an append costs the same whatever the
// size of the store. Class-level operations only; the state is process-wide and thread-safe.
class VeskSDKLogger {
public:
    static constexpr const char* kStoreKey = "vesk_sdk_logs";
    static constexpr std::size_t kDefaultMaxStoredEntries = 5000;
    // What the stored entries may weigh in all: their keys' and members' texts, with a fixed share
    // per entry and per member for the store's markup.
    static constexpr std::size_t kMaxStoredBytes = 4 * 1024 * 1024;

    VeskSDKLogger() = delete;

    // Stores one entry (a dictionary from VeskLogEvent::logEventLevel) under the next key.
    static void appendLogs(const nlohmann::json& entry);

    // The stored dictionary, or nullopt when there is none. Changes nothing.
    static std::optional<nlohmann::json> retrieveLogs();
    // The stored dictionary, entering the preparing state; nullopt while already preparing or when
    // there is no store (the state is then unchanged). sendLogs() is the same operation.
    static std::optional<nlohmann::json> sendCacheLogs();
    static std::optional<nlohmann::json> sendLogs();
    // The batch last taken went: removes its entries from the store (what was logged since stays)
    // and ends the preparing state. With no batch taken since the last settling (or restart), it
    // removes the whole store.
    static void resetLogs();
    // Ends the preparing state: the batch could not go and stays in the store for the next take,
    // which replaces it. Drops the pending entries (the store holds them too). A resetLogs() that
    // comes later for the same batch (its message went after all) still removes only the batch.
    static void resetPreparingLogs();

    // Restarts the running counter. Keys still never fall back onto a stored entry.
    static void resetCounter();
    static std::int64_t logCounter();

    // The global level of the entry filters. 0 sets 5; any other value is kept as given.
    static void setLoggingLevel(std::int32_t level);
    static std::int32_t getLoggingLevel();
    // The level the app chose; kept for the app, read by no filter.
    static void setUserSetLogLevel(std::int32_t level);
    static std::int32_t getUserSetLogLevel();

    static bool isPreparingLogs();
    // The entries logged since the batch was taken, while still preparing; nullopt when none.
    static std::optional<nlohmann::json> pendingLogs();

    // Cap on the stored (and on the pending) entries; the oldest go first. At least 1.
    static void setMaxStoredEntries(std::size_t count);
    static std::size_t maxStoredEntries();

    // Back to the state of a new process (levels 3, storing state, counter 0, nothing pending, the
    // default cap), without touching the store. For tests that play a restart.
    static void resetProcessState();
};

}  // namespace vesk::services
