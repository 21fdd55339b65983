/*
 * Times one round trip of a request for ten names among a thousand published metrics, over a local
 * socket in a fresh temporary directory. The registry, socket, request text and client are all set
 * up before the timed loop. Each iteration sends the same request and blocks for one answer line.
 * Teardown closes the socket before removing the directory.
 */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/utils/socket_client.h"
#include "utils/statsock/local_socket.h"

namespace {

using vesk::utils::statsock::LocalSocket;
using vesk::utils::statsock::Registry;

// One request for 10 names among 1,000 registered, answered over the local socket.
void BM_SocketRequestTenOfThousand(benchmark::State& state) {
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array, not
    // a string literal.
    char pattern[] = "/tmp/statsock-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string dir = pattern;
    Registry registry;
    for (int i = 0; i < 1000; ++i) {
        registry.Publish("metric." + std::to_string(i), [i] { return nlohmann::json(i); });
    }
    auto socket = LocalSocket::open(vesk::utils::statsock::socketPath(dir, ::getpid()), registry,
                                    [](const std::string&) {});
    if (!socket) {
        state.SkipWithError("socket did not open");
        return;
    }
    std::string request = "[";
    // The names are metric.0, metric.97, … metric.873; the largest, 9 × 97 = 873, is still below
    // 1000, so every name requested is registered.
    for (int i = 0; i < 10; ++i)
        request += (i ? ",\"metric." : "\"metric.") + std::to_string(i * 97) + "\"";
    request += "]";
    vesk::utils::testing::SocketClient client(socket->path());
    for (auto _ : state) {
        client.send(request);
        auto line = client.readLine();
        if (!line) {
            state.SkipWithError("no answer");
            break;
        }
        benchmark::DoNotOptimize(line);
    }
    socket.reset();
    ::rmdir(dir.c_str());
}

BENCHMARK(BM_SocketRequestTenOfThousand)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
