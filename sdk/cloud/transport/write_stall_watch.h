// WriteStallWatch: the time-out of a connection's writes that no longer make progress.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

namespace vesk::cloud {

// The time-out of a connection's writes that no longer make progress. A peer that has stopped
// reading while its TCP stack still acknowledges (a zero window) leaves a write pending for ever:
// TCP's own retransmission time-out never fires. The stream layer that hands writes to the layer
// below tells the watch as each write starts and as it completes (however it ended); once a write
// has been under way for the time-out with none completing, the watch calls `stalled`, once.
//
// Progress is a completed write of the layer below (a few KiB at most), not a whole message: a
// large message on a slow link is not cut while it moves.
//
// Used on one strand: the writes start and complete on it, and its timer and `stalled` run there.
class WriteStallWatch : public std::enable_shared_from_this<WriteStallWatch> {
public:
    using Clock = boost::asio::steady_timer::clock_type;

    static std::shared_ptr<WriteStallWatch> make(const boost::asio::any_io_executor& strand,
                                                 Clock::duration timeout,
                                                 std::function<void()> stalled) {
        return std::shared_ptr<WriteStallWatch>(
            new WriteStallWatch(strand, timeout, std::move(stalled)));
    }

    void started() {
        ++pending_;
        arm();
    }
    void completed() {
        if (pending_ > 0) --pending_;
        if (pending_ > 0) {
            arm();  // progress: the writes still under way get the whole time again
        } else {
            timer_.cancel();
        }
    }
    // No call of `stalled` from now on; what it holds is let go.
    void stop() {
        stopped_ = true;
        stalled_ = nullptr;
        timer_.cancel();
    }

private:
    WriteStallWatch(const boost::asio::any_io_executor& strand, Clock::duration timeout,
                    std::function<void()> stalled)
        : timer_(strand), timeout_(timeout), stalled_(std::move(stalled)) {}

    void arm() {
        if (stopped_) return;
        timer_.expires_after(timeout_);
        timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
            const std::shared_ptr<WriteStallWatch> self = weak.lock();
            if (!ec && self) self->onTimer();
        });
    }

    void onTimer() {
        // A timer that expired as a write completed or started is no stall: the write re-armed it
        // or no write is left.
        if (stopped_ || pending_ == 0 || timer_.expiry() > Clock::now()) return;
        const std::function<void()> stalled = std::move(stalled_);
        stop();
        if (stalled) stalled();
    }

    boost::asio::steady_timer timer_;
    const Clock::duration timeout_;
    std::function<void()> stalled_;
    std::size_t pending_ = 0;
    bool stopped_ = false;
};

}  // namespace vesk::cloud
