/*
 * Runs a TLS WebSocket server on one background thread and lets test code on other threads steer
 * it. start() makes the certificates, loads them into the TLS context, binds the listener and only
 * then launches the thread that runs io_. stop() closes the listener and cuts connections on that
 * thread, waits until every admitted connection has reported its end, then stops io_ and joins.
 * Each accepted socket goes through admit(), which wraps it in a WebSocketConnection whose hooks
 * read and write the fault switches and records under mutex_. Connections are tracked by weak
 * pointers, so the broadcast operations act on a snapshot of those still alive.
 */
#include "tools/terminator/terminator.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <cstdio>
#include <fstream>

#include "tools/terminator/websocket_connection.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vesk::terminator {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// Once output of this many bytes has been given back, the allocator is asked to hand its free
// memory back to the system, this long later (what is given back meanwhile joins in). Without it,
// the memory a flood of slow readers made the process take stays with the process after they leave.
constexpr std::size_t kTrimAfterGivenBackBytes = 8u << 20;
constexpr auto kTrimDelay = std::chrono::seconds(1);

// malloc_trim(0) is called only when building against glibc, where it releases free heap memory;
// on other C libraries the call is compiled out and this does nothing.
void returnFreeMemoryToTheSystem() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// The stream state is checked once, after the single write, so a failed open also lands in the
// error branch, because writing to an unopened stream sets failbit.
bool writeFile(const std::filesystem::path& path, const void* data, std::size_t size,
               std::string* error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) {
        if (error != nullptr) {
            *error = "cannot write " + path.string();
        }
        return false;
    }
    return true;
}

}  // namespace

Terminator::Terminator() : Terminator(Options{}) {}

// The budget reports every release of output through noteGivenBack, which is what drives the
// memory trimming.
Terminator::Terminator(Options options)
    : options_(std::move(options)),
      tls_(asio::ssl::context::tls_server),
      listener_(io_, "WebSocket", options_.listener),
      budget_(std::make_shared<OutputBudget>(options_.queuedOutputBudget,
                                             [this](std::size_t bytes) { noteGivenBack(bytes); })),
      trimTimer_(io_) {}

// Example: with 7 MiB already given back, a release of 2 MiB makes fetch_add return 7 MiB, and the
// 9 MiB sum reaches the 8 MiB threshold. trimPending_ then lets only the first such caller
// schedule a trim, while later releases just add to givenBack_ until the timer fires.
void Terminator::noteGivenBack(std::size_t bytes) {
    if (givenBack_.fetch_add(bytes) + bytes < kTrimAfterGivenBackBytes) return;
    if (trimPending_.exchange(true)) return;
    // The timer is armed through post, so it is only touched from the thread running io_,
    // whichever thread reported the release.
    asio::post(io_, [this] {
        trimTimer_.expires_after(kTrimDelay);
        trimTimer_.async_wait([this](boost::system::error_code ec) {
            if (ec) return;
            // The counter and flag are cleared before trimming, so bytes released from here on
            // count toward the next trim.
            givenBack_ = 0;
            trimPending_ = false;
            returnFreeMemoryToTheSystem();
        });
    });
}

Terminator::~Terminator() { stop(); }

bool Terminator::start(std::string* error) {
    // The certificates come first because the TLS context below is loaded from them. On failure
    // certificates_ stays empty, and writeCertificateAuthority then answers "not started".
    certificates_ = generateTestCertificates("Vesk Terminator Test CA", error);
    if (!certificates_) {
        return false;
    }
    boost::system::error_code ec;
    // Handshakes below TLS 1.2 are refused.
    SSL_CTX_set_min_proto_version(tls_.native_handle(), TLS1_2_VERSION);
    tls_.use_certificate_chain(asio::buffer(certificates_->serverCertificatePem), ec);
    // The key is loaded only if the chain loaded, so ec carries whichever step failed first.
    if (!ec) {
        tls_.use_private_key(asio::buffer(certificates_->serverKeyPem), asio::ssl::context::pem,
                             ec);
    }
    if (ec) {
        if (error != nullptr) {
            *error = "TLS set-up failed: " + ec.message();
        }
        return false;
    }
    // Each accepted socket is handed to admit together with its slot from the accept loop.
    auto port = listener_.listen(options_.address, options_.port,
                                 [this](asio::ip::tcp::socket socket, AcceptLoop::SlotPtr slot) {
                                     admit(std::move(socket), std::move(slot));
                                 });
    if (!port) {
        if (error != nullptr) *error = port.error().message;
        return false;
    }
    port_ = *port;
    // The thread is started last, so after any earlier failure none exists, and stop() (and so the
    // destructor) returns at once.
    thread_ = std::thread([this] { io_.run(); });
    return true;
}

void Terminator::stop() {
    // This also makes a second call, or a call after a failed start, a no-op, since join leaves
    // thread_ not joinable.
    if (!thread_.joinable()) {
        return;
    }
    // On the server's thread, so that no connection is accepted after the cut.
    asio::post(io_, [this] {
        listener_.close();
        cutConnections();
    });
    {
        // A cut connection ends as soon as its pending operations are aborted.
        std::unique_lock lock(mutex_);
        // active_ falls only in each connection's onEnd hook, so this returns once every admitted
        // connection has finished.
        ended_.wait(lock, [this] { return active_ == 0; });
    }
    // io_.stop makes run() return even if work such as a pending trim timer is still queued, so
    // the join cannot wait on it.
    io_.stop();
    thread_.join();
}

std::string Terminator::url() const {
    // The URL is built from the configured address rather than a fixed host; port_ is 0 until
    // start succeeds.
    return "wss://" + options_.address + ":" + std::to_string(port_) + "/ws";
}

bool Terminator::writeCertificateAuthority(const std::filesystem::path& directory,
                                           std::string* error) const {
    if (!certificates_) {
        if (error != nullptr) {
            *error = "not started";
        }
        return false;
    }
    std::error_code ec;
    // A directory that cannot be made is reported through the first writeFile failure instead.
    std::filesystem::create_directories(directory, ec);
    // && stops at the first failure, so ca.der is not written when ca.pem fails, and error names
    // the file that failed.
    return writeFile(directory / "ca.pem", certificates_->caPem.data(), certificates_->caPem.size(),
                     error) &&
           writeFile(directory / "ca.der", certificates_->caDer.data(), certificates_->caDer.size(),
                     error);
}

void Terminator::admit(asio::ip::tcp::socket socket, AcceptLoop::SlotPtr slot) {
    // Each hook serves one connection but shares Terminator state, so every hook takes mutex_ for
    // what it reads or writes.
    ConnectionHooks hooks;
    hooks.onUpgradeRequest = [this](const http::request<http::string_body>& request) {
        UpgradeRequestRecord record{std::string(request.target()),
                                    std::string(request[http::field::host]),
                                    std::string(request[http::field::origin]),
                                    std::string(request[http::field::sec_websocket_protocol]),
                                    std::string(request[http::field::sec_websocket_version])};
        std::lock_guard lock(mutex_);
        lastUpgrade_ = std::move(record);
    };
    hooks.answerUpgrade = [this](UpgradeAnswer& answer) {
        std::lock_guard lock(mutex_);
        // The switches are copied when an upgrade is answered, so a change affects only upgrades
        // answered afterwards.
        answer = faults_;
    };
    hooks.onMessage = [this](Connection& connection, const cloud::Bytes& message) {
        dispatch_.dispatch(connection, message);
    };
    hooks.onPong = [this](Connection&, const std::string& payload) {
        // The observer is copied under the lock and called after the lock is released, so it may
        // itself call setPongObserver or other locking operations without deadlocking on mutex_.
        std::function<void(const std::string&)> observer;
        {
            std::lock_guard lock(mutex_);
            observer = pongObserver_;
        }
        if (observer) {
            observer(payload);
        }
    };
    hooks.watchesPing = [this](const std::string& payload) {
        std::lock_guard lock(mutex_);
        // This is true only while a loss is chosen and the payload matches, which is what
        // restricts ordinal counting to those pings.
        return !lostPingOrdinals_.empty() && payload == lostPingPayload_;
    };
    hooks.losePingAnswer = [this](const std::string& payload, unsigned ordinal) {
        std::lock_guard lock(mutex_);
        return payload == lostPingPayload_ && lostPingOrdinals_.count(ordinal) != 0;
    };
    hooks.onCloseReceived = [this](std::uint16_t code, const std::string& reason) {
        std::lock_guard lock(mutex_);
        lastClientClose_.emplace(code, reason);
    };
    hooks.onEnd = [this](Connection&) {
        std::lock_guard lock(mutex_);
        // Pairs with the increment in admit; the notify wakes stop() while it waits for the count
        // to reach zero.
        --active_;
        ended_.notify_all();
    };
    auto connection = std::make_shared<WebSocketConnection>(
        std::move(socket), tls_, std::move(hooks), options_.limits,
        Admission{std::move(slot), budget_, dispatch_.admitsOnlyAuthenticated()});
    {
        std::lock_guard lock(mutex_);
        // The connection is counted before start(), so its onEnd can never run before its
        // increment and the count never goes below zero.
        ++active_;
        // Expired entries are pruned on each admission, so the list does not grow with every
        // connection ever accepted; weak pointers leave each connection's lifetime to the
        // connection itself.
        std::erase_if(connections_,
                      [](const std::weak_ptr<WebSocketConnection>& c) { return c.expired(); });
        connections_.push_back(connection);
    }
    connection->start();
}

void Terminator::setHandler(const std::string& subject, SubjectHandler handler) {
    dispatch_.setHandler(subject, std::move(handler));
}

void Terminator::admitOnlyAuthenticated(bool on) { dispatch_.admitOnlyAuthenticated(on); }

void Terminator::setFrameObserver(std::function<void(const cloud::Bytes&)> observer) {
    dispatch_.setFrameObserver(std::move(observer));
}

void Terminator::setPongObserver(std::function<void(const std::string&)> observer) {
    std::lock_guard lock(mutex_);
    pongObserver_ = std::move(observer);
}

void Terminator::refuseUpgradesWithStatus(unsigned status) {
    std::lock_guard lock(mutex_);
    faults_.refuseStatus = status;
}

void Terminator::sendWrongAccept(bool on) {
    std::lock_guard lock(mutex_);
    faults_.wrongAccept = on;
}

void Terminator::answerSubprotocol(std::string subprotocol) {
    std::lock_guard lock(mutex_);
    faults_.subprotocol = std::move(subprotocol);
}

void Terminator::losePingAnswers(std::string payload, std::set<unsigned> ordinals) {
    std::lock_guard lock(mutex_);
    lostPingPayload_ = std::move(payload);
    lostPingOrdinals_ = std::move(ordinals);
}

void Terminator::resetFaults() {
    std::lock_guard lock(mutex_);
    // The upgrade answer returns to its default-constructed state. The emptied ordinal set chooses
    // no ping loss, which makes watchesPing false for every payload.
    faults_ = UpgradeAnswer{};
    lostPingPayload_.clear();
    lostPingOrdinals_.clear();
}

// Strong pointers are taken under mutex_ and returned, so callers act on connections after the
// lock is released and each one stays alive during the call. Connections admitted later are not in
// the snapshot.
std::vector<std::shared_ptr<WebSocketConnection>> Terminator::liveConnections() const {
    std::vector<std::shared_ptr<WebSocketConnection>> live;
    std::lock_guard lock(mutex_);
    for (const auto& weak : connections_) {
        if (auto connection = weak.lock()) {
            live.push_back(std::move(connection));
        }
    }
    return live;
}

void Terminator::closeConnections(std::uint16_t code, const std::string& reason) {
    for (const auto& c : liveConnections()) {
        c->close(code, reason);
    }
}

void Terminator::cutConnections() {
    for (const auto& c : liveConnections()) {
        c->cut();
    }
}

void Terminator::sendRaw(const cloud::Bytes& bytes) {
    for (const auto& c : liveConnections()) {
        c->sendRaw(bytes);
    }
}

void Terminator::sendMessage(const cloud::Bytes& message) {
    for (const auto& c : liveConnections()) {
        c->sendBinary(message);
    }
}

void Terminator::sendTextMessage(const std::string& text) {
    for (const auto& c : liveConnections()) {
        c->sendText(text);
    }
}

void Terminator::sendFrame(std::string_view subject, std::uint8_t handle,
                           std::string_view payload) {
    // The frame is encoded once and sent as one binary message to every live connection.
    sendMessage(cloud::encodeEpFrame(subject, handle, payload));
}

void Terminator::sendFrameToAuthenticated(std::string_view subject, std::uint8_t handle,
                                          std::string_view payload) {
    // The frame is encoded once, outside the loop, and shared by every recipient.
    const auto frame = cloud::encodeEpFrame(subject, handle, payload);
    for (const auto& c : liveConnections()) {
        if (c->isAuthenticated()) c->sendBinary(frame);
    }
}

void Terminator::sendPing(const std::string& payload) {
    for (const auto& c : liveConnections()) {
        c->sendPing(payload);
    }
}

std::size_t Terminator::openConnections() const {
    std::size_t count = 0;
    for (const auto& c : liveConnections()) {
        // A connection can still be alive without being open, so only those reporting isOpen are
        // counted.
        count += c->isOpen() ? 1 : 0;
    }
    return count;
}

std::optional<UpgradeRequestRecord> Terminator::lastUpgradeRequest() const {
    std::lock_guard lock(mutex_);
    return lastUpgrade_;
}

std::optional<std::pair<std::uint16_t, std::string>> Terminator::lastClientClose() const {
    std::lock_guard lock(mutex_);
    return lastClientClose_;
}

}  // namespace vesk::terminator
