/*
 * Implements a client WebSocket transport over TLS with Boost.Beast, where each connection's
 * asynchronous work runs on one strand. Callers on any thread reach that strand through
 * onWorkQueue. Before open() creates the strand, their work is held, and it runs ahead of start().
 * start() checks the wss URL, environment and CA certificate, builds the TLS context, stream and
 * watches, and then chains connect, TLS handshake and upgrade to OPEN, where one read loop and one
 * write queue take over. Every ending goes through finishClosed or fail. These set finished_, move
 * the ready state forward to CLOSED, drop queued frames, cut the socket and tell the delegate
 * once.
 */
#include "sdk/cloud/transport/kq_web_socket.h"

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>

#include "platform/text/bounded_text.h"
#include "platform/text/utf8.h"
#include "sdk/cloud/transport/close_frame.h"
#include "sdk/cloud/transport/cloud_environments.h"
#include "sdk/cloud/transport/console_line.h"
#include "sdk/cloud/transport/erased_stream.h"
#include "sdk/cloud/transport/network_thread.h"
#include "sdk/cloud/transport/tcp_acknowledged_bytes.h"
#include "sdk/cloud/transport/tls_stream.h"
#include "sdk/cloud/transport/tls_trust.h"
#include "sdk/cloud/transport/write_stall_watch.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::cloud {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using services::VeskLogEvent;

namespace {

// The TCP connect and the TLS handshake each rearm the socket timer with this bound, and the
// upgrade uses it as the stream's handshake_timeout.
constexpr auto kHandshakeTimeout = std::chrono::seconds(KQWebSocket::kHandshakeTimeoutSeconds);
// A control frame carries at most 125 bytes; a close frame two of them for the code.
constexpr std::size_t kMaxControlPayload = 125;
// 125 - 2 = 123 bytes of reason text at most.
constexpr std::size_t kMaxCloseReason = kMaxControlPayload - 2;

// Errors raised by the transport itself carry the transport's domain and no HTTP status. Errors
// from the stream go through failWithStream instead.
KQWebSocketError ownError(std::int64_t code, std::string message) {
    return KQWebSocketError{std::string(kKQWebSocketErrorDomain), code, std::move(message),
                            std::nullopt};
}

// The reason of a close frame, all of it (a NUL byte is a character of the text like any other);
// nothing when it has none.
std::optional<std::string> reasonText(const websocket::close_reason& reason) {
    if (reason.reason.empty()) return std::nullopt;
    return std::string(reason.reason.data(), reason.reason.size());
}

}  // namespace

// Holds the Asio and Beast objects of one connection. Apart from the strand, these are built in
// start() on the strand. stream stays null until then, which acknowledgedBytes and abortSocket
// check before using it.
struct KQWebSocket::Wire {
    using Stream = websocket::stream<ErasedStream<TlsStream>>;
    using Strand = asio::strand<asio::io_context::executor_type>;

    // Set once by open() under workMutex_. Whether it is present is what onWorkQueue, open and
    // closeWithCodeReason use to tell an opened transport from one that is not.
    std::optional<Strand> strand;
    std::shared_ptr<asio::ssl::context> tls;  // outlives the stream made on it
    // Made only when the address is a host name. abortSocket cancels it if it exists.
    std::unique_ptr<asio::ip::tcp::resolver> resolver;
    std::unique_ptr<Stream> stream;
    // Filled by the upgrade. Its status is reported when the server declines, and its
    // Sec-WebSocket-Protocol is checked against protocols_.
    websocket::response_type upgradeResponse;
    // Reused by every read. It is emptied after each message and replaced when its capacity grows
    // past kKeptReadBufferBytes.
    beast::flat_buffer readBuffer;
    // Every write under the WebSocket layer is watched for progress, and so is the close, from our
    // close frame's hand-over to the end of the connection: each ends once the server has taken
    // nothing for its time-out.
    std::shared_ptr<WriteStallWatch> writeWatch;
    // Copied from writeStallTimeoutMs_ once in start(), so the stall log quotes the time-out this
    // connection's watch actually uses.
    std::chrono::milliseconds writeStallTimeout{};
    std::shared_ptr<WriteStallWatch> closeWatch;
    // Also given to the TLS layer as its teardown time-out.
    std::chrono::milliseconds closeTimeout{};

    // The WebSocket stream wraps the ErasedStream, which wraps the TlsStream, so reaching the TLS
    // layer takes two next_layer steps.
    TlsStream& tlsLayer() { return stream->next_layer().next_layer(); }
    // What the server has acknowledged on the transport's socket, for its watches.
    static WriteStallWatch::AcknowledgedBytes acknowledgedBytes(std::weak_ptr<KQWebSocket> weak);

    static void onResolved(KQWebSocket& self, beast::error_code ec,
                           asio::ip::tcp::resolver::results_type results);
    static void connectTo(KQWebSocket& self, const asio::ip::tcp::endpoint& endpoint);
};

// Made in a shared_ptr because every asynchronous handler and posted call keeps the transport
// alive through shared_from_this.
std::shared_ptr<KQWebSocket> KQWebSocket::initWithURLRequest(
    KQURLRequest request, std::optional<std::vector<std::string>> protocols,
    platform::Runtime& runtime) {
    return std::shared_ptr<KQWebSocket>(
        new KQWebSocket(std::move(request), std::move(protocols), runtime));
}

std::shared_ptr<KQWebSocket> KQWebSocket::initWithURL(
    std::string url, std::optional<std::vector<std::string>> protocols,
    platform::Runtime& runtime) {
    // Wraps the URL in a request whose other field is left empty.
    return initWithURLRequest(KQURLRequest{std::move(url), {}}, std::move(protocols), runtime);
}

// Gives nothing both when the key is absent and when the value stored under it has another type,
// because the pointer form of any_cast yields null on a type mismatch.
std::optional<std::vector<std::vector<std::uint8_t>>> KQURLRequest::KQ_SSLPinnedCertificates()
    const {
    const auto it = properties.find(kSSLPinnedCertificatesKey);
    if (it == properties.end()) return std::nullopt;
    const auto* certificates = std::any_cast<std::vector<std::vector<std::uint8_t>>>(&it->second);
    if (certificates == nullptr) return std::nullopt;
    return *certificates;
}

void KQURLRequest::setKQ_SSLPinnedCertificates(
    std::vector<std::vector<std::uint8_t>> certificates) {
    // A second call replaces the certificates set by the first.
    properties.insert_or_assign(std::string(kSSLPinnedCertificatesKey), std::move(certificates));
}

// The dispatch queue starts as the runtime's main queue and the operation queue starts empty, so
// delegateQueue() yields the main queue until one of them is set.
KQWebSocket::KQWebSocket(KQURLRequest request, std::optional<std::vector<std::string>> protocols,
                         platform::Runtime& runtime)
    : request_(std::move(request)),
      protocols_(std::move(protocols)),
      runtime_(runtime),
      wire_(std::make_unique<Wire>()),
      delegateQueues_(DelegateQueues{runtime.mainQueue(), nullptr}) {}

// Defined here, where Wire is a complete type, because destroying a unique_ptr needs one.
KQWebSocket::~KQWebSocket() = default;

std::optional<std::string> KQWebSocket::protocol() const { return protocol_.get(); }

std::vector<std::uint8_t> KQWebSocket::serverCertificate() const {
    // peer_ is set only after a successful TLS handshake. Before that, this returns whatever a
    // default PeerTls holds.
    return peer_.with([](const PeerTls& peer) { return peer.certificate; });
}

std::uint16_t KQWebSocket::cipherSuite() const {
    return peer_.with([](const PeerTls& peer) { return peer.cipherSuite; });
}

void KQWebSocket::setDelegate(std::weak_ptr<KQWebSocketDelegate> delegate) {
    delegate_.set(std::move(delegate));
}

std::weak_ptr<KQWebSocketDelegate> KQWebSocket::delegate() const { return delegate_.get(); }

void KQWebSocket::setDelegateDispatchQueue(platform::QueuePtr queue) {
    // A null queue is ignored, so this setter never clears the dispatch queue.
    if (!queue) return;
    delegateQueues_.with([&](DelegateQueues& queues) { queues.dispatch = std::move(queue); });
}

platform::QueuePtr KQWebSocket::delegateDispatchQueue() const {
    return delegateQueues_.with([](const DelegateQueues& queues) { return queues.dispatch; });
}

void KQWebSocket::setDelegateOperationQueue(platform::QueuePtr queue) {
    // Unlike the dispatch queue, this one may be set to null, which makes delegateQueue() fall
    // back to the dispatch queue.
    delegateQueues_.with([&](DelegateQueues& queues) { queues.operation = std::move(queue); });
}

platform::QueuePtr KQWebSocket::delegateOperationQueue() const {
    return delegateQueues_.with([](const DelegateQueues& queues) { return queues.operation; });
}

void KQWebSocket::setVeskCommonDelegateManagerInstance(
    std::shared_ptr<services::VeskCommonDelegateManager> bus) {
    bus_.set(std::move(bus));
}

std::shared_ptr<services::VeskCommonDelegateManager>
KQWebSocket::veskCommonDelegateManagerInstance() const {
    return bus_.get();
}

// The operation queue, when set, takes precedence over the dispatch queue.
platform::QueuePtr KQWebSocket::delegateQueue() const {
    return delegateQueues_.with([](const DelegateQueues& queues) {
        return queues.operation ? queues.operation : queues.dispatch;
    });
}

// The delegate is looked up when the posted call runs, not when it is posted. If it has gone, or
// if op is given and the delegate does not implement it, the call is skipped. With no op, as for
// messages, the call is always made. The strong self keeps the transport alive until then.
template <class Call>
void KQWebSocket::notify(std::optional<KQWebSocketDelegate::Op> op, Call call) {
    delegateQueue()->post([self = shared_from_this(), op, call = std::move(call)]() mutable {
        const std::shared_ptr<KQWebSocketDelegate> delegate = self->delegate().lock();
        if (!delegate || (op && !delegate->implements(*op))) {
            return;
        }
        call(*delegate, *self);
    });
}

// ---- Ready state and its observers
// -------------------------------------------------------------------------------

namespace {

// Two weak pointers are equal when neither is ordered before the other by owner, meaning they
// share a control block. This still holds after both have expired.
bool sameObserver(const std::weak_ptr<KQReadyStateObserver>& a,
                  const std::weak_ptr<KQReadyStateObserver>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

// Expired entries are pruned first. An observer is added only if no entry has both the same raw
// pointer and the same owner. Ids come from nextId and are never reused, so a pending announcement
// cannot reach an entry added after it was posted.
void KQWebSocket::addReadyStateObserver(const std::shared_ptr<KQReadyStateObserver>& observer) {
    if (!observer) return;
    const std::weak_ptr<KQReadyStateObserver> weak = observer;
    readyStateObservers_.with([&](ReadyStateObservers& observers) {
        std::erase_if(observers.entries,
                      [](const auto& entry) { return entry.observer.expired(); });
        const bool present =
            std::any_of(observers.entries.begin(), observers.entries.end(), [&](const auto& entry) {
                return entry.identity == observer.get() && sameObserver(entry.observer, weak);
            });
        if (!present) {
            observers.entries.push_back({observers.nextId++, observer.get(), weak});
        }
    });
}

// Entries are matched by raw pointer alone, and expired entries are pruned at the same time.
void KQWebSocket::removeReadyStateObserver(const std::shared_ptr<KQReadyStateObserver>& observer) {
    readyStateObservers_.with([&](ReadyStateObservers& observers) {
        std::erase_if(observers.entries, [&](const auto& entry) {
            return entry.observer.expired() || entry.identity == observer.get();
        });
    });
}

// stateMutex_ is held through the announcement, so two changes racing from different threads post
// their announcements in the order of the changes. For example, CONNECTING to CLOSING and then
// CLOSED posts two announcements in that order, while a second CLOSED is ignored.
void KQWebSocket::advanceState(KQReadyState to) {
    std::lock_guard lock(stateMutex_);
    const auto from = static_cast<KQReadyState>(readyState_.load());
    if (from >= to) {
        return;  // the state only moves forward
    }
    readyState_.store(static_cast<std::int32_t>(to));
    announceReadyState(from, to);
}

// The observers' ids are gathered under their lock and the lock is released before posting, so an
// observer called later may add or remove observers without deadlock. With no observers, nothing
// is posted.
void KQWebSocket::announceReadyState(KQReadyState oldValue, KQReadyState newValue) {
    std::vector<std::uint64_t> registered;
    readyStateObservers_.with([&](ReadyStateObservers& observers) {
        std::erase_if(observers.entries,
                      [](const auto& entry) { return entry.observer.expired(); });
        for (const auto& entry : observers.entries) registered.push_back(entry.id);
    });
    if (registered.empty()) {
        return;
    }
    // Posted while the change is still the latest: announcements are queued in the order of the
    // changes.
    delegateQueue()->post(
        [self = shared_from_this(), registered = std::move(registered), oldValue, newValue] {
            for (const std::uint64_t id : registered) {
                // Looked up at its turn, so that one removed meanwhile, also by an observer told
                // before it, is not told.
                const std::shared_ptr<KQReadyStateObserver> observer =
                    self->readyStateObservers_.with([id](const ReadyStateObservers& observers) {
                        const auto it =
                            std::find_if(observers.entries.begin(), observers.entries.end(),
                                         [id](const auto& entry) { return entry.id == id; });
                        return it == observers.entries.end() ? nullptr : it->observer.lock();
                    });
                if (observer) {
                    observer->webSocketReadyStateDidChange(*self, oldValue, newValue);
                }
            }
        });
}

// ---- Scheduling and opening
// -------------------------------------------------------------------------------------

namespace {

// Work of a transport closed before it was opened is let go on the network thread, where the
// writer of an open transport drops what it is handed once closed: a write completion it holds
// is told there, and not inside the sender's or the closer's call.
template <class Dropped>
void dropOnNetworkThread(Dropped dropped) {
    // The empty body does nothing. What matters is that the captured work is destroyed on the
    // network context once the handler has run.
    asio::post(KQ_networkRunLoop()->context(), [dropped = std::move(dropped)] {});
}

}  // namespace

// There are three cases. An opened transport dispatches the work to its strand. One still
// connecting but not yet opened holds the work for open(). One closed before it opened drops the
// work on the network thread.
template <class Work>
void KQWebSocket::onWorkQueue(Work work) {
    std::unique_lock lock(workMutex_);
    if (wire_->strand) {
        // The strand is copied so the lock can be released before dispatch. Dispatch may run the
        // work at once when already on the strand, and that work may need workMutex_ itself.
        const Wire::Strand strand = *wire_->strand;
        lock.unlock();
        asio::dispatch(
            strand, [self = shared_from_this(), work = std::move(work)]() mutable { work(*self); });
        return;
    }
    // Read under workMutex_, which closeWithCodeReason also holds when it moves to CLOSED and
    // takes the held list. Work can therefore never be held after that list has been taken.
    if (readyState() == KQReadyState::CONNECTING) {
        // std::function copies what it holds; the work may hold what can only move.
        heldUntilOpen_.emplace_back(
            [held = std::make_shared<Work>(std::move(work))](KQWebSocket& self) { (*held)(self); });
        return;
    }
    lock.unlock();
    dropOnNetworkThread(std::move(work));
}

// A null loop is ignored, and a loop already scheduled for the same mode is not added twice.
void KQWebSocket::scheduleInRunLoopForMode(platform::RunLoopPtr loop, std::string_view mode) {
    if (!loop) return;
    KQRunLoopPair pair{std::move(loop), std::string(mode)};
    std::lock_guard lock(workMutex_);
    if (std::find(scheduled_.begin(), scheduled_.end(), pair) == scheduled_.end()) {
        scheduled_.push_back(std::move(pair));
    }
}

void KQWebSocket::unscheduleFromRunLoopForMode(const platform::RunLoopPtr& loop,
                                               std::string_view mode) {
    std::lock_guard lock(workMutex_);
    std::erase_if(scheduled_, [&](const KQRunLoopPair& pair) {
        return pair.loop == loop && pair.mode == mode;
    });
}

std::vector<KQRunLoopPair> KQWebSocket::scheduledRunLoops() const {
    std::lock_guard lock(workMutex_);
    return scheduled_;
}

// released is declared before the lock, so the lock is destroyed first and the loops are released
// after it.
void KQWebSocket::unscheduleAll() {
    // The loops let go here, outside the lock: the last hold on a loop stops it.
    std::vector<KQRunLoopPair> released;
    std::lock_guard lock(workMutex_);
    released.swap(scheduled_);
}

// Only the first call on a transport still CONNECTING goes on. The first scheduled loop runs the
// connection, and the network run loop in the default mode is used when none was scheduled.
void KQWebSocket::open() {
    std::lock_guard lock(workMutex_);
    if (wire_->strand || readyState() != KQReadyState::CONNECTING) {
        return;  // opened already, or closed before it was opened
    }
    if (scheduled_.empty()) {
        scheduled_.push_back(
            KQRunLoopPair{KQ_networkRunLoop(), std::string(platform::kDefaultRunLoopMode)});
    }
    ioLoop_ = scheduled_.front().loop;
    wire_->strand.emplace(asio::make_strand(ioLoop_->context()));
    // Posted under the lock: work a sender queues from now on follows the work held until now.
    asio::post(*wire_->strand, [self = shared_from_this(), held = std::move(heldUntilOpen_)] {
        for (const auto& work : held) work(*self);
        self->start();
    });
    heldUntilOpen_.clear();
}

// Runs on the strand. If the transport was closed between open() and here, it is only marked
// finished. Otherwise each check that fails ends it through fail() with its own error code.
void KQWebSocket::start() {
    if (finished_ || readyState() != KQReadyState::CONNECTING) {
        finished_ = true;
        return;  // closed before it was opened
    }
    parsedUrl_ = parseWebSocketUrl(request_.url);
    // The URL is the app's: log lines and errors quote a bounded prefix of it.
    const std::string shownUrl = platform::boundedText(request_.url);
    if (!parsedUrl_ || !parsedUrl_->isSecure()) {
        VeskLogEvent::logErrorMessage("Invalid socket URL: '" + shownUrl + "'", this);
        fail(ownError(KQInvalidUrl, "The socket URL must be an absolute wss URL with a host: '" +
                                        shownUrl + "'"));
        return;
    }
    const std::optional<VeskCloudEnvironment> environment =
        VeskCloudEnvironments::forSocketUrl(request_.url);
    if (!environment) {
        const std::string message = "Server certificate for URL: '" + shownUrl + "' not found";
        VeskLogEvent::logErrorMessage(message, this);
        fail(ownError(KQUnknownEnvironment, message));
        return;
    }
    const std::optional<std::vector<std::uint8_t>> ca =
        loadDerCertificate(VeskCloudEnvironments::caCertificatePath(*environment));
    if (!ca) {
        VeskLogEvent::logErrorMessage("Client certificate not found", this);
        fail(ownError(KQMissingCaCertificate,
                      "Client certificate not found: " +
                          VeskCloudEnvironments::caCertificatePath(*environment).string()));
        return;
    }
    std::string error;
    wire_->tls = makeClientTlsContext(*ca, &error);
    if (!wire_->tls) {
        VeskLogEvent::logErrorMessage("Client certificate not found", this);
        fail(ownError(KQMissingCaCertificate, error));
        return;
    }
    // The stream is built on the strand, so all of its completion handlers run there.
    wire_->stream = std::make_unique<Wire::Stream>(*wire_->strand, *wire_->tls);
    wire_->writeStallTimeout = std::chrono::milliseconds(writeStallTimeoutMs_.load());
    // The watches' callbacks hold the transport weakly. Wire owns the watches and the transport
    // owns Wire, so a strong hold would keep the transport alive through its own members.
    wire_->writeWatch = WriteStallWatch::make(
        *wire_->strand, wire_->writeStallTimeout,
        [weak = weak_from_this()] {
            if (const std::shared_ptr<KQWebSocket> self = weak.lock()) {
                self->onWriteStalled();
            }
        },
        Wire::acknowledgedBytes(weak_from_this()));
    wire_->stream->next_layer().watchWrites(wire_->writeWatch);
    wire_->closeTimeout = std::chrono::milliseconds(closeTimeoutMs_.load());
    wire_->closeWatch = WriteStallWatch::make(
        *wire_->strand, wire_->closeTimeout,
        [weak = weak_from_this()] {
            if (const std::shared_ptr<KQWebSocket> self = weak.lock()) {
                self->onCloseDeadline();
            }
        },
        Wire::acknowledgedBytes(weak_from_this()));
    // Ending TLS gets the same time-out as the close handshake.
    wire_->tlsLayer().setTeardownTimeout(wire_->closeTimeout);
    if (!requireHost(wire_->tlsLayer().native_handle(), *parsedUrl_)) {
        fail(ownError(KQInvalidUrl, "The host of the socket URL cannot be checked: '" +
                                        platform::boundedText(parsedUrl_->address) + "'"));
        return;
    }
    // make_address succeeds only for an IP literal, and an error here means the address is a host
    // name that needs a lookup.
    beast::error_code notLiteral;
    const asio::ip::address literal = asio::ip::make_address(parsedUrl_->address, notLiteral);
    if (!notLiteral) {
        // An address needs no lookup; the resolver would still hand it to a thread of its own.
        Wire::connectTo(*this, asio::ip::tcp::endpoint(literal, parsedUrl_->effectivePort()));
        return;
    }
    wire_->resolver = std::make_unique<asio::ip::tcp::resolver>(*wire_->strand);
    wire_->resolver->async_resolve(
        parsedUrl_->address, std::to_string(parsedUrl_->effectivePort()),
        [self = shared_from_this()](beast::error_code ec,
                                    asio::ip::tcp::resolver::results_type results) {
            Wire::onResolved(*self, ec, std::move(results));
        });
}

// The handle is read when the watch asks, and it is -1 while no stream exists.
WriteStallWatch::AcknowledgedBytes KQWebSocket::Wire::acknowledgedBytes(
    std::weak_ptr<KQWebSocket> weak) {
    return acknowledgedBytesOf(std::move(weak), [](KQWebSocket& self) {
        return self.wire_->stream
                   ? beast::get_lowest_layer(*self.wire_->stream).socket().native_handle()
                   : -1;
    });
}

void KQWebSocket::Wire::onResolved(KQWebSocket& self, beast::error_code ec,
                                   asio::ip::tcp::resolver::results_type results) {
    // The transport may have been closed or failed while the lookup was under way.
    if (self.finished_) {
        return;
    }
    if (ec) {
        self.failWithStream(ec);
        return;
    }
    Stream& stream = *self.wire_->stream;
    // Bounds the connect attempts across all resolved endpoints.
    beast::get_lowest_layer(stream).expires_after(kHandshakeTimeout);
    beast::get_lowest_layer(stream).async_connect(
        results,
        [owner = self.shared_from_this()](beast::error_code error, const asio::ip::tcp::endpoint&) {
            owner->onConnected(error);
        });
}

void KQWebSocket::Wire::connectTo(KQWebSocket& self, const asio::ip::tcp::endpoint& endpoint) {
    Stream& stream = *self.wire_->stream;
    beast::get_lowest_layer(stream).expires_after(kHandshakeTimeout);
    beast::get_lowest_layer(stream).async_connect(
        endpoint,
        [owner = self.shared_from_this()](beast::error_code error) { owner->onConnected(error); });
}

void KQWebSocket::onConnected(beast::error_code ec) {
    if (finished_) {
        return;
    }
    if (ec) {
        failWithStream(ec);
        return;
    }
    // This is only a console note of progress; the state itself moves forward only after the
    // upgrade.
    if (readyState() == KQReadyState::CONNECTING) {
        consoleLine("Connecting");
    }
    // Frames are small and answered one by one: send each at once.
    beast::error_code ignored;
    beast::get_lowest_layer(*wire_->stream)
        .socket()
        .set_option(asio::ip::tcp::no_delay(true), ignored);
    // Rearms the same bound for the TLS handshake.
    beast::get_lowest_layer(*wire_->stream).expires_after(kHandshakeTimeout);
    wire_->tlsLayer().async_handshake(
        asio::ssl::stream_base::client,
        [self = shared_from_this()](beast::error_code error) { self->onTlsHandshake(error); });
}

void KQWebSocket::onTlsHandshake(beast::error_code ec) {
    if (finished_) {
        return;
    }
    // On failure, certificateRejection tells a refused server certificate, which is reported as
    // KQTrustFailed, from any other handshake error, which is reported with the stream's own
    // error.
    SSL* ssl = wire_->tlsLayer().native_handle();
    if (ec) {
        if (const std::optional<std::string> rejection = certificateRejection(ssl)) {
            VeskLogEvent::logErrorMessage("Trust of the certificate failed", this);
            fail(ownError(KQTrustFailed, "Trust of the certificate failed: " + *rejection));
        } else {
            failWithStream(ec);
        }
        return;
    }
    // Recorded before the upgrade, so serverCertificate and cipherSuite already answer inside
    // webSocketDidOpen.
    peer_.set(PeerTls{peerLeafCertificateDer(ssl), negotiatedCipherSuite(ssl)});
    VeskLogEvent::logVerboseMessage("Trust of the certificate passed", this);
    VeskLogEvent::logVerboseMessage("Connected to Vesk systems via a websocket.", this);

    const std::string origin = KQ_origin(*parsedUrl_);
    // The app's header fields are set last, so a field of the same name overrides the origin or
    // subprotocol set above it.
    wire_->stream->set_option(websocket::stream_base::decorator(
        [origin, fields = request_.headerFields](websocket::request_type& request) {
            request.erase(http::field::user_agent);
            request.set(http::field::origin, origin);
            request.set(http::field::sec_websocket_protocol, kSubprotocol);
            for (const auto& [name, value] : fields) {
                request.set(name, value);
            }
        }));
    // From here the stream's own handshake_timeout bounds the upgrade, which is why the socket
    // timer is cleared below. With no idle time-out and no keep-alive pings, detecting a dead link
    // is left to sendPing and the write watch.
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kHandshakeTimeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    wire_->stream->set_option(timeouts);
    // Each message goes out as one frame, and frames this transport sends are binary unless built
    // otherwise.
    wire_->stream->auto_fragment(false);
    wire_->stream->binary(true);
    // A larger incoming message fails the read with message_too_big, which ends the connection
    // with 1009.
    wire_->stream->read_message_max(kMaxReceivedMessage);
    // Pongs are passed to a delegate that implements the op. A close frame goes to onCloseFrame,
    // which chooses the answer before the stream sends it.
    wire_->stream->control_callback([this](websocket::frame_type kind, std::string_view payload) {
        if (kind == websocket::frame_type::pong) {
            notify(KQWebSocketDelegate::Op::DidReceivePong,
                   [bytes = Bytes(payload.begin(), payload.end())](KQWebSocketDelegate& delegate,
                                                                   KQWebSocket& socket) {
                       delegate.webSocketDidReceivePong(socket, bytes);
                   });
        } else if (kind == websocket::frame_type::close) {
            onCloseFrame();
        }
    });
    beast::get_lowest_layer(*wire_->stream).expires_never();
    VeskLogEvent::logVerboseMessage("Connecting to the websocket", this);
    wire_->stream->async_handshake(
        wire_->upgradeResponse, parsedUrl_->hostField(), kUpgradeTarget,
        [self = shared_from_this()](beast::error_code error) { self->onUpgraded(error); });
}

void KQWebSocket::onUpgraded(beast::error_code ec) {
    if (finished_) {
        return;
    }
    // A declined upgrade reports the HTTP status from upgradeResponse, for example 403, as both
    // the message and httpResponseStatusCode.
    if (ec == websocket::error::upgrade_declined) {
        const unsigned status = wire_->upgradeResponse.result_int();
        KQWebSocketError error = ownError(
            KQBadResponseCode, "received bad response code from server " + std::to_string(status));
        error.httpResponseStatusCode = status;
        fail(std::move(error));
        return;
    }
    if (ec == websocket::error::no_sec_accept || ec == websocket::error::bad_sec_accept) {
        fail(ownError(KQInvalidHandshake, "Invalid Sec-WebSocket-Accept response"));
        return;
    }
    if (ec) {
        failWithStream(ec);
        return;
    }
    // An empty answer is accepted and leaves protocol() empty. If the client gave a list, the
    // answer must be in it: with protocols_ {"a"}, an answer of "b" fails. With no list, any
    // answer is taken.
    const std::string answered(wire_->upgradeResponse[http::field::sec_websocket_protocol]);
    if (!answered.empty()) {
        if (protocols_ &&
            std::find(protocols_->begin(), protocols_->end(), answered) == protocols_->end()) {
            fail(ownError(KQInvalidHandshake,
                          "Server specified Sec-WebSocket-Protocol that wasn't requested"));
            return;
        }
        protocol_.set(answered);
    }
    // The state is OPEN before webSocketDidOpen is posted. After it, the read loop starts and
    // writeNext sends the frames held while connecting.
    advanceState(KQReadyState::OPEN);
    notify(KQWebSocketDelegate::Op::DidOpen,
           [](KQWebSocketDelegate& delegate, KQWebSocket& socket) {
               delegate.webSocketDidOpen(socket);
           });
    readNext();
    writeNext();
}

// ---- Reading
// -------------------------------------------------------------------------------------

void KQWebSocket::readNext() {
    // Only one read is outstanding at a time, and onRead issues the next one.
    wire_->stream->async_read(
        wire_->readBuffer,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
}

void KQWebSocket::onRead(beast::error_code ec) {
    if (finished_) {
        return;
    }
    if (!ec) {
        KQMessage message;
        // got_text decides whether the message reaches the delegate as a string or as bytes.
        if (wire_->stream->got_text()) {
            message = beast::buffers_to_string(wire_->readBuffer.data());
        } else {
            const auto data = wire_->readBuffer.cdata();
            const auto* begin = static_cast<const std::uint8_t*>(data.data());
            message = Bytes(begin, begin + data.size());
        }
        // The whole message is consumed before the next read, so messages never run together in
        // the buffer.
        wire_->readBuffer.consume(wire_->readBuffer.size());
        // Messages are small as a rule: one of the largest size would otherwise keep its room in
        // the buffer for the rest of the connection.
        if (wire_->readBuffer.capacity() > kKeptReadBufferBytes) {
            wire_->readBuffer = beast::flat_buffer();
        }
        notify(std::nullopt,
               [message = std::move(message)](KQWebSocketDelegate& delegate, KQWebSocket& socket) {
                   delegate.webSocketDidReceiveMessage(socket, message);
               });
        readNext();
        return;
    }
    wire_->stream->next_layer().clearCloseAnswer();
    if (ec == websocket::error::closed) {
        // Set by writeNext when our close went out. In that case the server's frame is its answer,
        // and onClosed reports it.
        if (closeSent_) {
            return;  // our own close: reported when its handshake completes
        }
        // The server closed; the transport answered with a close frame (1000, or 1002 for a code
        // the server may not send) and ended the connection.
        advanceState(KQReadyState::CLOSING);
        reportServerClose();
        return;
    }
    // A read cancelled after the socket was cut. Whatever cut it reports the end.
    if (ec == asio::error::operation_aborted) {
        return;
    }
    // These errors move through CLOSING first, so observers see CLOSING and then CLOSED, as they
    // do for a server close.
    if (ec == websocket::error::message_too_big || ec == websocket::error::bad_frame_payload ||
        ec == websocket::condition::protocol_violation) {
        // The stream sent a close frame with the code before it ended the connection.
        advanceState(KQReadyState::CLOSING);
    }
    if (ec == websocket::error::message_too_big) {
        finishClosed(1009, "Message too big", false);
    } else if (ec == websocket::error::bad_frame_payload) {
        finishClosed(1007, "Text frames must be valid UTF-8", false);
    } else if (ec == websocket::condition::protocol_violation) {
        finishClosed(1002, ec.message(), false);
    } else if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
        finishClosed(1001, "Stream end encountered", false);
    } else {
        failWithStream(ec);
    }
}

// ---- Writing
// -------------------------------------------------------------------------------------

void KQWebSocket::WriteOutcome::report(bool written) noexcept {
    // exchange empties done_ before the call, so the completion runs at most once, even if report
    // is reached again from inside it.
    if (!done_) return;
    const KQWriteCompletion done = std::exchange(done_, nullptr);
    try {
        done(written);
    } catch (...) {
        // A completion's own failure is its own: the transport goes on.
    }
}

// The frame is already built and goes out as a Message with no close code.
void KQWebSocket::queueBuiltFrame(Bytes frame, KQWriteCompletion written) {
    onWorkQueue([frame = std::move(frame),
                 written = WriteOutcome(std::move(written))](KQWebSocket& self) mutable {
        self.enqueue(Outgoing{Outgoing::Kind::Message, std::move(frame), 0, std::move(written)});
    });
}

void KQWebSocket::sendPing(const std::vector<std::uint8_t>& payload) {
    VeskLogEvent::logVerboseMessage("Ping Vesk systems", this);
    sendPingTest(payload);
}

// The size is checked on the caller's thread. A ping that is too large is only logged and is never
// queued.
void KQWebSocket::sendPingTest(const std::vector<std::uint8_t>& payload) {
    if (payload.size() > kMaxControlPayload) {
        VeskLogEvent::logErrorMessage("Ping payload larger than 125 bytes not sent", this);
        return;
    }
    onWorkQueue([payload](KQWebSocket& self) mutable {
        self.enqueue(Outgoing{Outgoing::Kind::Ping, std::move(payload)});
    });
}

void KQWebSocket::enqueue(Outgoing item) {
    if (finished_ || closeSent_ || readyState() >= KQReadyState::CLOSING) {
        return;  // the transport has begun to disconnect: dropped (and reported so)
    }
    outgoing_.push_back(std::move(item));
    writeNext();
}

// Only one write is in flight. A close is never followed by onWritten, so writing_ stays set after
// it and nothing more is written.
void KQWebSocket::writeNext() {
    if (writing_ || finished_ || outgoing_.empty() || readyState() == KQReadyState::CONNECTING) {
        return;  // held until the socket is open
    }
    writing_ = true;
    Outgoing& item = outgoing_.front();
    // The size parameter has a default, so the same handler serves async_write, which passes a
    // size, and ping, which passes only the error.
    auto done = [self = shared_from_this()](beast::error_code ec, std::size_t = 0) {
        self->onWritten(ec);
    };
    switch (item.kind) {
        case Outgoing::Kind::Message:
            wire_->stream->async_write(asio::buffer(item.bytes), done);
            break;
        case Outgoing::Kind::Ping: {
            websocket::ping_data payload;
            payload.assign(reinterpret_cast<const char*>(item.bytes.data()), item.bytes.size());
            wire_->stream->async_ping(payload, [done](beast::error_code ec) { done(ec); });
            break;
        }
        case Outgoing::Kind::Close: {
            // Set before async_close, so a close frame read meanwhile is taken as the answer to
            // ours and not answered again.
            closeSent_ = true;
            armCloseDeadline();
            const std::string reason(item.bytes.begin(), item.bytes.end());
            wire_->stream->async_close(
                websocket::close_reason(static_cast<websocket::close_code>(item.closeCode), reason),
                [self = shared_from_this()](beast::error_code ec) { self->onClosed(ec); });
            break;
        }
    }
}

void KQWebSocket::onWritten(beast::error_code ec) {
    writing_ = false;
    WriteOutcome written;
    if (!outgoing_.empty()) {
        // The front item is the one whose write just completed, and it is taken out before its
        // completion runs.
        written = std::move(outgoing_.front().written);
        outgoing_.pop_front();
    }
    // Told once the queue is consistent: the completion may queue another message.
    written.report(!ec);
    if (finished_) {
        return;
    }
    if (ec) {
        // Once the connection has closed or been cut, the read side reports how it ended.
        if (ec == asio::error::operation_aborted || ec == websocket::error::closed) {
            return;  // the read side reports how the connection ended
        }
        VeskLogEvent::logErrorMessage("Error writing to stream: " + ec.message(), this);
        fail(ownError(KQWriteFailed, "Error writing to stream"));
        return;
    }
    writeNext();
}

// ---- Closing
// -------------------------------------------------------------------------------------

void KQWebSocket::close() { closeWithCodeReason(1000, std::nullopt); }

// Before open() the transport goes straight to CLOSED under workMutex_, so later calls to open()
// or onWorkQueue see it closed. No delegate call is made.
void KQWebSocket::closeWithCodeReason(std::int64_t code, std::optional<std::string> reason) {
    bool opened = true;
    std::vector<std::function<void(KQWebSocket&)>> held;
    {
        std::lock_guard lock(workMutex_);
        if (!wire_->strand) {
            opened = false;
            advanceState(KQReadyState::CLOSED);
            held.swap(heldUntilOpen_);
        }
    }
    if (!opened) {
        // Never opened: nothing to end and nothing to report, and it will not open. The frames
        // held for it are dropped.
        unscheduleAll();
        if (!held.empty()) dropOnNetworkThread(std::move(held));
        return;
    }
    // After open() the close runs on the strand, behind any work already dispatched there.
    onWorkQueue([code, reason = std::move(reason)](KQWebSocket& self) mutable {
        self.startClose(code, std::move(reason));
    });
}

void KQWebSocket::startClose(std::int64_t code, std::optional<std::string> reason) {
    const KQReadyState state = readyState();
    if (finished_ || state >= KQReadyState::CLOSING) {
        return;
    }
    // Opened but not yet upgraded: the connection ends without a close handshake, and it is
    // reported with the caller's code and reason as not clean.
    if (state == KQReadyState::CONNECTING) {
        advanceState(KQReadyState::CLOSING);
        finishClosed(code, std::move(reason), false);
        return;
    }
    // OPEN: the close frame follows the frames already queued; later frames are dropped.
    const std::uint16_t wireCode =
        (code >= 1000 && code <= 4999) ? static_cast<std::uint16_t>(code) : 1000;
    // cutUtf8 limits the reason to kMaxCloseReason (123) bytes so the frame fits the control-frame
    // limit.
    const std::string text(platform::cutUtf8(reason.value_or(std::string()), kMaxCloseReason));
    outgoing_.push_back(Outgoing{Outgoing::Kind::Close, Bytes(text.begin(), text.end()), wireCode});
    advanceState(KQReadyState::CLOSING);
    writeNext();
}

void KQWebSocket::onClosed(beast::error_code ec) {
    if (finished_) {
        return;
    }
    // Any error on our close, including the cut by the close deadline, is reported as 1001 and not
    // clean.
    if (ec) {
        finishClosed(1001, "Stream end encountered", false);
        return;
    }
    // The server answered our close frame; the handshake is complete.
    reportServerClose();
}

// Runs from the control callback for each close frame the stream reads. A code the transport
// refuses is remembered so the report can use it.
void KQWebSocket::onCloseFrame() {
    const std::uint16_t code = wire_->stream->reason().code;
    if (code != websocket::close_code::none && !isAcceptedCloseCode(code)) {
        refusedCloseCode_ = code;
    }
    if (closeSent_) {
        return;  // our own close frame has gone: the server's answers it, and nothing is written
    }
    // The stream answers with the code it received; the transport answers 1000, or 1002 with the
    // reason for a code the server may not send.
    wire_->stream->next_layer().replaceCloseAnswer(
        refusedCloseCode_ ? maskedCloseFrame(1002, refusedCloseCodeReason(*refusedCloseCode_))
                          : maskedCloseFrame(1000, {}));
}

// A refused code is reported as 1002 and not clean, with the logged reason. Otherwise the server's
// code is reported as clean, with 1005 when the frame carried no code.
void KQWebSocket::reportServerClose() {
    if (refusedCloseCode_) {
        const std::string reason = refusedCloseCodeReason(*refusedCloseCode_);
        VeskLogEvent::logErrorMessage(reason, this);
        finishClosed(1002, reason, false);
        return;
    }
    const websocket::close_reason& reason = wire_->stream->reason();
    // For example, a server frame with code 4001 and reason "bye" is reported as 4001, "bye",
    // clean.
    const std::int64_t code = reason.code == websocket::close_code::none ? 1005 : reason.code;
    finishClosed(code, reasonText(reason), true);
}

void KQWebSocket::onWriteStalled() {
    if (finished_) {
        return;
    }
    VeskLogEvent::logErrorMessage("Error writing to stream: nothing taken for " +
                                      std::to_string(wire_->writeStallTimeout.count()) + " ms",
                                  this);
    fail(ownError(KQWriteFailed, "Error writing to stream"));
}

void KQWebSocket::armCloseDeadline() {
    // Armed at most once per connection, and only once start() has made the watch.
    if (closeDeadlineArmed_ || !wire_->closeWatch) {
        return;
    }
    closeDeadlineArmed_ = true;
    // The close is under way until the connection ends: the server first takes what was sent
    // before our close frame, however long a slow reader takes, then answers.
    wire_->closeWatch->started();
}

void KQWebSocket::onCloseDeadline() {
    if (finished_) {
        return;
    }
    VeskLogEvent::logErrorMessage("The close handshake did not end in time", this);
    // The close operation completes on the cut, and onClosed reports it: as answered once the
    // server's close frame was read (only the end of the connection was still awaited), else as
    // the end of the stream.
    beast::get_lowest_layer(*wire_->stream).close();
}

// One of the transport's two endings, together with fail(). finished_ makes every later ending,
// handler and write request return early.
void KQWebSocket::finishClosed(std::int64_t code, std::optional<std::string> reason,
                               bool wasClean) {
    if (finished_) {
        return;
    }
    finished_ = true;
    advanceState(KQReadyState::CLOSED);
    // The socket is cut after the queue is cleared, so a write completing on the cut finds only
    // its own item.
    dropOutgoing();
    // Unscheduled before the report, so that the delegate hears of a transport that is done.
    abortSocket();
    notify(KQWebSocketDelegate::Op::DidCloseWithCodeReasonWasClean,
           [code, reason = std::move(reason), wasClean](KQWebSocketDelegate& delegate,
                                                        KQWebSocket& socket) {
               delegate.webSocketDidCloseWithCodeReasonWasClean(socket, code, reason, wasClean);
           });
}

void KQWebSocket::fail(KQWebSocketError error) {
    if (finished_) {
        return;
    }
    finished_ = true;
    // Same order as finishClosed, but the delegate is told of an error instead of a close.
    advanceState(KQReadyState::CLOSED);
    dropOutgoing();
    VeskLogEvent::logErrorMessage("WebSocket failed: " + error.description(), this);
    abortSocket();
    notify(KQWebSocketDelegate::Op::DidFailWithError,
           [error = std::move(error)](KQWebSocketDelegate& delegate, KQWebSocket& socket) {
               delegate.webSocketDidFailWithError(socket, error);
           });
}

void KQWebSocket::failWithStream(beast::error_code ec) {
    // Stream errors keep the Boost error category's name as their domain and its value as their
    // code.
    fail(KQWebSocketError{ec.category().name(), ec.value(), ec.message(), std::nullopt});
}

// If a write is in flight, its front item stays and the rest go. For example, writing with three
// queued items keeps one; not writing, all three are erased.
void KQWebSocket::dropOutgoing() {
    // A write in progress still reads the front item's bytes until it completes.
    outgoing_.erase(writing_ && !outgoing_.empty() ? outgoing_.begin() + 1 : outgoing_.begin(),
                    outgoing_.end());
}

// Cancels a pending lookup, stops both watches and closes the TCP socket, so every pending
// operation completes with an error that is ignored once finished_ is set.
void KQWebSocket::abortSocket() {
    if (wire_->resolver) {
        wire_->resolver->cancel();
    }
    if (wire_->writeWatch) {
        wire_->writeWatch->stop();
    }
    if (wire_->closeWatch) {
        wire_->closeWatch->stop();
    }
    if (wire_->stream) {
        beast::get_lowest_layer(*wire_->stream).close();
    }
    unscheduleAll();
}

}  // namespace vesk::cloud
