/*
 * Frames replies with a length prefix and keeps the registry of reply connections by peer address.
 * Register puts a connection in the registry, and tcp_conn::Close calls back into the writer's
 * unregister, which removes an entry only when it still points at that same connection. The gauge
 * moves only on a new address or an actual removal, so it follows the number of registered
 * addresses.
 */
#include "utils/epterm/reply_writer.h"

#include <array>
#include <mutex>

namespace vesk::utils::epterm {

WriteResult tcp_conn::Write(std::string_view payload) {
    const auto length = static_cast<uint32_t>(payload.size());
    // The high byte goes first, so a 300-byte payload gets the header 00 00 01 2C.
    const std::array<unsigned char, 4> header{
        static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
        static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
    const std::array<Chunk, 2> chunks{Chunk{header.data(), header.size()},
                                      Chunk{payload.data(), payload.size()}};
    auto result = conn_->writeGathered(chunks);
    // The count includes the four header bytes, so a 10-byte payload must report 14.
    if (!result.error && result.written != payload.size() + header.size())
        result.error = "truncated write";
    return result;
}

std::optional<std::string> tcp_conn::Close() {
    const auto removed = writer_.unregister(this);
    // Holding the returned pointer keeps this object alive until close returns, even when the
    // registry held its last reference.
    if (removed) writer_.tcp_conns_gauge->Dec();
    return conn_->close();
}

ReplyWriter::ReplyWriter(metric::Telemetry& telemetry, const std::string& programName)
    : kafka_replies_counter(telemetry.NewCounter(programName + ".epterm.replies.kafka")),
      kafka_errors_counter(telemetry.NewCounter(programName + ".epterm.errors.kafka")),
      tcp_conns_gauge(telemetry.NewGauge(programName + ".epterm.conns.tcp")),
      tcp_replies_counter(telemetry.NewCounter(programName + ".epterm.replies.tcp")),
      tcp_errors_counter(telemetry.NewCounter(programName + ".epterm.errors.tcp")) {}

void ReplyWriter::Register(const std::shared_ptr<tcp_conn>& conn) {
    bool added = false;
    {
        const std::unique_lock<std::shared_mutex> lock(lock_);
        // operator[] creates an empty slot for an unseen address, which is how a new address is
        // told from a replaced one.
        auto& slot = tcp_conns_[conn->addr()];
        added = slot == nullptr;
        slot = conn;
    }
    if (added) tcp_conns_gauge->Inc();
}

std::shared_ptr<tcp_conn> ReplyWriter::Lookup(const std::string& addr) const {
    const std::shared_lock<std::shared_mutex> lock(lock_);
    const auto it = tcp_conns_.find(addr);
    return it == tcp_conns_.end() ? nullptr : it->second;
}

std::shared_ptr<tcp_conn> ReplyWriter::unregister(const tcp_conn* conn) {
    const std::unique_lock<std::shared_mutex> lock(lock_);
    const auto it = tcp_conns_.find(conn->addr());
    // An entry already replaced by a newer connection for the same address is left in place, and
    // the gauge is not lowered.
    if (it == tcp_conns_.end() || it->second.get() != conn) return nullptr;
    auto removed = std::move(it->second);
    tcp_conns_.erase(it);
    return removed;
}

}  // namespace vesk::utils::epterm
