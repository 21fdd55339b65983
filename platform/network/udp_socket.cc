/*
 * Implements UdpSocket on Boost.Asio, doing the I/O of every socket on one shared thread and
 * reporting results to a delegate on the socket's queue. Calls from other threads either post work
 * to that thread (sendData) or run it there and wait (bind, close, destruction). Each datagram
 * becomes a Send that may resolve its host, then sends, racing a timer; the first outcome calls
 * finish, which reports the datagram sent or not sent, with its tag. `socket_` and `closed_` are
 * used only on the I/O thread, while `localPort_` is atomic so it can be read from any thread.
 */
#include "platform/network/udp_socket.h"

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <future>
#include <thread>

namespace vesk::platform {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;

// The I/O thread that every Asio UDP socket shares. Made on first use and kept for the life of
// the process (a socket may be released on any thread, its own included).
class IoThread {
public:
    static IoThread& instance() {
        // The pointer is never deleted, so no destructor at exit stops io_ while sockets still use
        // it.
        static auto* thread = new IoThread();
        return *thread;
    }
    asio::io_context& context() { return io_; }
    bool isCurrent() const { return std::this_thread::get_id() == id_.load(); }

    // Runs `task` on the I/O thread and waits for it.
    template <class Task>
    void runAndWait(Task&& task) {
        // On the I/O thread the task runs inline: posting and then waiting there would block the
        // only thread that could run it.
        if (isCurrent()) {
            task();
            return;
        }
        std::promise<void> done;
        // The posted lambda refers to `task` and `done` on this stack frame, which outlives it
        // because the call waits for the future before returning.
        asio::post(io_, [&] {
            task();
            done.set_value();
        });
        done.get_future().wait();
    }

private:
    IoThread() : work_(asio::make_work_guard(io_)) {
        std::thread thread([this] {
            id_.store(std::this_thread::get_id());
            io_.run();
        });
        // id_ is stored both here and inside the thread before run(); both store the same id, so
        // isCurrent holds whichever store happens first.
        id_.store(thread.get_id());
        thread.detach();
    }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::atomic<std::thread::id> id_;
};

class AsioUdpSocket final : public UdpSocket, public std::enable_shared_from_this<AsioUdpSocket> {
public:
    AsioUdpSocket(std::weak_ptr<UdpSocketDelegate> delegate, QueuePtr queue)
        : io_(IoThread::instance()),
          socket_(io_.context()),
          delegate_(std::move(delegate)),
          queue_(std::move(queue)) {}

    ~AsioUdpSocket() override {
        // The last reference can be dropped inside a handler on the I/O thread; runAndWait then
        // closes inline instead of waiting on itself.
        io_.runAndWait([this] { closeOnIo(); });
    }

    Result<void> bindToPort(std::uint16_t port) override {
        Result<void> result;
        // socket_ belongs to the I/O thread, so the bind runs there and its result comes back
        // through the captured reference.
        io_.runAndWait([&] { result = bindOnIo(port); });
        return result;
    }

    std::uint16_t localPort() const override { return localPort_.load(); }

    void sendData(std::vector<std::uint8_t> datagram, std::string host, std::uint16_t port,
                  double timeoutSeconds, std::int64_t tag) override {
        // The Send, with its timer and resolver, is made on the caller's thread but used only on
        // the I/O thread; the posted task keeps the socket alive until start runs.
        auto send = std::make_shared<Send>(io_.context(), tag, std::move(datagram));
        asio::post(io_.context(),
                   [self = shared_from_this(), send, host = std::move(host), port, timeoutSeconds] {
                       self->start(send, host, port, timeoutSeconds);
                   });
    }

    void close() override {
        bool closedNow = false;
        io_.runAndWait([&] { closedNow = closeOnIo(); });
        // Only the call that actually closed the socket reports DidCloseWithError, with an empty
        // error; a second close reports nothing.
        if (!closedNow) return;
        report(UdpSocketDelegate::Op::DidCloseWithError,
               [](UdpSocketDelegate& d, UdpSocket& s) { d.udpSocketDidCloseWithError(s, {}); });
    }

private:
    // One datagram on its way: the first of its outcomes (sent, error, time-out) is reported.
    struct Send {
        Send(asio::io_context& io, std::int64_t t, std::vector<std::uint8_t> bytes)
            : tag(t), datagram(std::move(bytes)), timer(io), resolver(io) {}
        std::int64_t tag;
        std::vector<std::uint8_t> datagram;
        asio::steady_timer timer;
        udp::resolver resolver;
        bool finished = false;
    };

    // Binds only once: a non-zero localPort_ means an earlier bind succeeded. It binds IPv4 on
    // every address; with port 0 the OS chooses, and localPort_ then holds the chosen port.
    Result<void> bindOnIo(std::uint16_t port) {
        if (closed_) return makeError("the socket is closed");
        boost::system::error_code ec;
        if (!open(ec)) return makeError("cannot open a UDP socket: " + ec.message(), ec.value());
        if (localPort_.load() != 0) return makeError("the socket is already bound");
        socket_.bind(udp::endpoint(udp::v4(), port), ec);
        if (ec) {
            return makeError("cannot bind UDP port " + std::to_string(port) + ": " + ec.message(),
                             ec.value());
        }
        localPort_.store(socket_.local_endpoint(ec).port());
        return {};
    }

    // Shared by bind and transmit: a socket never bound is opened at its first send, and the OS
    // assigns its port then.
    bool open(boost::system::error_code& ec) {
        if (!socket_.is_open()) socket_.open(udp::v4(), ec);
        return !ec;
    }

    // True when this call closed the socket.
    bool closeOnIo() {
        if (closed_) return false;
        closed_ = true;
        boost::system::error_code ignored;
        socket_.close(ignored);
        localPort_.store(0);
        return true;
    }

    void start(const std::shared_ptr<Send>& send, const std::string& host, std::uint16_t port,
               double timeoutSeconds) {
        if (closed_) {
            finish(send, makeError("the socket is closed"));
            return;
        }
        // The address parser and the resolver read a C string: a host holding a NUL byte would be
        // taken for the part before it.
        if (host.find('\0') != std::string::npos) {
            finish(send, makeError("cannot resolve a host name that holds a NUL character"));
            return;
        }
        // The timer is armed before the address is known, so the time-out covers the lookup as
        // well as the send.
        send->timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(timeoutSeconds)));
        send->timer.async_wait([self = shared_from_this(), send](boost::system::error_code ec) {
            // A time-out cancels the lookup but not a pending async_send_to, whose later
            // completion finds the Send finished and is dropped.
            if (!ec) {
                send->resolver.cancel();
                self->finish(send, makeError("the datagram was not sent in time"));
            }
        });
        boost::system::error_code ec;
        // A dotted IPv4 literal skips the resolver; any other text is looked up for IPv4 addresses
        // only.
        const auto address = asio::ip::make_address_v4(host, ec);
        if (!ec) {
            transmit(send, udp::endpoint(address, port));
            return;
        }
        send->resolver.async_resolve(
            udp::v4(), host, std::to_string(port),
            [self = shared_from_this(), send, host](boost::system::error_code error,
                                                    udp::resolver::results_type results) {
                // A lookup cancelled by the time-out lands here after the Send has already
                // finished.
                if (send->finished) return;
                if (error || results.empty()) {
                    self->finish(send, makeError("cannot resolve " + host + ": " +
                                                     (error ? error.message() : "no address"),
                                                 error.value()));
                    return;
                }
                // Only the first resolved endpoint is used.
                self->transmit(send, results.begin()->endpoint());
            });
    }

    void transmit(const std::shared_ptr<Send>& send, const udp::endpoint& to) {
        boost::system::error_code ec;
        // closed_ is checked again because close may have run between start and the end of the
        // lookup.
        if (closed_ || !open(ec)) {
            finish(send, makeError(closed_ ? "the socket is closed" : ec.message(), ec.value()));
            return;
        }
        socket_.async_send_to(
            asio::buffer(send->datagram), to,
            [self = shared_from_this(), send](boost::system::error_code error, std::size_t) {
                if (error) {
                    self->finish(send, makeError(error.message(), error.value()));
                } else {
                    self->finish(send, std::nullopt);
                }
            });
    }

    // Idempotent for each Send, so the timer, the resolver and the send completion may all call it
    // and only the first reports: a send completing at 2.9 s with a 3 s time-out reports
    // DidSendDataWithTag, and the timer's cancelled wait is ignored.
    void finish(const std::shared_ptr<Send>& send, std::optional<Error> error) {
        if (send->finished) return;
        send->finished = true;
        send->timer.cancel();
        const std::int64_t tag = send->tag;
        if (error) {
            report(UdpSocketDelegate::Op::DidNotSendDataWithTagDueToError,
                   [tag, error = *error](UdpSocketDelegate& d, UdpSocket& s) {
                       d.udpSocketDidNotSendDataWithTagDueToError(s, tag, error);
                   });
        } else {
            report(UdpSocketDelegate::Op::DidSendDataWithTag,
                   [tag](UdpSocketDelegate& d, UdpSocket& s) {
                       d.udpSocketDidSendDataWithTag(s, tag);
                   });
        }
    }

    template <class Call>
    void report(UdpSocketDelegate::Op op, Call call) {
        auto self = weak_from_this().lock();
        if (!self || !queue_) return;
        queue_->post([self, delegate = delegate_, op, call = std::move(call)] {
            auto d = delegate.lock();
            if (d && d->implements(op)) call(*d, *self);
        });
    }

    IoThread& io_;
    udp::socket socket_;   // I/O thread only
    bool closed_ = false;  // I/O thread only
    std::atomic<std::uint16_t> localPort_{0};
    const std::weak_ptr<UdpSocketDelegate> delegate_;
    const QueuePtr queue_;
};

}  // namespace

UdpSocketPtr makeAsioUdpSocket(std::weak_ptr<UdpSocketDelegate> delegate, QueuePtr delegateQueue) {
    return std::make_shared<AsioUdpSocket>(std::move(delegate), std::move(delegateQueue));
}

}  // namespace vesk::platform
