// The cloud's two answers of the UDP handshake: the "udp-setup" answer (its reader, then the
// channel it sets up) and the "udp-test" answer that switches location requests to UDP.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/runtime/virtual_runtime.h"
#include "platform/storage/key_value_store.h"
#include "sdk/cloud/udp/udp_handshake.h"
#include "sdk/services/logging/sdk_logger.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/sdk/cloud/udp/fake_udp_socket.h"

using namespace vesk::cloud;

namespace {

struct Setting {
    Setting() {
        // SDK log entries stay in memory: the store's writes wait for a runtime that never runs.
        vesk::platform::KeyValueStore::setStandard(vesk::platform::KeyValueStore::open(
            std::filesystem::temp_directory_path() / "vesk_udp_answers_fuzzer_defaults.plist",
            &storeRuntime, 3600.0));
        // A short log, so that it is soon full and each input frees as much as it takes.
        vesk::services::VeskSDKLogger::setMaxStoredEntries(64);
    }
    vesk::platform::VirtualRuntime storeRuntime;
    vesk::platform::VirtualRuntime runtime;
    testing_support::FakeUdpSockets sockets;
    VeskUdpHandshake handshake{runtime, sockets.factory()};
};

}  // namespace

// The first byte chooses the order of the two answers; the rest is the body of both.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Setting* setting = nullptr;  // made on the worker's thread and kept
    if (size == 0) return 0;
    const bool testFirst = (data[0] & 1) != 0;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    vesk::fuzz::runOnThreadStack([&] {
        if (!setting) setting = new Setting;
        const auto answer = readUdpSetupAnswer(body);
        if (answer) {
            VESK_FUZZ_CHECK(!answer->host.empty() && answer->port != 0,
                            "a setup answer read without a host and port");
            (void)answer->udpConfig.dump();
        }
        auto& handshake = setting->handshake;
        handshake.reset();
        if (testFirst) {
            handshake.didReceiveUDPTest(body);
            VESK_FUZZ_CHECK(!handshake.isUsingUDP(), "UDP switched on with no channel set up");
        }
        const auto channel = handshake.didReceiveUDPSetup(body);
        VESK_FUZZ_CHECK(channel.ok() == answer.ok(), "a channel made from an answer not read");
        handshake.didReceiveUDPTest(body);
        VESK_FUZZ_CHECK(handshake.isUsingUDP() == channel.ok(), "UDP on without a channel");
        handshake.reset();
        setting->runtime.advance(1.0);
        setting->sockets.made.clear();
    });
    return 0;
}
