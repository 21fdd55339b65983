// RestHandleTable: the REST queries of one connection that still wait for their replies.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::cloud {

// REST replies carry only the one-byte handle of their query; this table remembers the reply type
// of each query under that byte. The handle of a query is the low byte of a counter that starts
// at 0 with each connection and rises by one per query, so handles run 0..255 and then repeat.
//
// A reply finds its query by the handle byte read unsigned, so handles from 128 up are answered
// like any other. When a query takes a handle whose earlier query is still waiting, the earlier
// one can no longer be told apart: it is removed and returned as failed rather than silently
// replaced. A query that has waited too long is removed by expire() and failed the same way.
// Safe from any thread (queries are sent from several, replies arrive on the main one).
class RestHandleTable {
public:
    struct Entry {
        std::uint8_t handle = 0;
        // The type of the query that waited under the same handle, now failed.
        std::optional<std::string> displaced;
    };
    // A query removed by expire().
    struct Expired {
        std::uint8_t handle = 0;
        std::string type;
    };

    // Empties the table and sets the counter back to 0 (a new connection).
    void reset();
    // Enters `type` under the next handle, sent at `sentAt` (monotonic seconds), and advances the
    // counter.
    Entry enter(std::string type, double sentAt);
    // Removes and returns the type waiting under `handle`.
    std::optional<std::string> take(std::uint8_t handle);
    // Removes and returns the queries that have waited `timeout` seconds or more at `now`, in the
    // order they were sent.
    std::vector<Expired> expire(double now, double timeout);
    // When the query that has waited longest was sent; nothing while none waits.
    std::optional<double> oldestSentAt() const;

    // The entries, keyed by the handle's decimal text ("0" .. "255").
    std::map<std::string, std::string> mapping() const;
    // Queries sent on this connection so far (the next query's counter value).
    std::int32_t counter() const;

    // The handle byte of a reply from the handle text the frame parser gives (the byte read as a
    // signed number: "-1" is 255). Nothing when the text is not such a number.
    static std::optional<std::uint8_t> handleOfText(std::string_view text);

private:
    struct Waiting {
        std::string type;
        double sentAt = 0.0;
        std::uint32_t order = 0;  // the counter value it was sent with
    };

    mutable std::mutex mutex_;
    std::map<std::uint8_t, Waiting> entries_;
    std::uint32_t counter_ = 0;
};

}  // namespace vesk::cloud
