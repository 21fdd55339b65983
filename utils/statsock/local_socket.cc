/*
 * Serves the management socket: a Unix stream socket whose clients send JSON requests (null or an
 * array of names) and get back one JSON line per request, mapping each published name to its
 * current value. open binds and listens with owner-only permissions, then the constructor starts
 * an accepting thread. Each accepted client gets a worker thread running serve, kept in
 * connections_ under mutex_ and joined by reapFinished once done. The destructor sets stopping_,
 * shuts down every socket, joins all threads and removes the socket file only if it is still the
 * one open created.
 */
#include "utils/statsock/local_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <istream>
#include <system_error>

#include "platform/base/result.h"
#include "utils/statsock/request_stream.h"
#include "utils/statsock/utf8_repair_buf.h"

namespace vesk::utils::statsock {
namespace {

constexpr int kProtocolVersion = 0;

std::string errorText(int error) { return std::strerror(error); }

// Errors after which accepting may succeed again.
bool transientAcceptError(int error) {
    switch (error) {
        case EINTR:
        case EAGAIN:
        case ECONNABORTED:
        case EPROTO:
        // EMFILE through ENOMEM are resource shortages that can clear as descriptors or memory are
        // freed.
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        case ENETDOWN:
        case ENETUNREACH:
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case ENONET:
        case ENOPROTOOPT:
        case EOPNOTSUPP:
            return true;
        default:
            return false;
    }
}

std::string peerName(int fd) {
    sockaddr_un address{};
    socklen_t length = sizeof(address);
    // A fixed text stands in when there is no name, since the result only goes into log lines.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "(unknown)";
    // A length that reaches no path byte, or a path beginning with a zero byte, gives "(unnamed)",
    // as for a client that never bound its socket.
    if (length <= offsetof(sockaddr_un, sun_path) || address.sun_path[0] == '\0')
        return "(unnamed)";
    return std::string(address.sun_path);
}

platform::Result<void> sendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL makes a closed client give EPIPE here instead of a SIGPIPE that would end
        // the process.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            // An interrupted send is retried, and a short send continues from the first unsent
            // byte.
            if (errno == EINTR) continue;
            return platform::makeError(errorText(errno));
        }
        sent += static_cast<size_t>(n);
    }
    return {};
}

// The code of the error readRequest gives when the client closed the stream between requests,
// which is no fault.
constexpr int kEndOfStream = 1;

// Reads one request as it is parsed: null, or an array of names. It refuses at the first value of
// another shape, so nothing the client sends is built into a document (of any depth) first.
class RequestReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    std::vector<std::string> names;
    std::string problem;  // why the request was refused or does not parse

    // A null request asks for no names; a null name is refused.
    bool null() override { return !inArray_ || refuse(kNotAString); }
    bool boolean(bool) override { return other(); }
    bool number_integer(number_integer_t) override { return other(); }
    bool number_unsigned(number_unsigned_t) override { return other(); }
    bool number_float(number_float_t, const string_t&) override { return other(); }
    bool binary(binary_t&) override { return other(); }
    bool string(string_t& name) override {
        if (!inArray_) return refuse(kNotAnArray);
        // Names are kept in order, duplicates included; serve skips the repeats.
        names.push_back(std::move(name));
        return true;
    }
    bool start_object(std::size_t) override { return other(); }
    bool key(string_t&) override { return other(); }
    bool end_object() override { return other(); }
    bool start_array(std::size_t) override {
        // A second start_array can only be nested inside the first, so [[...]] is refused and the
        // reader stays flat.
        if (inArray_) return refuse(kNotAString);
        inArray_ = true;
        return true;
    }
    // Needs no check: nested arrays were already refused, so this can only close the request's own
    // array.
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& error) override {
        problem = error.what();
        // Returning false stops the parse, and problem keeps the parser's own message.
        return false;
    }

private:
    static constexpr const char* kNotAnArray = "request is not an array of names";
    static constexpr const char* kNotAString = "request holds a name that is not a string";

    // Outside the array the whole request has the wrong shape, inside it one element does: 5 gives
    // kNotAnArray, while [5] gives kNotAString.
    bool other() { return refuse(inArray_ ? kNotAString : kNotAnArray); }
    bool refuse(const char* why) {
        problem = why;
        return false;
    }

    bool inArray_ = false;
};

// The names of the next request (none for a null request).
platform::Result<std::vector<std::string>> readRequest(std::istream& in, RequestStream& stream) {
    stream.beginRequest();
    while (true) {
        // Whitespace between requests is consumed one character at a time by peeking, so an end of
        // stream is seen before parsing starts instead of looking like a cut-off value.
        const auto c = in.rdbuf()->sgetc();
        if (c == std::char_traits<char>::eof()) {
            // An end for which the stream gives no reason is a clean close between requests,
            // marked with kEndOfStream so serve does not log it.
            if (stream.endReason().empty()) return platform::makeError("", kEndOfStream);
            return platform::makeError(stream.endReason());
        }
        if (std::isspace(c) == 0) break;
        in.rdbuf()->sbumpc();
    }
    RequestReader reader;
    bool read = false;
    try {
        // One value and no more: the stream holds the client's next requests.
        read = nlohmann::json::sax_parse(in, &reader, nlohmann::json::input_format_t::json, false);
    } catch (const std::exception& e) {
        // Any exception thrown while parsing becomes the request's problem instead of ending the
        // worker thread.
        reader.problem = e.what();
    }
    if (!read) {
        // A reason given by the stream takes precedence, since the parser's error would only
        // describe input cut short.
        return platform::makeError(stream.endReason().empty() ? reader.problem
                                                              : stream.endReason());
    }
    return std::move(reader.names);
}

}  // namespace

// Directory "/tmp" and pid 42 give "/tmp/.statsock.42.0"; an empty directory gives the relative
// name ".statsock.42.0".
std::string socketPath(const std::string& directory, int64_t pid) {
    std::string dir = directory;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + ".statsock." + std::to_string(pid) + "." + std::to_string(kProtocolVersion);
}

std::unique_ptr<LocalSocket> LocalSocket::open(const std::string& path, Registry& registry,
                                               LogFn log, LocalSocketOptions options) {
    // Logs the reason and returns null; every failure in open goes through it, so the caller only
    // has to check for null.
    auto fail = [&](const std::string& why) {
        log("statsock: unable to open local socket: " + why);
        return nullptr;
    };
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminator must fit sun_path, and an empty path is refused.
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return fail("socket path too long: " + path);
    // Copies the terminator too; any file already at the path is then unlinked so that bind can
    // create it afresh.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    ::unlink(path.c_str());
    // SOCK_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(errorText(errno));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // errno is saved before close, which could overwrite it.
        const int error = errno;
        ::close(fd);
        return fail(errorText(error));
    }
    // Only the process's own user may read its statistics; set before anyone can connect.
    struct stat info {};
    // stat records the device and inode of the new file, so removeFile later deletes only this
    // socket.
    if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || ::stat(path.c_str(), &info) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return fail(errorText(error));
    }
    // The constructor starts the accepting thread, and std::thread reports a failure to start as
    // std::system_error.
    try {
        return std::unique_ptr<LocalSocket>(
            new LocalSocket(path, fd, info.st_dev, info.st_ino, registry, log, options));
    } catch (const std::system_error& e) {
        // No thread to accept with: the load goes on without a socket.
        ::close(fd);
        ::unlink(path.c_str());
        return fail(e.what());
    }
}

LocalSocket::LocalSocket(std::string path, int fd, dev_t device, ino_t inode, Registry& registry,
                         LogFn log, LocalSocketOptions options)
    : path_(std::move(path)),
      listenFd_(fd),
      device_(device),
      inode_(inode),
      registry_(registry),
      log_(std::move(log)),
      options_(options) {
    // Started in the constructor body, after every member the thread reads has been initialised.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

// The order matters. stopping_ is set and the sockets are shut down under mutex_, so a failing
// accept4 and each worker's blocked read return at once. The acceptor is joined before the
// workers, so connections_ no longer changes while they are being joined.
LocalSocket::~LocalSocket() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // shutdown, not close, wakes the blocked accept4 and reads while keeping the descriptor
        // numbers valid until the threads end.
        if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
        for (auto& connection : connections_) {
            if (connection.fd >= 0) ::shutdown(connection.fd, SHUT_RDWR);
        }
    }
    // Wakes an acceptor sleeping in waitBeforeRetry.
    stopSignal_.notify_all();
    acceptor_.join();
    for (auto& connection : connections_) connection.worker.join();
    // closeConnection skips descriptors already set to -1, so connections whose worker closed them
    // are passed over.
    for (auto& connection : connections_) closeConnection(&connection);
    if (listenFd_ >= 0) ::close(listenFd_);
    removeFile();
}

// Unlinks only if the path still names the file open created (same device and inode), so a socket
// since bound at that path by another process is left in place.
void LocalSocket::removeFile() {
    struct stat info {};
    if (::stat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_) {
        ::unlink(path_.c_str());
    }
}

bool LocalSocket::waitBeforeRetry(int attempt) {
    // The delay doubles from 5 ms: attempt 0 waits 5 ms, 3 waits 40 ms, 7 waits 640 ms, and from 8
    // on 1280 ms is capped to 1000 ms.
    const auto delay = std::chrono::milliseconds(std::min(1000, 5 << std::min(attempt, 8)));
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns false when stopping_ is set before or during the wait, which ends acceptLoop.
    return !stopSignal_.wait_for(lock, delay, [this] { return stopping_; });
}

void LocalSocket::acceptLoop() {
    int retries = 0;
    while (true) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            {
                // Checked first, because the destructor's shutdown makes accept4 fail, and that
                // failure must end the loop without a log line.
                const std::lock_guard<std::mutex> lock(mutex_);
                if (stopping_) return;
            }
            // These retry at once, without adding to the backoff.
            if (error == EINTR || error == ECONNABORTED) continue;
            if (transientAcceptError(error)) {
                if (!waitBeforeRetry(retries++)) return;
                continue;
            }
            // Any other error ends serving; listenFd_ is closed and set to -1 under mutex_, so the
            // destructor neither shuts it down nor closes it again.
            log_("statsock: accepting connections failed, no longer serving: " + errorText(error));
            const std::lock_guard<std::mutex> lock(mutex_);
            ::close(listenFd_);
            listenFd_ = -1;
            return;
        }
        // A successful accept resets the backoff.
        retries = 0;
        // Finished workers are joined on each new connection, so connections_ does not grow with
        // every client ever served.
        reapFinished();
        const std::lock_guard<std::mutex> lock(mutex_);
        // The destructor may have begun after accept4 returned; its shutdown would not reach a
        // worker added now, so the client is closed instead.
        if (stopping_) {
            ::close(fd);
            return;
        }
        connections_.emplace_back();
        // A list keeps this pointer valid while other connections are added or spliced away.
        Connection* connection = &connections_.back();
        connection->fd = fd;
        try {
            // The connection is filled in before the thread starts, so the worker reads fd without
            // taking mutex_.
            connection->worker = std::thread([this, connection] { serve(connection); });
        } catch (const std::system_error& e) {
            // Out of threads: turn this client away and keep accepting.
            ::close(fd);
            // pop_back removes exactly this entry, because mutex_ has been held since
            // emplace_back.
            connections_.pop_back();
            log_(std::string("statsock: could not serve client: ") + e.what());
        }
    }
}

void LocalSocket::reapFinished() {
    // Done connections are spliced out under mutex_ and joined after it is released, so the lock
    // is not held while waiting for threads to exit.
    std::list<Connection> finished;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            auto next = std::next(it);
            // next is taken before splice moves the node into finished, which would otherwise
            // carry the iteration away.
            if (it->done) finished.splice(finished.end(), connections_, it);
            it = next;
        }
    }
    for (auto& connection : finished) connection.worker.join();
}

void LocalSocket::closeConnection(Connection* connection) {
    // Under mutex_, so the destructor never shuts down a descriptor number that has already been
    // closed and perhaps reused.
    const std::lock_guard<std::mutex> lock(mutex_);
    if (connection->fd >= 0) ::close(connection->fd);
    connection->fd = -1;
}

std::optional<nlohmann::json> LocalSocket::callValueFunction(const std::string& name,
                                                             const ValueFn& fn) {
    // A published function is outside code run on any client's request: one that throws must not
    // end the process. Its name is left out of the answer.
    try {
        return fn();
    } catch (const std::exception& e) {
        log_("statsock: value function for " + name + " failed: " + e.what());
    } catch (...) {
        log_("statsock: value function for " + name + " failed");
    }
    // A failed function gives nullopt, and serve then leaves the name out of the answer.
    return std::nullopt;
}

// Answers requests one after another on the same connection until the client closes, a request
// fails to read or parse, or a send fails. It then closes the descriptor and, as its last step,
// marks the connection done for reapFinished.
void LocalSocket::serve(Connection* connection) {
    const int fd = connection->fd;
    RequestStream stream(fd, options_.maxRequestBytes);
    // Names that are not UTF-8 are read with U+FFFD in place of the bad bytes, as everywhere else,
    // instead of failing the request.
    Utf8RepairBuf repaired(stream);
    std::istream in(&repaired);
    while (true) {
        const auto names = readRequest(in, stream);
        if (!names) {
            // A clean close between requests ends the loop without a log line.
            if (names.error().code != kEndOfStream) {
                log_("statsock: client " + peerName(fd) +
                     " sent invalid json request: " + names.error().message);
            }
            break;
        }
        // Starts as an empty object, so a null request, or one naming nothing published, is
        // answered with {}.
        nlohmann::json answer = nlohmann::json::object();
        for (const auto& name : *names) {
            // A name repeated in a request is looked up once; ["a","a","b"] calls a's function
            // once.
            if (answer.contains(name)) continue;
            // Names with no published function are left out of the answer rather than given null.
            if (auto fn = registry_.value(name)) {
                if (auto value = callValueFunction(name, fn)) answer[name] = std::move(*value);
            }
        }
        // replace writes U+FFFD for invalid UTF-8 instead of throwing, and the newline ends each
        // compact answer, one line per request, e.g. {"a":3}.
        const std::string text =
            answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        if (const auto sent = sendAll(fd, text); !sent) {
            log_("statsock: could not send response to client " + peerName(fd) + ": " +
                 sent.error().message);
            break;
        }
    }
    // The descriptor is closed first and done is set last, under mutex_, so reapFinished only
    // takes connections whose worker has nothing left to do but return.
    closeConnection(connection);
    const std::lock_guard<std::mutex> lock(mutex_);
    connection->done = true;
}

}  // namespace vesk::utils::statsock
