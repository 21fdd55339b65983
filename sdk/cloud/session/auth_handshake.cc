/*
 * Builds and reads the four authentication messages as JSON and computes both answers with OCRA
 * over the same inputs. The two answers differ only in the order of the two challenges and in the
 * entity name that enters the session-information digest. Incoming bodies are read with the
 * platform reader and checked member by member, so malformed input yields nothing or false.
 */
#include "sdk/cloud/session/auth_handshake.h"

#include <limits>

#include "platform/text/outside_json.h"
#include "sdk/cloud/session/auth_session_information.h"
#include "sdk/cloud/session/ocra.h"

namespace vesk::cloud::auth_handshake {
namespace {

std::optional<std::string> answer(const AnswerInputs& in, std::string_view question1,
                                  std::string_view question2, std::string_view entity) {
    // Model and firmware are not set here, so they keep the values Fields starts with; the entity
    // is what sets the two answers apart.
    session_information::Fields fields;
    fields.version = in.version;
    fields.id = in.clientId;
    fields.suite = in.suite;
    fields.certificateHex = in.certificateHex;
    fields.cipherSuite = in.cipherSuite;
    fields.entity = entity;
    // The counter enters as decimal text and the session-information digest as a further input,
    // next to the two questions and the server time.
    return OCRA::generateOCRAForSuite(kSuiteName, in.keyText, std::to_string(in.counter), question1,
                                      question2, "", session_information::digest(fields),
                                      in.serverTimeNs);
}

// An integer member that must fit `T`: 0 when absent or not an integer, nothing when out of range.
template <typename T>
std::optional<T> rangedInteger(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    // A missing member is not an error here; callers that need it check it themselves, as
    // parseHelloResponse does for "datetime_ns".
    if (it == object.end() || !it->is_number_integer()) return T{0};
    // Non-negative integers are read as unsigned, so they are compared as uint64 and values above
    // the signed range are rejected rather than wrapped; "suite": 2147483648 gives nothing.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
        return static_cast<T>(value);
    }
    const auto value = it->get<std::int64_t>();
    if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
        return std::nullopt;
    }
    return static_cast<T>(value);
}

}  // namespace

nlohmann::json helloDocument(std::string_view clientId, std::int64_t counter,
                             std::string_view clientChallenge) {
    return {{"version", kVersion},
            {"suite", kSuite},
            {"model", session_information::kModel},
            {"firmware", session_information::kFirmware},
            {"id", clientId},
            {"counter", counter},
            {"QC", clientChallenge}};
}

std::optional<HelloResponse> parseHelloResponse(std::string_view body) {
    const auto document = platform::readOutsideJson(body);
    if (!document.is_object()) return std::nullopt;
    const auto qs = document.find("QS");
    const auto rs = document.find("RS");
    const auto time = document.find("datetime_ns");
    // Checked here because rangedInteger would report a missing "datetime_ns" as 0.
    if (qs == document.end() || !qs->is_string() || rs == document.end() || !rs->is_string() ||
        time == document.end() || !time->is_number_integer()) {
        return std::nullopt;
    }
    const auto serverTime = rangedInteger<std::int64_t>(document, "datetime_ns");
    const auto suite = rangedInteger<std::int32_t>(document, "suite");
    const auto version = rangedInteger<std::int32_t>(document, "version");
    if (!serverTime || !suite || !version) return std::nullopt;
    HelloResponse out;
    out.serverChallenge = qs->get<std::string>();
    out.serverAnswer = rs->get<std::string>();
    out.serverTimeNs = *serverTime;
    out.suite = *suite;
    out.version = *version;
    return out;
}

std::int64_t nanosFromSeconds(double seconds) {
    const double nanos = seconds * 1000.0 * 1000000.0;
    // The negated test also catches NaN, which fails both comparisons; NaN or an out-of-range
    // value gives 0, while 1.5 seconds gives 1500000000.
    if (!(nanos > -9.2e18 && nanos < 9.2e18)) return 0;
    return static_cast<std::int64_t>(nanos);
}

nlohmann::json authReplyDocument(std::string_view clientAnswer, double nextTimeSeconds) {
    return {{"version", kVersion},
            {"nextdatetime_ns", nanosFromSeconds(nextTimeSeconds)},
            {"authed", true},
            {"RC", clientAnswer}};
}

bool verdictAccepts(std::string_view body) {
    const auto document = platform::readOutsideJson(body);
    if (!document.is_object()) return false;
    const auto authed = document.find("authed");
    // Only a JSON boolean true accepts; "true" as text or the number 1 is rejected.
    return authed != document.end() && authed->is_boolean() && authed->get<bool>();
}

std::string serialisePretty(const nlohmann::json& document) {
    // dump throws on a string that is not valid UTF-8; that case becomes empty text.
    try {
        return document.dump(2);
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

std::optional<std::string> serverAnswer(const AnswerInputs& in) {
    return answer(in, in.clientChallenge, in.serverChallenge, session_information::kServerEntity);
}

std::optional<std::string> clientAnswer(const AnswerInputs& in) {
    return answer(in, in.serverChallenge, in.clientChallenge, session_information::kClientEntity);
}

}  // namespace vesk::cloud::auth_handshake
