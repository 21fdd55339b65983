// RestQueryWindow: the manager's REST queries on their way to the cloud session, at most a fixed
// number of them waiting for their replies at a time.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::central {

// The session tells which query a reply answers only by a one-byte handle, so at most 256 queries
// of one connection can wait for their replies; a query whose handle is taken again before its
// reply came is failed, and so is one whose reply has not come within the session's REST reply
// time-out. A site list of an organisation names one device-list query per site, and a new map one
// map-list query per site: with hundreds of sites they would take handles still in use. So at most
// kRestQueriesInFlight queries are out at a time; the others wait here, in the order they were
// made, and go out as replies and failures make room (a cloud that stops answering frees the
// places of its queries at their time-outs).
inline constexpr std::size_t kRestQueriesInFlight = 128;
// Queries that wait for room; a query made while this many wait is refused.
inline constexpr std::size_t kRestQueriesWaiting = 16384;

// A REST query as the manager makes it: a path (a GET) or a full query {"method", "url",
// "payload"}, and the type under which its reply comes back.
struct RestQuery {
    std::string type;
    std::string path;                    // the path form
    std::optional<nlohmann::json> full;  // the full form
    bool always = false;                 // sent also while the session is not connected
    // A GET, which can be asked again without changing anything at the cloud.
    bool isGet() const;
};

// Thread-safe: queries are made on any thread; replies, failures and connections are reported on
// the main queue. The sender is called under the window's lock, so queries reach the session in
// the order they go out.
class RestQueryWindow {
public:
    // Hands a query to the cloud session: false when no session can take it now (none, or not
    // connected while the query needs the connection).
    using Send = std::function<bool(const RestQuery&)>;

    enum class Submitted {
        Sent,     // handed to the session
        Waiting,  // waits for room
        NotSent,  // the session could not take it: dropped, as a query made while disconnected is
        Refused,  // too many wait: dropped
    };

    explicit RestQueryWindow(std::size_t inFlight = kRestQueriesInFlight,
                             std::size_t waiting = kRestQueriesWaiting);

    // Sends `query` when there is room and nothing waits before it; otherwise it waits its turn.
    Submitted submit(RestQuery query, const Send& send);
    // A reply (or a failure) of a query of `type` came: the earliest one out of that type is done,
    // and what waits goes out while there is room. A reply of a type none is out for (a query not
    // made through this window) changes nothing.
    void settled(std::string_view type, const Send& send);
    // The connection the queries went out on has ended: their replies will not come. Returns them
    // in the order they went out; none is out afterwards.
    std::vector<RestQuery> lost();
    // Puts `queries`, in their order, before those that wait (they were made first).
    void waitFirst(std::vector<RestQuery> queries);
    // Sends what waits while there is room and the session takes it (after a connection).
    void sendWaiting(const Send& send);

    std::size_t inFlight() const;
    std::size_t waiting() const;

private:
    void sendWaitingLocked(const Send& send);

    const std::size_t inFlightLimit_;
    const std::size_t waitingLimit_;
    mutable std::mutex mutex_;
    std::deque<RestQuery> out_;  // in the order they went out
    std::deque<RestQuery> waiting_;
};

}  // namespace vesk::central
