// vesk-flood-probe: floods a vesk-terminator process of its own with hostile local clients and
// reports the process's memory (VmHWM, VmRSS of /proc/PID/status) and whether a real client is
// still served. Run by hand against an optimised build:
//
//   vesk-flood-probe --terminator build/tools/terminator/vesk-terminator
//       --site tools/sim/sites/office.json [--clients N] [--scenario NAME] [-- TERMINATOR OPTIONS]
//
// Scenarios (each against a fresh terminator):
//   pingers       N clients that never authenticate and send "ping" frames (4 KiB bodies) without
//                 ever reading, up to --bytes each;
//   idle          N clients that open the WebSocket and do nothing; then a real client connects,
//                 authenticates and asks for "/sites"; then the idle links still open are counted
//                 after --idle-wait seconds;
//   slow-readers  N clients that authenticate, then send "/sites/ID/devices" queries without ever
//                 reading the answers, up to --bytes of answers each.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sdk/cloud/frames/ep_frame.h"
#include "sdk/cloud/session/auth_crypto.h"
#include "sdk/cloud/session/auth_handshake.h"
#include "sdk/cloud/transport/tls_trust.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;
using namespace vesk;

// Registered with the terminator as its one organisation, with kSecret as the secret, on the
// command line that startTerminator builds. Authenticating clients use it with ".probe" appended
// as their client id.
constexpr const char* kOrg = "5e1f0c3a-0000-4000-8000-00000000f00d";
constexpr const char* kSecret = "flood probe secret";
// Bounds each Client::send. When a write has not completed by then, the socket is closed and the
// send reports failure, so one blocked link cannot hold up a scenario thread for ever.
constexpr auto kStallWait = 5s;  // a write that takes longer counts as stalled

// Filled by main from the command line and passed read-only to every scenario. terminator and site
// are required; the rest keep these defaults.
struct Settings {
    std::string terminator;
    std::string site;
    std::vector<std::string> extra;  // options passed on to the terminator
    std::string scenario;            // empty: all
    std::size_t clients = 16;
    // 28 MiB per client. pingers splits it into 4096-byte pings, so 28 × 2^20 / 4096 = 7168 sends
    // per client. slowReaders divides it by the size of the first answer.
    std::size_t bytes = 28u << 20;  // per client
    double idleWait = 15.0;
    double linger = 0.0;  // seconds the terminator is kept once a scenario is over
};

// The terminator process this probe started.
struct Server {
    // Returned by startTerminator only once port has been read from the child's output, so a
    // Server in use never has port 0.
    pid_t pid = -1;
    std::uint16_t port = 0;
};

std::optional<Server> startTerminator(const Settings& settings) {
    int out[2];
    if (pipe(out) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        // Only stdout goes into the pipe, which is where the listening line is looked for. stderr
        // stays shared with the probe.
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<std::string> args = {settings.terminator, "--organisation",
                                         std::string(kOrg) + "=" + kSecret, "--site",
                                         settings.site};
        args.insert(args.end(), settings.extra.begin(), settings.extra.end());
        std::vector<char*> argv;
        // execv takes non-const char*. The strings in args stay alive until execv replaces the
        // process image.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. The parent then reads end-of-file without a port and
        // returns nullopt.
        _exit(127);
    }
    // The parent must drop its copy of the write end, otherwise fgets would never see end-of-file
    // once the child exits.
    close(out[1]);
    FILE* lines = fdopen(out[0], "r");
    char line[256];
    Server server{pid, 0};
    while (std::fgets(line, sizeof line, lines) != nullptr) {
        unsigned port = 0;
        if (std::sscanf(line, "listening on 127.0.0.1:%u", &port) == 1) server.port = port;
        // 17 is the length of "access point page". The port line must come before this line to be
        // picked up. A line longer than 255 characters is read in pieces, and each piece is
        // matched on its own.
        if (std::strncmp(line, "access point page", 17) == 0) break;
    }
    // The rest of its output is not read; the pipe stays open until it ends.
    if (server.port == 0) {
        // Reaped here so that a failed start leaves no zombie behind.
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return std::nullopt;
    }
    return server;
}

// Blocks until the terminator has exited, so the next scenario's terminator starts only after this
// one is gone.
void stopTerminator(const Server& server) {
    kill(server.pid, SIGTERM);
    waitpid(server.pid, nullptr, 0);
}

struct Memory {
    long rssKiB = 0;
    long peakKiB = 0;
};

// Scans /proc/PID/status token by token; on "VmRSS:" or "VmHWM:" it reads the number and its unit.
// For example, "VmRSS:   51200 kB" gives rssKiB 51200. If the process is gone, the file does not
// open and both fields stay 0.
Memory memoryOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    Memory memory;
    std::string key;
    long value = 0;
    std::string unit;
    while (status >> key) {
        if (key == "VmRSS:" && status >> value >> unit) memory.rssKiB = value;
        if (key == "VmHWM:" && status >> value >> unit) memory.peakKiB = value;
    }
    return memory;
}

// For example, 51200 KiB gives 50.0 MiB.
double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

// One WebSocket client over TLS, written to with a bound on every wait.
class Client {
public:
    // Connects over TCP, runs the TLS handshake and then the WebSocket upgrade on /ws with the
    // "vesk-ep-v0" subprotocol, each step only if the previous one succeeded. Errors go into ec
    // rather than exceptions, so a refused or failed link yields an object whose isOpen() is
    // false. Callers must check isOpen() before using it.
    explicit Client(std::uint16_t port) : tls_(asio::ssl::context::tls_client), ws_(io_, tls_) {
        beast::error_code ec;
        ws_.next_layer().set_verify_mode(asio::ssl::verify_none, ec);
        beast::get_lowest_layer(ws_).socket().connect({asio::ip::make_address("127.0.0.1"), port},
                                                      ec);
        if (!ec) ws_.next_layer().handshake(asio::ssl::stream_base::client, ec);
        if (!ec) {
            ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
                request.set(beast::http::field::sec_websocket_protocol, "vesk-ep-v0");
            }));
            ws_.handshake("127.0.0.1", "/ws", ec);
        }
        open_ = !ec;
        ws_.binary(true);
        // Messages up to 64 MiB are accepted on read. Binary frames and this limit are set whether
        // or not the handshake succeeded.
        ws_.read_message_max(64u << 20);
    }

    bool isOpen() const { return open_; }

    // False when the write failed or did not complete within kStallWait.
    bool send(std::string_view subject, std::uint8_t handle, std::string_view payload) {
        // The encoded frame must outlive the asynchronous write. It does, because the write either
        // completes inside run_for or is cancelled and finished before this function returns.
        const auto frame = cloud::encodeEpFrame(subject, handle, payload);
        std::optional<beast::error_code> result;
        ws_.async_write(asio::buffer(frame),
                        [&](beast::error_code ec, std::size_t) { result = ec; });
        // run_for leaves the io_context stopped once it runs out of work, so every later run needs
        // restart first.
        io_.restart();
        io_.run_for(kStallWait);
        if (!result) {  // stalled: give up on this link
            // Closing the socket aborts the pending write. Running the context for another second
            // lets its handler complete while frame and result still exist.
            beast::get_lowest_layer(ws_).socket().close();
            io_.restart();
            io_.run_for(1s);
            return false;
        }
        return !*result;
    }

    // Reads one message, waiting up to 10 s. It returns nullopt on timeout, on a read error or
    // when the bytes do not parse as an EP frame. Otherwise it returns the frame's payload text
    // and, if asked, its subject.
    std::optional<std::string> receive(std::string* subject = nullptr) {
        std::optional<beast::error_code> result;
        buffer_.clear();
        ws_.async_read(buffer_, [&](beast::error_code ec, std::size_t) { result = ec; });
        io_.restart();
        io_.run_for(10s);
        if (!result || *result) return std::nullopt;
        const auto data = buffer_.cdata();
        const cloud::Bytes bytes(static_cast<const std::uint8_t*>(data.data()),
                                 static_cast<const std::uint8_t*>(data.data()) + data.size());
        const auto frame = cloud::parseEpFrame(bytes);
        if (!frame) return std::nullopt;
        if (subject != nullptr) *subject = std::string(frame->subject);
        return std::string(frame->payloadText());
    }

    // Runs the client side of the ep-auth exchange. It sends a hello with counter 7 and a fresh
    // challenge, then parses the server's response. The answer is derived from the secret, both
    // challenges, the server's leaf certificate in hex, the negotiated cipher suite and the
    // server's time. It sends that answer and returns whether the verdict accepts it. The counter
    // in the hello and in the answer inputs must agree.
    bool authenticate() {
        namespace handshake = cloud::auth_handshake;
        const std::string clientId = std::string(kOrg) + ".probe";
        const std::string challenge =
            cloud::auth_crypto::randomAlphanumeric(handshake::kChallengeRandomLength) + "=";
        if (!send("ep-auth", 0, handshake::helloDocument(clientId, 7, challenge).dump()))
            return false;
        const auto helloResponse = receive();
        if (!helloResponse) return false;
        const auto response = handshake::parseHelloResponse(*helloResponse);
        if (!response) return false;
        SSL* ssl = ws_.next_layer().native_handle();
        const auto der = cloud::peerLeafCertificateDer(ssl);
        const std::string certificate = cloud::auth_crypto::hexOf(der);
        const std::string keyText = cloud::auth_crypto::keyTextForSecret(kSecret);
        handshake::AnswerInputs in;
        in.keyText = keyText;
        in.counter = 7;
        in.clientChallenge = challenge;
        in.serverChallenge = response->serverChallenge;
        in.clientId = clientId;
        in.version = response->version;
        in.suite = response->suite;
        in.certificateHex = certificate;
        in.cipherSuite = cloud::negotiatedCipherSuite(ssl);
        in.serverTimeNs = response->serverTimeNs;
        // If no answer can be computed, an empty one is still sent, and the server's verdict
        // decides the result.
        const std::string answer = handshake::clientAnswer(in).value_or("");
        if (!send("ep-auth", 0, handshake::authReplyDocument(answer, 0.0).dump())) return false;
        const auto verdict = receive();
        return verdict && handshake::verdictAccepts(*verdict);
    }

    // Whether the server has ended the link: what waits to be read is drained (without being
    // looked at) until the end of the stream or nothing more.
    bool endedByServer() {
        // Works on the raw TCP socket beneath TLS and WebSocket. It discards any pending bytes,
        // including TLS records, until poll reports nothing more, giving false, or recv reports
        // end-of-stream, giving true. A recv error other than would-block also counts as ended.
        // The discarded bytes leave the TLS stream unusable afterwards, so this is called only
        // just before the client is dropped.
        const int fd = beast::get_lowest_layer(ws_).socket().native_handle();
        char scratch[65536];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) return false;
            const ssize_t n = recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
            if (n == 0) return true;
            if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
        }
    }

    void drop() {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

private:
    // io_ and tls_ must stay declared before ws_, which is built from both and relies on them
    // being constructed first.
    asio::io_context io_;
    asio::ssl::context tls_;
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws_;
    beast::flat_buffer buffer_;
    bool open_ = false;
};

void report(const char* what, const Server& server) {
    const Memory m = memoryOf(server.pid);
    std::printf("  %-34s VmRSS %7.1f MiB   VmHWM %7.1f MiB\n", what, mib(m.rssKiB), mib(m.peakKiB));
}

// Runs `work(i)` for clients 0..n-1, each on a thread of its own, and waits for them.
template <class Work>
void onThreads(std::size_t n, Work work) {
    // Each thread captures work and the vector by reference. Joining them all before returning
    // keeps those references valid.
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < n; ++i) threads.emplace_back([&, i] { work(i); });
    for (auto& t : threads) t.join();
}

// Waits (at most 60 s) until the server has worked through what the clients sent: its memory stops
// changing for two seconds.
void settle(const Server& server) {
    // Samples resident memory every 2 s and returns once two consecutive samples differ by under
    // 1024 KiB. It gives up after sixty samples. The first comparison is against -1, so it passes
    // only for a process under 1023 KiB.
    long last = -1;
    for (int i = 0; i < 60; ++i) {
        const long now = memoryOf(server.pid).rssKiB;
        if (std::labs(now - last) < 1024) return;
        last = now;
        std::this_thread::sleep_for(2s);
    }
}

std::size_t endedByServer(const std::vector<std::unique_ptr<Client>>& clients) {
    std::size_t ended = 0;
    // Counts only clients that exist and opened. Clients whose connection failed cannot be ended
    // by the server and are skipped.
    for (const auto& c : clients) ended += c && c->isOpen() && c->endedByServer() ? 1 : 0;
    return ended;
}

// Each entry is dereferenced without a null check, so every slot must hold a client. The 3 s wait
// lets the server notice the closed sockets before its memory is read.
void leave(std::vector<std::unique_ptr<Client>>& clients, const Server& server) {
    for (auto& c : clients) c->drop();
    clients.clear();
    std::this_thread::sleep_for(3s);
    report("3 s after they left:", server);
}

// Order matters: settle first so that the count and the memory reflect everything sent, and count
// ended links before leave closes them.
void leaveAndReport(std::vector<std::unique_ptr<Client>>& clients, const Server& server) {
    settle(server);
    std::printf("  links the server had ended: %zu of %zu\n", endedByServer(clients),
                clients.size());
    report("while held:", server);
    leave(clients, server);
}

// Each thread opens its own client and sends 4096-byte "ping" frames on handle 1, never
// authenticating and never reading, until settings.bytes is reached or a send fails.
void pingers(const Settings& settings, const Server& server) {
    std::printf(
        "pingers: %zu unauthenticated clients send pings and never read (up to %zu MiB "
        "each)\n",
        settings.clients, settings.bytes >> 20);
    std::vector<std::unique_ptr<Client>> clients(settings.clients);
    std::atomic<std::size_t> cut{0};
    onThreads(settings.clients, [&](std::size_t i) {
        clients[i] = std::make_unique<Client>(server.port);
        if (!clients[i]->isOpen()) return;
        const std::string body(4096, 'p');
        for (std::size_t sent = 0; sent < settings.bytes; sent += body.size()) {
            if (!clients[i]->send("ping", 1, body)) {
                // Counts clients whose write failed or stalled past kStallWait. Clients that never
                // opened are counted neither here nor as senders.
                ++cut;
                return;
            }
        }
    });
    std::printf("  writes that failed or stalled: %zu of %zu clients\n", cut.load(),
                settings.clients);
    leaveAndReport(clients, server);
}

void idle(const Settings& settings, const Server& server) {
    std::printf("idle: %zu clients open the WebSocket and do nothing, then a real client\n",
                settings.clients);
    // Opened one after another on this thread, so every idle link exists before the real client
    // tries.
    std::vector<std::unique_ptr<Client>> clients;
    std::size_t opened = 0;
    for (std::size_t i = 0; i < settings.clients; ++i) {
        clients.push_back(std::make_unique<Client>(server.port));
        opened += clients.back()->isOpen() ? 1 : 0;
    }
    std::printf("  idle links opened: %zu\n", opened);
    {
        // Scoped so the real client's link is closed before the memory report and the idle wait.
        Client real(server.port);
        bool served = false;
        // Short-circuits: it authenticates only an open link and sends "/sites" only once
        // authenticated. Served needs an answer whose subject is "ep-rest".
        if (real.isOpen() && real.authenticate() && real.send("ep-rest", 5, "/sites")) {
            std::string subject;
            const auto answer = real.receive(&subject);
            served = answer && subject == "ep-rest";
        }
        std::printf("  the real client: %s\n", !real.isOpen() ? "refused"
                                               : served       ? "authenticated and served"
                                                              : "not served");
    }
    report("with the idle links:", server);
    std::this_thread::sleep_for(std::chrono::duration<double>(settings.idleWait));
    // The total printed is the number that opened, which matches what endedByServer can count.
    std::printf("  idle links the server had ended after %.0f s: %zu of %zu\n", settings.idleWait,
                endedByServer(clients), opened);
    leave(clients, server);
}

void slowReaders(const Settings& settings, const Server& server) {
    std::printf(
        "slow readers: %zu authenticated clients ask and never read (up to %zu MiB of "
        "answers each)\n",
        settings.clients, settings.bytes >> 20);
    std::vector<std::unique_ptr<Client>> clients(settings.clients);
    std::atomic<std::size_t> authenticated{0};
    std::atomic<std::size_t> cut{0};
    std::atomic<std::size_t> answerSize{0};
    onThreads(settings.clients, [&](std::size_t i) {
        clients[i] = std::make_unique<Client>(server.port);
        auto& c = *clients[i];
        // A client that fails to open or to authenticate returns early and counts as neither
        // authenticated nor cut.
        if (!c.isOpen() || !c.authenticate()) return;
        ++authenticated;
        // One answer read, to know its size; the rest are left unread.
        const std::string query = "/sites/5e1f0c3a-8d2b-4c6e-a7f9-0b1c2d3e4f50/devices";
        if (!c.send("ep-rest", 1, query)) return;
        const auto first = c.receive();
        if (!first) return;
        // Each thread overwrites this, so the figure printed is one thread's first answer.
        answerSize = first->size();
        // For example, a 2048-byte answer with 28 MiB gives 14336 further queries. The max with 1
        // keeps an empty payload from dividing by zero.
        const std::size_t count = settings.bytes / std::max<std::size_t>(first->size(), 1);
        for (std::size_t n = 0; n < count; ++n) {
            if (!c.send("ep-rest", 1, query)) {
                ++cut;
                return;
            }
        }
    });
    std::printf("  authenticated: %zu; answer size %zu bytes; writes that failed or stalled: %zu\n",
                authenticated.load(), answerSize.load(), cut.load());
    leaveAndReport(clients, server);
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the next argument as the option's value, or gives "" when none is left.
        const auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--terminator") {
            settings.terminator = next();
        } else if (arg == "--site") {
            settings.site = next();
        } else if (arg == "--clients") {
            settings.clients = std::stoul(next());
        } else if (arg == "--bytes") {
            settings.bytes = std::stoul(next());
        } else if (arg == "--idle-wait") {
            settings.idleWait = std::stod(next());
        } else if (arg == "--linger") {
            settings.linger = std::stod(next());
        } else if (arg == "--scenario") {
            settings.scenario = next();
        } else if (arg == "--") {
            // Everything after "--" goes to the terminator unchanged, after the probe's own
            // organisation and site options.
            settings.extra.assign(argv + i + 1, argv + argc);
            break;
        } else {
            std::cerr << "usage: vesk-flood-probe --terminator PROGRAM --site FILE [--clients N] "
                         "[--bytes B] [--idle-wait S] [--linger S] [--scenario "
                         "pingers|idle|slow-readers] "
                         "[-- TERMINATOR OPTIONS]\n";
            return 2;
        }
    }
    if (settings.terminator.empty() || settings.site.empty()) {
        std::cerr << "vesk-flood-probe: --terminator and --site are required\n";
        return 2;
    }
    // With SIGPIPE ignored, writing to a link the server has closed makes the send fail with an
    // error instead of ending the probe.
    signal(SIGPIPE, SIG_IGN);
    const std::pair<const char*, void (*)(const Settings&, const Server&)> scenarios[] = {
        {"pingers", pingers}, {"idle", idle}, {"slow-readers", slowReaders}};
    // Runs the scenarios in this order, or only the named one. Each gets a freshly started
    // terminator that is stopped before the next starts.
    for (const auto& [name, run] : scenarios) {
        if (!settings.scenario.empty() && settings.scenario != name) continue;
        const auto server = startTerminator(settings);
        if (!server) {
            std::cerr << "vesk-flood-probe: the terminator did not start\n";
            return 1;
        }
        std::printf("terminator pid %d\n", static_cast<int>(server->pid));
        report("at start:", *server);
        run(settings, *server);
        std::fflush(stdout);
        // Waits for the linger time before the terminator is stopped.
        std::this_thread::sleep_for(std::chrono::duration<double>(settings.linger));
        stopTerminator(*server);
    }
    return 0;
}
