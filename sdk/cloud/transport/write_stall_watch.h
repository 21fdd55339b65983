// WriteStallWatch: the time-out of a connection's writes that the peer no longer takes.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace vesk::cloud {

// The time-out of a connection's writes that the peer no longer takes. A peer that has stopped
// reading while its TCP stack still acknowledges (a zero window) leaves a write pending for ever:
// TCP's own retransmission time-out never fires. The stream layer that hands writes to the layer
// below tells the watch as each write starts and as it completes (however it ended). While writes
// are under way, the watch looks once per time-out at what the peer took meanwhile: a write that
// completed, or bytes its TCP stack acknowledged on the connection's socket (`acknowledged`,
// tcpAcknowledgedBytes). Once a whole time-out has passed with a write under way and the peer has
// taken nothing, the watch calls `stalled`, once: between one and two time-outs after the peer
// last took something.
//
// A completed write does not show a slow reader: the kernel wakes a blocked writer only once a
// good part of the socket's send buffer (MiBs) has drained, which takes a peer reading a few KB a
// second far longer than the time-out. Its acknowledgements show what it takes, in steps of at most
// its receive buffer: a large message to a slow but steady reader is not cut while it moves. Where
// the count cannot be read (`acknowledged` gives nothing), the only progress known is a completed
// write.
//
// A wait on the peer that is no write (a close under way, a TLS teardown) is watched the same way:
// started() once, completed() or stop() at its end.
//
// Used on one strand: the writes start and complete on it, and its timer, `acknowledged` and
// `stalled` run there.
class WriteStallWatch : public std::enable_shared_from_this<WriteStallWatch> {
public:
    using Clock = boost::asio::steady_timer::clock_type;
    // The bytes the peer has acknowledged on the connection's socket so far; nothing when unknown.
    using AcknowledgedBytes = std::function<std::optional<std::uint64_t>()>;

    static std::shared_ptr<WriteStallWatch> make(const boost::asio::any_io_executor& strand,
                                                 Clock::duration timeout,
                                                 std::function<void()> stalled,
                                                 AcknowledgedBytes acknowledged) {
        return std::shared_ptr<WriteStallWatch>(
            new WriteStallWatch(strand, timeout, std::move(stalled), std::move(acknowledged)));
    }

    void started() {
        if (pending_++ == 0) arm();
    }
    void completed() {
        if (pending_ > 0) --pending_;
        if (pending_ > 0) {
            tookSome_ = true;  // the writes still under way get the next time-out too
        } else {
            timer_.cancel();
        }
    }
    // No call of `stalled` or `acknowledged` from now on; what they hold is let go.
    void stop() {
        stopped_ = true;
        stalled_ = nullptr;
        acknowledged_ = nullptr;
        timer_.cancel();
    }

private:
    WriteStallWatch(const boost::asio::any_io_executor& strand, Clock::duration timeout,
                    std::function<void()> stalled, AcknowledgedBytes acknowledged)
        : timer_(strand),
          timeout_(timeout),
          stalled_(std::move(stalled)),
          acknowledged_(std::move(acknowledged)) {}

    std::optional<std::uint64_t> acknowledgedNow() const {
        return acknowledged_ ? acknowledged_() : std::nullopt;
    }

    // A time-out starts now, against what the peer has acknowledged by now.
    void arm() {
        if (stopped_) return;
        tookSome_ = false;
        acknowledgedAtArm_ = acknowledgedNow();
        timer_.expires_after(timeout_);
        timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
            const std::shared_ptr<WriteStallWatch> self = weak.lock();
            if (!ec && self) self->onTimer();
        });
    }

    void onTimer() {
        // A timer that expired as the last write completed is no stall: no write is left, or a
        // write started since then armed it again.
        if (stopped_ || pending_ == 0 || timer_.expiry() > Clock::now()) return;
        // What the peer acknowledged is compared with what it had when the time-out began; unknown
        // either time, it took nothing we know of.
        const std::optional<std::uint64_t> acknowledged = acknowledgedNow();
        if (tookSome_ ||
            (acknowledged && acknowledgedAtArm_ && *acknowledged != *acknowledgedAtArm_)) {
            arm();
            return;
        }
        const std::function<void()> stalled = std::move(stalled_);
        stop();
        if (stalled) stalled();
    }

    boost::asio::steady_timer timer_;
    const Clock::duration timeout_;
    std::function<void()> stalled_;
    AcknowledgedBytes acknowledged_;
    std::optional<std::uint64_t> acknowledgedAtArm_;
    bool tookSome_ = false;  // a write completed since the time-out began
    std::size_t pending_ = 0;
    bool stopped_ = false;
};

}  // namespace vesk::cloud
