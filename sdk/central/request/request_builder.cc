/*
 * Builds a location request as a JSON document, then sends it and folds in the answer. The
 * document is assembled in steps: the header, the tick block, the marker and app facts, the sensor
 * and beacon data, and the app's message entries. appendDRPayload then writes the text, hands it
 * to the engine exchange and moves the answer's members into the document. The beams and sample
 * series can travel as ready-written text (WrittenMembers), and MemberTexts keeps the text member
 * by member so the merged document is written again only where the answer changed it. One-shot
 * values that go into a request are recorded in RequestOneShots.
 */
#include "sdk/central/request/request_builder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/central/core/central_manager.h"
#include "sdk/central/engine/engine_exchange.h"
#include "sdk/central/request/json_text.h"
#include "sdk/central/request/sample_text.h"
#include "sdk/central/request/sensor_selection.h"
#include "sdk/sensing/beacon_manager.h"
#include "sdk/sensing/sensor_manager.h"
#include "sdk/services/alerts/printed_form.h"
#include "sdk/services/helpers/device_helper.h"
#include "sdk/services/helpers/info_collector.h"
#include "sdk/services/helpers/sdk_helper.h"
#include "sdk/services/identity/device_info_storage.h"
#include "sdk/services/logging/console_logger.h"

namespace vesk::central {

using json = nlohmann::json;
using Op = VSKCentralManagerDelegateOp;
using D = VSKCentralManagerDelegate;

namespace {

// An empty value leaves the key out of the document entirely, rather than setting it to an empty
// string.
void setIfNotEmpty(json& document, const char* key, const std::string& value) {
    if (!value.empty()) document[key] = value;
}

// "%f" of a size in KiB, with the unit the readers expect.
std::string kbpsText(double kib) {
    char text[64];
    // "%f" gives six decimals, so 12.5 becomes "12.500000kbps".
    std::snprintf(text, sizeof text, "%fkbps", kib);
    return text;
}

// A map origin in metres as requests carry it: rounded to two places, read back as a single
// precision number, written with the shortest text that reads back as that number.
double originInMetres(double pixels, double ppm) {
    // Example: 1234 pixels at 10 ppm gives 123.4, printed as "123.40", read as the float nearest
    // 123.4, and printed shortest as "123.4". That text is parsed as a double, so the result is
    // the double nearest 123.4, not the widened float.
    const double rounded = sensing::VeskSensorManager::roundNumber(pixels / ppm, 2);
    char text[64];
    std::snprintf(text, sizeof text, "%0.2f", rounded);
    const float single = std::strtof(text, nullptr);
    char shortest[32];
    const auto end = std::to_chars(shortest, shortest + sizeof shortest, single).ptr;
    double value = 0.0;
    std::from_chars(shortest, end, value);
    return value;
}

constexpr const char* kBeaconKey = "Beacon";

// Looks up a member without inserting one, unlike operator[]; a non-object or a missing key gives
// nullptr.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The const lookup is reused; casting the result back is sound because `object` itself is not
// const.
json* member(json& object, const char* key) {
    return const_cast<json*>(member(std::as_const(object), key));
}

// The text of an object kept member by member, so that the same object with a few members added or
// replaced is written again from the parts that did not change. Members written elsewhere, which
// the object lacks, are put in their places among the object's own.
class MemberTexts {
public:
    // Writes `object` (which must be an object) with `written` (in key order, keys the object
    // lacks) in their places, and notes where each member's text lies. `sizeHint` is the text's
    // expected size.
    std::string write(const json& object, const std::vector<WrittenMembers::Member>& written,
                      std::size_t sizeHint) {
        const auto& members = object.get_ref<const json::object_t&>();
        parts_.reserve(members.size());
        std::string text;
        text.reserve(sizeHint);
        {
            JsonTextWriter out(text);
            out.raw('{');
            auto next = written.begin();
            // Emits the written members whose keys sort before `key`, or all that remain when
            // `key` is null. This relies on `written` being in key order and on the object's
            // members iterating in key order. The size test puts a comma before everything but the
            // first member, since the text holds only '{' until then.
            const auto writeUpTo = [&](const std::string_view* key) {
                for (; next != written.end() && (!key || next->key < *key); ++next) {
                    if (out.size() > 1) out.raw(',');
                    // The recorded span starts after the comma, so a kept part carries no comma
                    // and keep adds its own.
                    written_.push_back({next->key, out.size(), out.size() + next->text.size()});
                    out.raw(next->text);
                }
            };
            for (const auto& [key, value] : members) {
                const std::string_view name = key;
                writeUpTo(&name);
                if (out.size() > 1) out.raw(',');
                // Each part spans `"key":value`, without the comma before it.
                const std::size_t begin = out.size();
                out.key(key);
                out.value(value);
                parts_.push_back({key, begin, out.size()});
            }
            writeUpTo(nullptr);
            out.raw('}');
        }
        // The writer's scope has closed, so its destructor has already cut the spare room off
        // `text`.
        return text;
    }

    // The text of `object` now, given the text `write` made of it earlier and the keys set since.
    // Members are only added or replaced, never removed; a member written elsewhere stays unless
    // the object now has its key.
    std::string rewrite(const json& object, const std::string& earlier,
                        const std::vector<std::string>& changed) const {
        // The object's keys must include every key seen by write, in the same order; parts_ and
        // written_ are both walked forward once.
        const auto& members = object.get_ref<const json::object_t&>();
        std::string text;
        text.reserve(earlier.size() + 256);
        {
            JsonTextWriter out(text);
            out.raw('{');
            const auto keep = [&](const Part& p) {
                if (out.size() > 1) out.raw(',');
                out.raw(std::string_view(earlier).substr(p.begin, p.end - p.begin));
            };
            auto next = written_.begin();
            std::size_t part = 0;
            for (const auto& [key, value] : members) {
                // A written member whose key sorts before the current key is copied from the
                // earlier text; one with the same key is skipped, because the object's own member
                // now takes its place.
                for (; next != written_.end() && next->key <= key; ++next) {
                    if (next->key < key) keep(*next);
                }
                while (part < parts_.size() && parts_[part].key < key) ++part;
                // Example: earlier text {"A":1,"B":2} with changed ["B"], and the object now
                // {"A":1,"B":3,"C":4}. "A" is copied from the earlier text, while "B" (changed)
                // and "C" (new) are written fresh.
                const bool kept = part < parts_.size() && parts_[part].key == key &&
                                  std::find(changed.begin(), changed.end(), key) == changed.end();
                if (kept) {
                    keep(parts_[part]);
                } else {
                    if (out.size() > 1) out.raw(',');
                    out.key(key);
                    out.value(value);
                }
            }
            // Written members whose keys sort after the object's last key go at the end.
            for (; next != written_.end(); ++next) keep(*next);
            out.raw('}');
        }
        return text;
    }

private:
    struct Part {
        std::string_view key;  // the object's own key (its nodes stay where they are), or written
        std::size_t begin, end;
    };
    std::vector<Part> parts_;
    std::vector<Part> written_;
};

}  // namespace

std::string RequestBuilder::serialise(const nlohmann::json& document) {
    std::string text;
    appendJsonText(text, document);
    return text;
}

std::string RequestBuilder::appName() {
    auto& f = m_.fields();
    // The name is fetched once and stored in the fields; an empty name from the collector means it
    // is fetched again on the next call.
    std::string name = f.appName.get();
    if (name.empty()) {
        name = services::VSKInfoCollector::getAppName();
        f.appName.set(name);
    }
    return name;
}

std::string RequestBuilder::appVersion() {
    auto& f = m_.fields();
    // As with appName, the version is stored after the first non-empty fetch.
    std::string version = f.appVersion.get();
    if (version.empty()) {
        version = services::VSKSDKHelper::getAppBundleVersion();
        f.appVersion.set(version);
    }
    return version;
}

// ---- Header ----

json RequestBuilder::basicInformationToSendToCloudWithTopic(
    const std::optional<std::string>& topic) {
    auto& f = m_.fields();
    json document = json::object();
    if (topic) document["Topic"] = *topic;
    setIfNotEmpty(document, "Hashkey", f.hashkey.get());
    document["Date"] = m_.getDateFormatterInstance()->getDateFormatter().stringFromDate(m_.now());
    setIfNotEmpty(document, "VeskID", f.uniqueID.get());
    // Both keys carry the same SDK text, and both are left out when there is none.
    if (const auto sdk = f.sdkInfoString.get()) {
        document["SDK"] = *sdk;
        document["SDKVersion"] = *sdk;
    }
    setIfNotEmpty(document, "App", appName());
    setIfNotEmpty(document, "OrgID", f.venueId.get());
    document["SeqNum"] = f.seqNum.load();
    document["WebsocketNum"] = f.websocketCounter.load();
    document["TotalReqs"] = f.totalRequests.load();
    document["TotalRsps"] = f.totalResponses.load();
    document["CompassOffset"] = f.compassOffsetValue.load();
    document["UseOffset"] = f.useOffsetValue.load();
    document["DDead"] = f.ddeadValue.load();
    // The Debug object is added only when debug info is enabled, and MapID becomes an empty string
    // when no map id is set.
    if (f.shouldEnableDebugInfo) {
        document["Debug"] = json{{"NoBeacon", f.noBeaconsHeard.load()},
                                 {"NoInternet", f.noInternet.load()},
                                 {"MapChange", f.mapChangeCounter.load()},
                                 {"LastX", f.lastX.load()},
                                 {"LastY", f.lastY.load()},
                                 {"PfParms", m_.getParticleFilterInfo()},
                                 {"MapID", f.mapID.get().value_or("")},
                                 {"Battery", services::VSKInfoCollector::getBatteryLevel()}};
    }
    document["Stats"] = packetStats();
    // update overwrites members of the same key, so this adds or replaces only "Device".
    document.update(getDeviceInformation());
    return document;
}

json RequestBuilder::getDeviceInformation() {
    auto& f = m_.fields();
    // The client name is refreshed from the site data on every call before being read into the
    // document.
    f.clientName.set(m_.siteData().getClientName());
    json device{{"UniqueID", f.uniqueID.get()},
                {"Name", f.clientName.get()},
                {"Model", services::VSKDeviceHelper::getDeviceModel()},
                {"Version", services::VSKDeviceHelper::getDeviceVersionNumber()},
                {"OS", "iOS"},
                {"RawModel", services::VSKDeviceHelper::getDeviceGranularModelUnchanged()},
                {"State", Session::getAppState() != 0 ? "B" : "F"}};
    if (const auto mac = services::VeskDeviceInfoStorage::getClientMAC()) device["MAC"] = *mac;
    return json{{"Device", std::move(device)}};
}

json RequestBuilder::packetStats() {
    auto& f = m_.fields();
    json stats{{"Uncompressed", kbpsText(f.uncompressed)},
               {"Compressed", kbpsText(f.compressed)},
               {"Compression", f.shouldCompressData ? "T" : "F"}};
    // The count is cumulative since the cache was made, so once nonzero it stays in every
    // request's stats.
    if (const std::uint64_t dropped = f.jsonCache.dropped(); dropped > 0) {
        stats["CacheDropped"] = dropped;
    }
    return stats;
}

// ---- The tick's parts ----

double RequestBuilder::getPressure() {
    // The buffer is swapped out under its lock, so a sample that arrives meanwhile waits for the
    // next tick rather than being lost.
    const auto samples = m_.fields().deviceAltimeterInformation.drain();
    // -1 marks "no samples" to the caller.
    if (samples.empty()) return -1.0;
    double sum = 0.0;
    for (const auto& sample : samples) sum += sample.pressure;
    const double mean = sum / static_cast<double>(samples.size());
    // Only a mean above the -1 marker is told to the app; an empty buffer never reaches this line.
    if (mean > -1.0)
        m_.tellApp(Op::DidUpdatePressureAt, &D::veskManagerDidUpdatePressureAt, mean, m_.now());
    return mean;
}

void RequestBuilder::addTickBlock(json& document) {
    auto& f = m_.fields();
    auto& process = CentralManager::process();
    document["V"] = 1;
    document["isAppStarted"] = f.isStartedFromApp.load();
    // In app state 0 the background send counter is reset, and no Background member is added.
    if (Session::getAppState() == 0) {
        if (process.sendInBackgroundCounterInSeconds > 0) {
            process.sendInBackgroundCounterInSeconds = 0;
        }
        return;
    }
    const std::string mode = process.backgroundComment.get();
    const double sendMinutes = f.defaultBackgroundSendDurationInMins;
    const std::int32_t sent = process.sendInBackgroundCounterInSeconds;
    json background = json::object();
    // Example: "brief" with 2 seconds sent gives RemSendCount 3; "regular" with 2 minutes and 30
    // seconds sent gives 90.0, a double.
    if (mode.find("brief") != std::string::npos) {
        background["RemSendCount"] = 5 - sent;
        background["RestInfo"] = "Extension";
    } else if (mode.find("regular") != std::string::npos) {
        background["RemSendCount"] = sendMinutes * 60.0 - sent;
        background["RestInfo"] = "";
    }
    // A non-empty mode that names neither brief nor regular still gets the interval members; an
    // empty mode gives an empty Background object.
    if (!mode.empty()) {
        background["SendIntMins"] = sendMinutes;
        background["RestIntMins"] = f.defaultBackgroundRestDurationInMins.load();
    }
    document["Background"] = std::move(background);
}

void RequestBuilder::addMarkerAndAppFacts(json& document, const std::optional<json>& marker,
                                          RequestOneShots& oneShots) {
    auto& f = m_.fields();
    if (marker) document["Marker"] = *marker;
    const std::string build = services::VSKSDKHelper::getAppBundleBuild();
    // For example "1.4(212)"; with an empty build number there is no AppVersion member.
    if (!build.empty()) document["AppVersion"] = appVersion() + "(" + build + ")";
    if (f.didSpotVbeacon) {
        const auto date = f.vbeaconSpotDate.get();
        // With no spot date, the text ends in "(null)" and the one-shot date stays empty.
        document["Vbeacon"] =
            "Spotted a vbeacon at " + (date ? services::printedDate(*date) : std::string("(null)"));
        oneShots.vbeaconSpotDate = date;
    }
}

std::deque<sensing::AttitudeSample> RequestBuilder::getQuaternionDataAndClear() {
    auto& f = m_.fields();
    // Drained under the fields' lock, like the other sensor buffers.
    std::lock_guard lock(f.lock);
    return f.deviceQuaternionInformation.drain();
}

void RequestBuilder::addCriticalInformationToLocationRequest(json& document,
                                                             RequestOneShots& oneShots,
                                                             WrittenMembers* written) {
    auto& f = m_.fields();
    // The beams and the series are written as text; without a caller's WrittenMembers they are
    // read back into the document, so that both ways give the same document.
    WrittenMembers own;
    // `text` is the caller's WrittenMembers when one is given, else the local one, which is read
    // back into the document below.
    WrittenMembers& text = written ? *written : own;
    text.clear();
    std::deque<sensing::LinearAccelerationSample> acceleration;
    std::deque<sensing::RotationRateSample> gyroscope;
    std::deque<CompassSample> compass;
    std::string beaconTypes;
    std::vector<std::string> frames;
    {
        // The sensor buffers and the scanner's beacon info are all taken within this one hold of
        // the lock; the beacon strings stay empty when there is no beacon manager.
        std::lock_guard lock(f.lock);
        acceleration = selectAcceleration(f.deviceAccelerationInformation.drain(),
                                          f.shouldSendAllAccelerometer);
        gyroscope = lastSamples(f.deviceGyroscopeInformation.drain(), kRecentSamples);
        compass = lastSamples(f.deviceHeadingInformation.drain(), kRecentSamples);
        if (const auto scanner = m_.beaconManagerInstance()) {
            beaconTypes = scanner->getBeaconTypesInformation();
            frames = scanner->getBeaconFrameInformation();
        }
    }

    bool haveBeams = false;
    f.beaconInformation.with([&](const json& beams) {
        // Beams that are not an array are neither written nor counted, and the request then
        // carries an empty "Beacon" array instead.
        if (!beams.is_array()) return;
        haveBeams = true;
        text.add(kBeaconKey, [&](JsonTextWriter& out) { out.value(beams); });
    });
    if (haveBeams) {
        document["BeaconType"] = beaconTypes;
        document["BeaconFrame"] = services::describeObject(json(frames));
    } else {
        document["Beacon"] = json::array();
    }
    const auto series = [&](const char* key, const auto& samples) {
        text.add(key, [&](JsonTextWriter& out) { writeSamples(out, samples); });
    };
    // getQuaternionDataAndClear takes f.lock itself, so the quaternions are drained separately,
    // after the block above has released it.
    series("Quaternion", getQuaternionDataAndClear());
    series("LinearAcc", acceleration);
    series("Gyroscope", gyroscope);
    series("Compass", compass);
    // Without a caller's WrittenMembers, the beams and series are parsed back into the document
    // here.
    if (!written) own.restoreInto(document);
    // With millibars turned off, the member is still sent, as 0.
    if (f.shouldSendMillibars) {
        document["MilliBars"] = f.pressure.load();
    } else {
        document["MilliBars"] = 0;
    }
    document["isDeviceMoving"] = f.shouldSendDeviceIsMoving && f.isDeviceMoving;
    document["isFirstRequest"] = f.isStartedFromApp && f.isFirstRequest;
    f.mapObject.with([&](const std::optional<services::VSKMap>& map) {
        // `!(ppm > 0.0)` also rejects a NaN ppm, so the origin members appear only for a map with
        // a usable scale.
        if (!map || !(map->ppm() > 0.0)) return;
        document["originX"] = originInMetres(map->originX(), map->ppm());
        document["originY"] = originInMetres(map->originY(), map->ppm());
    });

    // One-shot values: read here, reset once the request is sent or cached.
    if (const double latency = f.latency; latency > 0.0) {
        // Rounded to the nearest whole number, so 12.6 becomes 13; a latency of 0 or below is
        // neither sent nor recorded.
        document["Latency"] = std::lround(latency);
        oneShots.latency = latency;
    }
    if (const double cloudLatency = f.cloudLatency; cloudLatency > 0.0) {
        document["CloudLatency"] = std::lround(cloudLatency);
        oneShots.cloudLatency = cloudLatency;
    }
    // Both response numbers must be at least 1; either at 0 leaves both out.
    if (const ResponseNumbers numbers = f.responseNumbers.get();
        numbers.seqNum >= 1 && numbers.websocketNum >= 1) {
        document["RspSeqNum"] = numbers.seqNum;
        document["RspWSNum"] = numbers.websocketNum;
        oneShots.responseNumbers = numbers;
    }
    // Unlike the latencies, a count of 0 is sent; only a negative count is left out.
    if (const std::int64_t outstanding = f.overallOutstandingRequestsCount; outstanding >= 0) {
        document["OutstReqs"] = outstanding;
        oneShots.outstandingRequests = outstanding;
    }
    if (const std::int64_t timedOut = f.timedOutRequestsCount; timedOut >= 0) {
        document["TimeOutReqs"] = timedOut;
        oneShots.timedOutRequests = timedOut;
    }
    if (const auto location = f.appLocation.get(); isValidCoordinate(location)) {
        document["ModifiedEstimateLatLong_App"] =
            json{{"Lat", location.latitude}, {"Long", location.longitude}};
        oneShots.appLocation = location;
    }
    if (const auto correction = f.appMapCorrection.get()) {
        document["ModifiedEstimate_App"] = json{{"X", correction->x}, {"Y", correction->y}};
        oneShots.appLocationXY = *correction;
    }
}

void RequestBuilder::addAppMessageEntries(json& document, RequestOneShots& oneShots) {
    const auto entries = m_.fields().msgDict.get();
    if (!entries) return;
    if (entries->is_object()) {
        // The app's entries overwrite any document member of the same key.
        for (const auto& [key, value] : entries->items()) document[key] = value;
    }
    // The entries are recorded as sent even when they are not an object and so added nothing.
    oneShots.msgDict = entries;
}

std::string RequestBuilder::appendDRPayload(json& document, const std::optional<json>& marker,
                                            std::string* documentText,
                                            const WrittenMembers* written, AppNotices* later) {
    auto& f = m_.fields();
    // The engine's text is kept member by member: the text sent afterwards writes again only what
    // the engine's answer adds. The members written already go in their places, unless the
    // document has its own of the same key (the app's message entries may set them).
    MemberTexts parts;
    // Written members go in only where the document lacks their key. The size hint is the last
    // request's text size plus 1024 bytes of slack, and a non-object document is written whole.
    std::string text = document.is_object()
                           ? parts.write(document,
                                         written ? written->missingFrom(document)
                                                 : std::vector<WrittenMembers::Member>{},
                                         textSizeHint_.load() + 1024)
                           : serialise(document);
    textSizeHint_.store(text.size());
    std::vector<std::string> changed;
    // Every key set from here on is listed in `changed`, so rewrite writes those members afresh.
    const auto set = [&](const char* key, json value) {
        document[key] = std::move(value);
        changed.emplace_back(key);
    };
    std::int32_t handle = 0;
    // The handle is the request's SeqNum cut to 32 bits, and 0 when SeqNum is missing or not an
    // integer.
    if (const json* seq = member(document, "SeqNum"); seq && seq->is_number_integer()) {
        handle = static_cast<std::int32_t>(seq->get<std::int64_t>());
    }
    services::consoleLine("DateString: request " + std::to_string(handle) + " (" +
                          std::to_string(text.size()) + " bytes)");
    m_.uploads().sendAppLogs(json{{"Message", "Sending mobile-client JSON = " + text}});

    // The answer is the engine exchange's parse, read once: its members are moved into the
    // document (the packed states are the bulk of it).
    json answer = m_.engineExchange().getAndProcessedDR(text, true, handle, later);
    if (answer.is_object()) {
        // Only these five members are moved from the answer; the answer's other members are left
        // out.
        for (const char* key :
             {"DrParams", "LocEst", "LocationEstimates", "Sequence", "DRVersion"}) {
            if (json* value = member(answer, key)) set(key, std::move(*value));
        }
        if (json* internals = member(answer, "DRInternals")) {
            std::string collection;
            if (marker) {
                if (const json* c = member(*marker, "Collection"); c && c->is_string()) {
                    collection = c->get<std::string>();
                }
            }
            const bool recording = f.isStartRfRecordingInitiated;
            const char* state = nullptr;
            // The choices in order: a completed collection sends the full State. When recording
            // starts (the survey state is false but recording is on), the full State is also sent.
            // While a collection is in progress or recording continues, StateLite is sent.
            // Otherwise the full State is sent only when always-send is set, and with none of
            // these, no DRInternals member is set.
            if (collection == "collection is completed") {
                state = "State";
            } else if (!f.surveyModeState && recording) {
                state = "State";
            } else if (collection == "collection is in progress" || recording) {
                state = "StateLite";
            } else if (f.shouldSendDRInternalsAlways) {
                state = "State";
            }
            if (state != nullptr) {
                json chosen = json::object();
                if (json* hash = member(*internals, "Hash")) chosen["Hash"] = std::move(*hash);
                // Whichever source is chosen, the document's member is named "State".
                if (json* packed = member(*internals, state)) chosen["State"] = std::move(*packed);
                set("DRInternals", std::move(chosen));
            }
            // Remembers this request's recording flag, so the next answer with DRInternals sends
            // the full State only if recording began in between.
            f.surveyModeState = recording;
        }
    }
    // DateSent is added unless the answer has a member of that name; a non-object answer also gets
    // it.
    if (!member(answer, "DateSent")) {
        set("DateSent", m_.getDateFormatterInstance()->getDateFormatter().stringFromDate(m_.now()));
    }
    if (documentText) {
        *documentText =
            document.is_object() ? parts.rewrite(document, text, changed) : serialise(document);
    }
    return text;
}

}  // namespace vesk::central
