// Cost of one authentication answer, and of connecting plus the full authentication against the
// terminator on loopback (median of the session's own total connection time).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "bench/sdk/cloud/session/connected_waiter.h"
#include "platform/storage/key_value_store.h"
#include "platform/storage/paths.h"
#include "sdk/cloud/session/auth_crypto.h"
#include "sdk/cloud/session/auth_handshake.h"
#include "sdk/cloud/session/vesk_web_socket_manager.h"
#include "sdk/cloud/transport/cloud_environments.h"
#include "tools/terminator/authenticator.h"
#include "tools/terminator/terminator.h"

namespace {

using namespace vesk;

// Times clientAnswer alone on fixed inputs; the key is derived once outside the loop, so its cost
// is not measured.
void BM_ComputeAnswer(benchmark::State& state) {
    const std::string key = cloud::auth_crypto::keyTextForSecret("bench organisation secret");
    // certificateHex carries two hex characters per byte, which is why 1000 characters stand for
    // about 500 bytes.
    const std::string certificate(2 * 500, 'a');  // a DER certificate of about 500 bytes
    cloud::auth_handshake::AnswerInputs in;
    in.keyText = key;
    in.counter = 1544600000;
    in.clientChallenge = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789A=";
    in.serverChallenge = "zyxwvutsrqponmlkjihgfedcbaZYXWVUTSRQPONMLKJIHGFEDCBA9876543210z=";
    in.clientId = "org1.0e1f0000aaaabbbbcccc123456789abc";
    in.version = 2;
    in.suite = 1;
    in.certificateHex = certificate;
    in.cipherSuite = 49199;
    in.serverTimeNs = 1544600000000000000;
    for (auto _ : state) {
        // DoNotOptimize keeps the answer alive so the call is not dropped.
        benchmark::DoNotOptimize(cloud::auth_handshake::clientAnswer(in));
    }
}
BENCHMARK(BM_ComputeAnswer)->Unit(benchmark::kMicrosecond);

void BM_ConnectAndAuthenticate(benchmark::State& state) {
    // The process ID in the directory name keeps concurrent runs from sharing files.
    const auto root = std::filesystem::temp_directory_path() /
                      ("vesk-session-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "resources");
    // The resources directory and the standard key-value store are set globally before any session
    // is made; both are reset after the loop.
    platform::Paths::setResourcesDirectory(root / "resources");
    auto defaults = platform::KeyValueStore::open(root / "defaults.plist");
    platform::KeyValueStore::setStandard(defaults);
    terminator::Terminator server;
    std::string error;
    if (!server.start(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    {
        // The inner scope closes the ofstream, so the CA file is fully written before the
        // environment that names it is set.
        const auto& der = server.certificates().caDer;
        std::ofstream out(root / "resources" / "client-loopback-CA-cert.der", std::ios::binary);
        out.write(reinterpret_cast<const char*>(der.data()),
                  static_cast<std::streamsize>(der.size()));
    }
    cloud::VeskCloudEnvironments::set({"loopback", server.url(), "client-loopback-CA-cert"});
    // The authenticator reads each connection's negotiated cipher suite, and it holds the same
    // organisation and secret the sessions below connect with.
    auto auth = terminator::TerminatorAuthenticator::install(
        server.dispatch(), server.certificates().serverCertificatePem,
        [](terminator::Connection& c) { return c.negotiatedCipherSuite(); });
    auth->setOrganisation("org1", "bench organisation secret");

    for (auto _ : state) {
        // A new waiter and session in each iteration, so each one measures a full connect and
        // authentication from scratch.
        auto waiter = std::make_shared<bench::ConnectedWaiter>();
        auto session = cloud::VeskWebSocketManager::initWithUrlWithVenueIDWithVenuePassword(
            server.url(), "org1", "bench organisation secret");
        session->setConnectionDelegate(waiter);
        session->connectToWebSocket();
        if (!waiter->wait()) {
            state.SkipWithError("the session did not authenticate");
            break;
        }
        // Dividing by 1000 gives the seconds SetIterationTime expects, so each iteration's time is
        // the session's own figure, not wall time around wait().
        state.SetIterationTime(session->totalConnectionTime() / 1000.0);
        // The session is told to disconnect, and the loop moves on without waiting for the link to
        // report down.
        session->disconnectFromWebSocket();
    }
    cloud::VeskCloudEnvironments::reset();
    platform::KeyValueStore::setStandard(nullptr);
    // The error_code overload makes a failed cleanup silent instead of throwing.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}
// The time of each iteration is the session's own "total connection time" (EP ping to verdict).
BENCHMARK(BM_ConnectAndAuthenticate)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
