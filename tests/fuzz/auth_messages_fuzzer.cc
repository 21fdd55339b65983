// The server's two messages of the mutual authentication, as the client reads them: the hello
// response (challenge, answer, time, suite, version) and the verdict; and the Base64 reader of the
// challenges.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "sdk/cloud/session/auth_handshake.h"
#include "sdk/cloud/session/ocra.h"
#include "tests/fuzz/fuzz_support.h"

using namespace vesk::cloud;

namespace {

// True when `value` is the JSON integer `expected`, whatever its JSON number kind.
bool sameInteger(const nlohmann::json& value, std::int64_t expected) {
    if (value.is_number_unsigned()) {
        return expected >= 0 && value.get<std::uint64_t>() == static_cast<std::uint64_t>(expected);
    }
    return value.get<std::int64_t>() == expected;
}

// A number the client keeps must be the number the server sent: one out of the field's range is
// refused, never narrowed or wrapped.
void checkKeptExactly(const nlohmann::json& document, const char* key, std::int64_t kept) {
    const auto it = document.find(key);
    if (it == document.end() || !it->is_number_integer()) return;
    VESK_FUZZ_CHECK(sameInteger(*it, kept), key);
}

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 is read strictly but for the surplus low bits of its last character: whatever decodes
// writes back as the same text, the last character before the padding aside.
void checkBase64(std::string_view text) {
    const auto bytes = OCRA::dataFromBase64String(text);
    if (!bytes) return;
    const std::string again = OCRA::base64StringFromData(*bytes);
    VESK_FUZZ_CHECK(again.size() == text.size(), "Base64 accepted text that is not Base64");
    const std::size_t last = text.find_last_not_of('=');
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == last) {
            VESK_FUZZ_CHECK(kBase64Alphabet.find(text[i]) != std::string_view::npos,
                            "Base64 accepted a character outside its alphabet");
        } else {
            VESK_FUZZ_CHECK(again[i] == text[i], "Base64 accepted text that is not Base64");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);

    (void)auth_handshake::verdictAccepts(body);
    checkBase64(body);

    const auto response = auth_handshake::parseHelloResponse(body);
    if (!response) return 0;
    const auto document = nlohmann::json::parse(body, nullptr, false);
    checkKeptExactly(document, "suite", response->suite);
    checkKeptExactly(document, "version", response->version);
    checkKeptExactly(document, "datetime_ns", response->serverTimeNs);
    checkBase64(response->serverChallenge);

    // Both answers are computed from what was read, as the session does next.
    auth_handshake::AnswerInputs inputs;
    inputs.keyText = "6d7953656372657450617373776f7264";
    inputs.counter = 7;
    inputs.clientChallenge =
        "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5eg==";
    inputs.serverChallenge = response->serverChallenge;
    inputs.clientId = "00000000-0000-0000-0000-000000000001";
    inputs.version = response->version;
    inputs.suite = response->suite;
    inputs.certificateHex = "3082";
    inputs.cipherSuite = 49199;
    inputs.serverTimeNs = response->serverTimeNs;
    const auto server = auth_handshake::serverAnswer(inputs);
    const auto client = auth_handshake::clientAnswer(inputs);
    VESK_FUZZ_CHECK(server.has_value() == client.has_value(),
                    "one answer computed without the other");
    return 0;
}
