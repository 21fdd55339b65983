// The reply writer: reply connections by peer address and their metrics.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "utils/epterm/connection.h"
#include "utils/metric/telemetry.h"

namespace vesk::utils::epterm {

class ReplyWriter;

// A reply connection to one peer address.
class tcp_conn {
public:
    tcp_conn(std::unique_ptr<Connection> conn, std::string addr, ReplyWriter& writer)
        : conn_(std::move(conn)), addr_(std::move(addr)), writer_(writer) {}

    // One gathered write of a 4-byte big-endian payload length and the payload. The count
    // includes the length bytes; a short count without an error is "truncated write".
    WriteResult Write(std::string_view payload);
    // Always closes this connection. Removes it from the registry, and lowers the connection
    // gauge, only when it is the one registered for its address.
    std::optional<std::string> Close();

    const std::string& addr() const { return addr_; }

private:
    std::unique_ptr<Connection> conn_;
    std::string addr_;
    ReplyWriter& writer_;
};

// The reply connections by peer address, and the reply metrics named after the program.
class ReplyWriter {
public:
    // Creates and publishes, in order: <program>.epterm.replies.kafka, .errors.kafka,
    // .conns.tcp (gauge), .replies.tcp and .errors.tcp.
    ReplyWriter(metric::Telemetry& telemetry, const std::string& programName);

    // Registers the connection under its address (replacing any other) and counts it.
    void Register(const std::shared_ptr<tcp_conn>& conn);
    std::shared_ptr<tcp_conn> Lookup(const std::string& addr) const;

    std::shared_ptr<metric::Counter> kafka_replies_counter;
    std::shared_ptr<metric::Counter> kafka_errors_counter;
    std::shared_ptr<metric::Gauge> tcp_conns_gauge;
    std::shared_ptr<metric::Counter> tcp_replies_counter;
    std::shared_ptr<metric::Counter> tcp_errors_counter;

private:
    friend class tcp_conn;
    // Removes the entry for the address when it is this connection and hands it back, so
    // that it outlives the caller's Close.
    std::shared_ptr<tcp_conn> unregister(const tcp_conn* conn);

    mutable std::shared_mutex lock_;
    std::map<std::string, std::shared_ptr<tcp_conn>> tcp_conns_;
};

}  // namespace vesk::utils::epterm
