// RequestBuilder: the location request document and the header of every message to the cloud.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/central/request/request_one_shots.h"
#include "sdk/central/request/written_members.h"
#include "sdk/sensing/sensor_manager.h"

namespace vesk::central {

class AppNotices;
class CentralManager;

// Builds the "mobile-client JSON" that each request tick sends: the header (shared with every
// other message to the cloud), the tick block, the beams and motion samples, the one-shot values
// and the on-device engine's block. The documents are JSON objects; a key whose value is absent is
// left out, never written as null.
class RequestBuilder {
public:
    explicit RequestBuilder(CentralManager& manager) : m_(manager) {}

    // ---- Shared by every message to the cloud ----

    // "Topic" (when given), identity, counters and tuning flags, "Debug" (while debug info is on),
    // "Stats" and "Device".
    nlohmann::json basicInformationToSendToCloudWithTopic(const std::optional<std::string>& topic);
    // {"Device": the device block}; refreshes the client name first.
    nlohmann::json getDeviceInformation();
    // The statistics block: sizes of the last request sent, the compression switch, and the
    // requests the offline cache dropped ("CacheDropped", only once there are any).
    nlohmann::json packetStats();

    // ---- The request tick's parts, in the order the tick adds them ----

    // The mean pressure of the altimeter samples since the last call, -1 without any; the samples
    // are taken. Tells the app the mean.
    double getPressure();
    // "V", "isAppStarted" and, while the app is not active, "Background". In the foreground a
    // positive background send counter goes back to 0.
    void addTickBlock(nlohmann::json& document);
    // "Marker" (the data-collection marker dictionary of this tick, when there is one),
    // "AppVersion", and "Vbeacon" once per reported virtual beacon (taken in `oneShots`).
    void addMarkerAndAppFacts(nlohmann::json& document, const std::optional<nlohmann::json>& marker,
                              RequestOneShots& oneShots);
    // The attitude samples since the last call; the buffer is then empty.
    std::deque<sensing::AttitudeSample> getQuaternionDataAndClear();
    // Beams, motion samples, pressure and motion flags, the current map's origin, and the one-shot
    // values (taken in `oneShots`, reset only when the request goes out). With `written`, the beams
    // heard and the sample series ("Quaternion", "LinearAcc", "Gyroscope", "Compass") are written
    // there as text straight from the fields instead of being put in the document, which then has
    // "Beacon" only when no beams were heard; appendDRPayload puts the texts in their places.
    void addCriticalInformationToLocationRequest(nlohmann::json& document,
                                                 RequestOneShots& oneShots,
                                                 WrittenMembers* written = nullptr);
    // The app's message entries (alert), replacing keys of the same name (taken in `oneShots`).
    void addAppMessageEntries(nlohmann::json& document, RequestOneShots& oneShots);
    // Runs the engine exchange on the document and adds the engine's keys, "DRInternals" by the
    // RF-recording and data-collection rules, and "DateSent". Returns the document's JSON text as
    // the engine received it (before these keys); `documentText`, when given, receives the text of
    // the whole document afterwards (as `serialise` would write it). `written` holds the members
    // addCriticalInformationToLocationRequest wrote as text; each is written in its place unless
    // the document has a member of the same key.
    // With `later`, the engine exchange's app callbacks are gathered there (see AppNotices).
    std::string appendDRPayload(nlohmann::json& document,
                                const std::optional<nlohmann::json>& marker,
                                std::string* documentText = nullptr,
                                const WrittenMembers* written = nullptr,
                                AppNotices* later = nullptr);

    // The document's compact JSON text; text that is not UTF-8 is repaired, never thrown on.
    static std::string serialise(const nlohmann::json& document);

    // The app's name and version, read from the platform once and kept.
    std::string appName();
    std::string appVersion();

private:
    CentralManager& m_;
    std::atomic<std::size_t> textSizeHint_{0};  // the size of the last request's text
};

}  // namespace vesk::central
