// The app's configuration: environment and topics, background durations, engine tuning values.
#include <charconv>
#include <cstdio>

#include "platform/storage/key_value_store.h"
#include "sdk/central/core/central_manager.h"
#include "sdk/central/facade/environment_table.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::central {

// ---- Environment and topics ----

void VSKCentralManager::setEnviroment(const std::string& code) {
    // The host and topic come from the environment table, and getEnvTopic also applies the derived
    // topics through setTopicName. Code "A" also turns off UDP and compression; no other code
    // changes them here.
    auto& f = impl().fields();
    f.hostUri.set(getEnvHost(code));
    f.topic.set(getEnvTopic(code));
    if (code == "A") {
        f.shouldUseUDP = false;
        f.shouldCompressData = false;
    }
}

std::optional<std::string> VSKCentralManager::getEnvHost(const std::string& code) const {
    return environmentHost(code);
}

std::optional<std::string> VSKCentralManager::getEnvTopic(const std::string& code) {
    // Looking up a topic also applies it, so an unknown code stores an empty topic and leaves the
    // derived topics as they were.
    std::optional<std::string> topic = environmentTopic(code);
    setTopicName(topic);
    return topic;
}

void VSKCentralManager::setTopicName(const std::optional<std::string>& topic) {
    auto& f = impl().fields();
    f.topic.set(topic);
    // The derived topics are replaced only when the topic matches a known pattern; otherwise the
    // previous walk, static and log topics stay.
    if (const auto derived = derivedTopicsFor(topic)) {
        f.walkTopic.set(derived->walkTopic);
        f.staticTopic.set(derived->staticTopic);
        f.logTopic.set(derived->logTopic);
        f.appLogTopic.set(derived->appLogTopic);
    }
}

void VSKCentralManager::setHostURL(const std::string& url) { impl().fields().hostUri.set(url); }

// ---- Background send and rest ----

void VSKCentralManager::setSentTimeInBackgroundInMinsRestTimeInBackgroundInMins(
    double sendMinutes, double restMinutes) {
    auto& m = impl();
    m.fields().defaultBackgroundSendDurationInMins = sendMinutes;
    m.fields().defaultBackgroundRestDurationInMins = restMinutes;
    char text[64];
    // The rest duration is saved as printf text under "vesk_rest" in the standard store, so 5
    // minutes becomes "5.000000". The send duration is kept only in memory.
    std::snprintf(text, sizeof text, "%f", restMinutes);
    const auto defaults = platform::KeyValueStore::standard();
    defaults->set("vesk_rest", text);
    (void)defaults->synchronize();
    // The log line shows each duration in minutes and seconds, so 2.5 minutes appears as 150
    // seconds.
    char line[160];
    std::snprintf(line, sizeof line, "Send time: %f mins, %f secs; Rest time: %f mins, %f secs",
                  sendMinutes, sendMinutes * 60.0, restMinutes, restMinutes * 60.0);
    services::VeskLogEvent::logDebugMessage(line, m.logCaller());
}

void VSKCentralManager::sendWithoutRest() {
    // This sets a send duration of 2880 minutes with no rest, which also writes "0.000000" to the
    // store.
    setSentTimeInBackgroundInMinsRestTimeInBackgroundInMins(2880.0, 0.0);
}

// ---- Engine tuning values ----

void VSKCentralManager::setCompassOffset(std::int32_t offset) {
    impl().fields().compassOffsetValue = offset;
}
void VSKCentralManager::setUseOffset(bool use) { impl().fields().useOffsetValue = use; }
void VSKCentralManager::setdDead(bool on) { impl().fields().ddeadValue = on; }

void VSKCentralManager::setPFWayFindingParam1Param2(std::int32_t way1, std::int32_t way2) {
    impl().fields().way1 = way1;
    impl().fields().way2 = way2;
}

void VSKCentralManager::setSpeed(float speed) { impl().fields().speedHardCode = speed; }

void VSKCentralManager::setSdsParam1Param2Param3Param4Param4(std::int32_t speedSD,
                                                             std::int32_t speedSDEst,
                                                             std::int32_t angle1SD,
                                                             std::int32_t angle2SD,
                                                             std::int32_t leSD) {
    auto& f = impl().fields();
    // Stored in argument order; getParticleFilterInfo reports them in the same order in its Sds
    // array.
    f.speedSD = speedSD;
    f.speedSDEst = speedSDEst;
    f.angle1SD = angle1SD;
    f.angle2SD = angle2SD;
    f.leSD = leSD;
}

nlohmann::json VSKCentralManager::getParticleFilterInfo() const {
    const auto& f = impl().fields();
    // The speed is a single-precision value: written with the shortest text that reads back as that
    // float (1.1, not 1.100000023841858).
    const float speed = f.speedHardCode.load();
    char text[32];
    // Writing the float as its shortest text and parsing that text as a double gives the double
    // closest to the decimal, so 1.1f reports as 1.1 rather than its exact widened value.
    const auto end = std::to_chars(text, text + sizeof text, speed).ptr;
    double speedValue = 0.0;
    std::from_chars(text, end, speedValue);
    return nlohmann::json{
        {"Way1", f.way1.load()},
        {"Way2", f.way2.load()},
        {"Speed", speedValue},
        {"Sds", nlohmann::json::array({f.speedSD.load(), f.speedSDEst.load(), f.angle1SD.load(),
                                       f.angle2SD.load(), f.leSD.load()})},
    };
}

}  // namespace vesk::central
