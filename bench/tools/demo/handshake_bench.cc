// Opening the cloud link: connect plus the full authentication (TLS, the WebSocket upgrade, the EP
// ping and both answers) beside a bare TLS handshake to the same terminator on loopback. Both are
// wall time from the first connect to the last step; the goal is a ratio under 3. Both start from
// quiet threads with their TLS context made: the SDK's first connection (which makes the context
// for the CA, once per process) and each session's close are not counted.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "bench/sdk/cloud/session/connected_waiter.h"
#include "platform/storage/key_value_store.h"
#include "platform/storage/paths.h"
#include "sdk/cloud/session/vesk_web_socket_manager.h"
#include "sdk/cloud/transport/cloud_environments.h"
#include "tools/terminator/authenticator.h"
#include "tools/terminator/terminator.h"

namespace {

using namespace vesk;
namespace asio = boost::asio;

constexpr const char* kSecret = "bench organisation secret";

// A terminator with the authentication installed and its CA trusted by the SDK, for one benchmark.
class Loopback {
public:
    Loopback() {
        root_ = std::filesystem::temp_directory_path() /
                ("vesk-handshake-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root_ / "resources");
        platform::Paths::setResourcesDirectory(root_ / "resources");
        platform::KeyValueStore::setStandard(platform::KeyValueStore::open(root_ / "d.plist"));
        ok_ = server_.start(&error_);
        if (!ok_) return;
        const auto& der = server_.certificates().caDer;
        std::ofstream out(root_ / "resources" / "bench-CA.der", std::ios::binary);
        out.write(reinterpret_cast<const char*>(der.data()),
                  static_cast<std::streamsize>(der.size()));
        out.close();
        cloud::VeskCloudEnvironments::set({"bench", server_.url(), "bench-CA"});
        auth_ = terminator::TerminatorAuthenticator::install(
            server_.dispatch(), server_.certificates().serverCertificatePem,
            [](terminator::Connection& c) { return c.negotiatedCipherSuite(); });
        auth_->setOrganisation("org1", kSecret);
    }
    ~Loopback() {
        server_.stop();
        cloud::VeskCloudEnvironments::reset();
        platform::KeyValueStore::setStandard(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    terminator::Terminator& server() { return server_; }
    bool waitUntilNoConnectionOpen() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (server_.openConnections() != 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return true;
    }

private:
    std::filesystem::path root_;
    terminator::Terminator server_;
    std::shared_ptr<terminator::TerminatorAuthenticator> auth_;
    bool ok_ = false;
    std::string error_;
};

// One session from the first connect to the verdict, then its close: the wall time to the verdict
// in `seconds`; an error text when it did not authenticate or did not close.
std::optional<std::string> connectOnce(Loopback& loopback, double* seconds) {
    auto waiter = std::make_shared<bench::ConnectedWaiter>();
    const auto started = std::chrono::steady_clock::now();
    auto session = cloud::VeskWebSocketManager::initWithUrlWithVenueIDWithVenuePassword(
        loopback.server().url(), "org1", kSecret);
    session->setConnectionDelegate(waiter);
    session->connectToWebSocket();
    if (!waiter->wait()) return "the session did not authenticate";
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The next connection starts on quiet threads: the close of this one (its close handshake on
    // both sides) is not counted in the next.
    session->disconnectFromWebSocket();
    if (!waiter->waitEnded() || !loopback.waitUntilNoConnectionOpen()) {
        return "the session did not close";
    }
    return std::nullopt;
}

void BM_ConnectAndAuthenticateWall(benchmark::State& state) {
    Loopback loopback;
    if (!loopback.ok()) {
        state.SkipWithError(loopback.error().c_str());
        return;
    }
    // The SDK makes one TLS context per CA and process (loading the system's trust store), as the
    // bare handshake below makes its context before its loop: one connection first, not counted.
    double seconds = 0;
    if (const auto error = connectOnce(loopback, &seconds)) {
        state.SkipWithError(error->c_str());
        return;
    }
    for (auto _ : state) {
        if (const auto error = connectOnce(loopback, &seconds)) {
            state.SkipWithError(error->c_str());
            break;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_ConnectAndAuthenticateWall)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_BareTlsHandshake(benchmark::State& state) {
    Loopback loopback;
    if (!loopback.ok()) {
        state.SkipWithError(loopback.error().c_str());
        return;
    }
    asio::io_context io;
    asio::ssl::context context(asio::ssl::context::tls_client);
    context.add_certificate_authority(asio::buffer(loopback.server().certificates().caPem));
    context.set_verify_mode(asio::ssl::verify_peer);
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"),
                                           loopback.server().port());
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        asio::ssl::stream<asio::ip::tcp::socket> stream(io, context);
        boost::system::error_code error;
        stream.next_layer().connect(endpoint, error);
        if (!error) stream.handshake(asio::ssl::stream_base::client, error);
        if (error) {
            state.SkipWithError(error.message().c_str());
            break;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        stream.next_layer().close(error);
    }
}
BENCHMARK(BM_BareTlsHandshake)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
