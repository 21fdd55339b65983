// What the stand-in cloud answers from a site file: positions, location responses and REST
// replies.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>

#include "location/location_json/response.h"
#include "location/loclib/antennas/rssi_model.h"
#include "platform/sim/radio.h"
#include "sdk/services/models/map.h"
#include "tools/terminator/cloud/location_answer.h"
#include "tools/terminator/cloud/locator.h"
#include "tools/terminator/cloud/request_payload.h"
#include "tools/terminator/cloud/site_rest.h"

namespace vesk::terminator {
namespace {

using nlohmann::json;

// The site file's path comes from the compile-time directory macro joined to the file name by
// literal concatenation.
const std::filesystem::path kOffice = VESK_SIM_SITES_DIR "/office.json";
// The identifiers the tests expect the office file to hold for its two floors and for its site;
// they are used as map and site ids in queries.
constexpr const char* kFloor0 = "0c9e7b52-41d3-4f6a-9e21-7a5b3c8d1f00";
constexpr const char* kFloor1 = "0c9e7b52-41d3-4f6a-9e21-7a5b3c8d1f01";
constexpr const char* kSite = "5e1f0c3a-8d2b-4c6e-a7f9-0b1c2d3e4f50";

// Loads the office site once for the whole suite and shares it through a static pointer. `beamsAt`
// builds phone requests from it.
class SiteAnswers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto loaded = sim::SiteFile::load(kOffice);
        ASSERT_TRUE(loaded.ok()) << loaded.error().message;
        // Held on the heap through a raw static pointer and deleted in `TearDownTestSuite`.
        site_ = new sim::SiteFile(std::move(*loaded));
    }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }

    // The beams a phone at (x, y) on `mapId` hears, with the mean power the simulated radio gives
    // (log-distance, 18 dB per floor), strongest first; only beams above -95 dBm.
    static json beamsAt(const std::string& mapId, double x, double y) {
        const auto* here = site_->floor(mapId);
        std::vector<std::pair<double, json>> heard;
        for (const auto& transmitter : site_->transmitters()) {
            const auto& id = transmitter.peripheral.identifier;
            // Relies on each transmitter's identifier matching a device's id, since the result is
            // dereferenced without a check.
            const auto device = std::find_if(site_->devices().begin(), site_->devices().end(),
                                             [&](const auto& d) { return d.id == id; });
            const auto* floor = site_->floor(device->mapId);
            // Clamped at 0.5 m so log10 stays finite when the phone stands on a transmitter: a
            // distance of 0 becomes 0.5, which adds about 6.6 dB.
            const double distance = std::max(std::hypot(transmitter.x - x, transmitter.y - y), 0.5);
            // 22 dB per decade of distance plus 18 dB per floor of difference. For example, 10 m
            // away on the next floor gives powerAt1m − 22 − 18.
            const double rssi = transmitter.powerAt1m - 22.0 * std::log10(distance) -
                                18.0 * std::abs(floor->level - here->level);
            if (rssi < -95.0) continue;
            // Major and Minor are sent as texts, only the first minor is used, TxPower is a fixed
            // 100, and the RSSI is rounded and given as two equal samples.
            heard.emplace_back(rssi, json{{"UUID", device->uuid},
                                          {"Major", std::to_string(device->major)},
                                          {"Minor", std::to_string(device->minors.front())},
                                          {"TxPower", 100},
                                          {"RSSIs", {std::lround(rssi), std::lround(rssi)}},
                                          {"Frame", "x"}});
        }
        // Descending by RSSI, so the strongest beam comes first in the list.
        std::sort(heard.begin(), heard.end(), [](auto& a, auto& b) { return a.first > b.first; });
        json list = json::array();
        for (auto& [rssi, beam] : heard) list.push_back(beam);
        return list;
    }

    static sim::SiteFile* site_;
};

sim::SiteFile* SiteAnswers::site_ = nullptr;

// Five positions over both floors: the estimate must name the right map, lie within 8 m, report a
// radius of at least 1 and list no more than kMaxBeacons devices.
TEST_F(SiteAnswers, LocatorFindsTheFloorAndComesNearTheTruePosition) {
    const Locator locator(*site_);
    struct Case {
        const char* map;
        double x, y;
    };
    for (const Case& c : {Case{kFloor0, 10, 12}, Case{kFloor0, 30, 20}, Case{kFloor0, 52, 33},
                          Case{kFloor1, 15, 30}, Case{kFloor1, 45, 8}}) {
        SCOPED_TRACE(std::string(c.map) + " " + std::to_string(c.x) + "," + std::to_string(c.y));
        // Wrapped under "Beacon" and parsed by `beamsOfRequest`, so the beams take the same path a
        // real request takes.
        const auto estimate =
            locator.locate(beamsOfRequest(json{{"Beacon", beamsAt(c.map, c.x, c.y)}}));
        ASSERT_TRUE(estimate.has_value());
        EXPECT_EQ(estimate->mapId, c.map);
        EXPECT_LT(std::hypot(estimate->x - c.x, estimate->y - c.y), 8.0);
        EXPECT_GE(estimate->radius, 1.0);
        EXPECT_LE(estimate->devices.size(), Locator::kMaxBeacons);
    }
}

TEST_F(SiteAnswers, LocatorUsesOnlyBeamsOfTheSiteAndIsNeverFooledByBadRecords) {
    const Locator locator(*site_);
    const auto& device = site_->devices().front();
    const json request = {
        {"Beacon",
         {
             {{"UUID", "00000000-0000-0000-0000-000000000000"},
              {"Major", 1},
              {"Minor", 1},
              {"RSSIs", {-40}}},  // not of the site
             {{"UUID", device.uuid}, {"Major", "x"}, {"Minor", 1}, {"RSSIs", {-40}}},  // bad major
             {{"UUID", device.uuid},
              {"Major", device.major},
              {"Minor", device.minors[0]},
              {"RSSIs", json::array()}},  // no samples
             {{"UUID", 5}},               // not a text
             "not a record",
         }}};
    EXPECT_EQ(beamsOfRequest(request).size(), 1u);  // only the foreign beam is well formed
    // The one beam that parses belongs to no device of the site, so the locator has nothing to
    // use.
    EXPECT_FALSE(locator.locate(beamsOfRequest(request)).has_value());

    // One good beam (upper-case UUID, numbers as texts) is enough: the position is that device's.
    std::string upper = device.uuid;
    // Each char is cast to unsigned char because passing a negative char to std::toupper is
    // undefined behaviour.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const json one = {{"Beacon",
                       {{{"UUID", upper},
                         {"Major", std::to_string(device.major)},
                         {"Minor", std::to_string(device.minors[0])},
                         {"RSSIs", {-60, -62}}}}}};
    const auto estimate = locator.locate(beamsOfRequest(one));
    ASSERT_TRUE(estimate.has_value());
    // With a single beam, the estimate is exactly that device's position.
    EXPECT_DOUBLE_EQ(estimate->x, device.position.x);
    EXPECT_DOUBLE_EQ(estimate->y, device.position.y);
    EXPECT_EQ(estimate->mapId, device.mapId);
}

TEST_F(SiteAnswers, LocationResponseCarriesEveryKeyTheSdkAndItsEngineRead) {
    const json request = {
        {"VeskID", "0e1f0000-aaaa-bbbb-cccc-123456789abc"},
        {"Device", {{"UniqueID", "0e1f0000-aaaa-bbbb-cccc-123456789abc"}}},
        {"isDeviceMoving", true},
        {"Compass", {{{"Time", 1.0}, {"true", 370.4}}}},
        {"Beacon", beamsAt(kFloor0, 20, 20)},
    };
    const auto estimate = Locator(*site_).locate(beamsOfRequest(request));
    ASSERT_TRUE(estimate.has_value());
    // The context's opaque text and number are expected back as ReplyPath.Opaque and Sequence.Id,
    // since this request has no Sequence of its own.
    const json response =
        locationResponse(request, *estimate, AnswerContext{"t1", "1:7:3", 3, 1767225600.25});

    EXPECT_TRUE(services::VSKMap::isMapObject(response));
    for (const char* key :
         {"XFloat", "YFloat", "Angle", "AngleSet", "Probability", "Radius", "Motion", "Ple",
          "Intercept", "RawEstimate", "Timestamp", "UniqueID", "Speed", "SpeedSet", "ErrorPresent",
          "ErrorValue", "Sequence", "InfoFromTerminator"}) {
        EXPECT_TRUE(response.contains(key)) << key;
    }
    EXPECT_EQ(response["MapName"], kFloor0);
    EXPECT_EQ(response["Motion"], true);
    EXPECT_EQ(response["AngleSet"], true);
    // The request's compass reads 370.4 and the answer gives 10, a heading brought back below 360
    // and in whole degrees.
    EXPECT_EQ(response["Angle"], 10);
    // The 0.25 s fraction of the context's time appears as ".250" in the timestamp.
    EXPECT_EQ(response["Timestamp"], "2026-01-01T00:00:00.250Z");
    EXPECT_EQ(response["ReplyPath"]["Opaque"], "1:7:3");

    // The engine reads the whole response without a complaint and finds the estimate.
    loclib::json::EpResponseT decoded;
    // Round-trips the answer through text and the engine's own decoder, which returns Ok only if
    // every field it reads parses.
    ASSERT_EQ(loclib::json::decode(response.dump(), decoded), loclib::json::DecodeStatus::Ok);
    EXPECT_EQ(decoded.MapName, kFloor0);
    EXPECT_FLOAT_EQ(decoded.XFloat, static_cast<float>(estimate->x));
    EXPECT_EQ(decoded.Sequence.Id, 3u);
    EXPECT_EQ(decoded.ReplyPath.Opaque, "1:7:3");
    EXPECT_EQ(decoded.InfoFromTerminator.Terminator, "vesk-terminator");
    EXPECT_EQ(decoded.RawEstimate.Y, response["RawEstimate"]["Y"].get<double>());
}

// The phone's engine files an answer under the history key its request carried in "Sequence":
// the answer must bring that key back, else the engine pairs its track with the wrong fixes.
TEST_F(SiteAnswers, LocationResponseEchoesTheRequestsSequenceId) {
    const auto estimate =
        Locator(*site_).locate(beamsOfRequest({{"Beacon", beamsAt(kFloor0, 20, 20)}}));
    ASSERT_TRUE(estimate.has_value());
    struct Case {
        const char* name;
        json sequence;  // the request's "Sequence", null for none
        std::uint64_t id;
    };
    // Only a non-negative integer Id is echoed back, including 0. Every other shape falls back to
    // the 3 from AnswerContext.
    for (const Case& c :
         {Case{"the request's key", {{"Id", 41}, {"RequestMsg", ""}}, 41},
          Case{"key 0", {{"Id", 0}}, 0}, Case{"no Sequence", nullptr, 3},
          Case{"no Id", json::object(), 3}, Case{"a negative Id", {{"Id", -5}}, 3},
          Case{"a text Id", {{"Id", "41"}}, 3}, Case{"Sequence not an object", 41, 3}}) {
        json request = {{"Beacon", beamsAt(kFloor0, 20, 20)}};
        // A null case marks "no Sequence", so the key is left out of the request entirely.
        if (!c.sequence.is_null()) request["Sequence"] = c.sequence;
        const json response =
            locationResponse(request, *estimate, AnswerContext{"t1", "1:7:3", 3, 1767225600.25});
        loclib::json::EpResponseT decoded;
        ASSERT_EQ(loclib::json::decode(response.dump(), decoded), loclib::json::DecodeStatus::Ok)
            << c.name;
        EXPECT_EQ(decoded.Sequence.Id, c.id) << c.name;
    }
}

// The phone's engine takes "Ple" and "Intercept" of the newest answer as the path-loss model of its
// own grid fix (expected RSSI = Ple · log10(d) + Intercept + the device's power). Read that way,
// the answer must give the simulated radio's mean RSSI for every device it used, else the
// phone's own fixes, its only reference while the cloud is silent, lie many metres off.
TEST_F(SiteAnswers, LocationResponseGivesTheEngineTheSimulatedRadiosPathLoss) {
    // The exponent of the simulated radio's default path-loss model; the radio's mean RSSI falls
    // by 10·exponent dB per decade of distance.
    const double exponent = platform::sim::PathLossModel{}.exponent;
    struct Case {
        const char* map;
        double x, y;
    };
    for (const Case& c : {Case{kFloor0, 10, 12}, Case{kFloor0, 30, 20}, Case{kFloor1, 45, 8}}) {
        SCOPED_TRACE(std::string(c.map) + " " + std::to_string(c.x) + "," + std::to_string(c.y));
        const json request = {{"Beacon", beamsAt(c.map, c.x, c.y)}};
        const auto estimate = Locator(*site_).locate(beamsOfRequest(request));
        ASSERT_TRUE(estimate.has_value());
        const json response =
            locationResponse(request, *estimate, AnswerContext{"t1", "1:7:3", 3, 1767225600.25});
        loclib::json::EpResponseT decoded;
        ASSERT_EQ(loclib::json::decode(response.dump(), decoded), loclib::json::DecodeStatus::Ok);
        // The engine's model is built only from the decoded Ple and Intercept, as the phone would
        // build it from the newest answer.
        const loclib::antennas::PathLossParams model{decoded.Ple, decoded.Intercept};
        ASSERT_FALSE(estimate->devices.empty());
        for (const std::string& id : estimate->devices) {
            const auto device = std::find_if(site_->devices().begin(), site_->devices().end(),
                                             [&](const auto& d) { return d.id == id; });
            const auto transmitter =
                std::find_if(site_->transmitters().begin(), site_->transmitters().end(),
                             [&](const auto& t) { return t.peripheral.identifier == id; });
            ASSERT_NE(device, site_->devices().end());
            ASSERT_NE(transmitter, site_->transmitters().end());
            // At 1 m the log term is zero, so that case checks the intercept alone; 4 m and 15 m
            // then check the slope.
            for (const double d : {1.0, 4.0, 15.0}) {
                // The radio's mean at distance d: powerAt1m minus 10·exponent·log10(d). For
                // example, at 1 m it is powerAt1m itself.
                const double radio = transmitter->powerAt1m - 10.0 * exponent * std::log10(d);
                const double engine =
                    loclib::antennas::OmniExpectedRSSI({d, 0, 0}, model, device->power).rssi;
                // Allows 0.01 dB for float rounding between the two formulas.
                EXPECT_NEAR(engine, radio, 0.01) << id << " at " << d << " m";
            }
        }
    }
}

TEST_F(SiteAnswers, RestQueriesOfBothFormsAreAnsweredFromTheFile) {
    // The floor-plan base URL is used to build each map's "url" in the maps answer.
    SiteRest rest(*site_, "https://127.0.0.1:1/floorplans");
    const std::string site = kSite;
    const json notFound = SiteRest::error(404, "Not found.");
    struct Case {
        const char* name;
        std::string payload;
        json expected;
    };
    const json search = {
        {"method", "POST"},
        {"url", "/sites/search"},
        {"payload", {{"eddystone_uids", {{"0000000000000000000a", {"000000000001"}}}}}}};
    // Payloads come in two forms: a bare path (GET is implied, any query string is dropped) or a
    // JSON object with method, url and optional payload.
    const Case cases[] = {
        {"sites", "/sites", site_->sites()},
        {"devices", "/sites/" + site + "/devices", *site_->devicesOfSite(site)},
        {"maps", "/sites/" + site + "/maps",
         *site_->mapsOfSite(site, "https://127.0.0.1:1/floorplans")},
        {"zones", "/sites/" + site + "/stats/zones", *site_->zonesOfSite(site)},
        {"vbeacons", std::string("/maps/") + kFloor1 + "/vbeacons",
         *site_->virtualBeaconsOfMap(kFloor1)},
        {"self, full form", json{{"method", "GET"}, {"url", "/self"}}.dump(), site_->client()},
        {"search for nothing known", search.dump(), json::array()},
        {"unknown site", "/sites/nope/devices", notFound},
        {"unknown path", "/nothing", notFound},
        {"query string ignored", "/sites?page=1", site_->sites()},
        {"wrong method", json{{"method", "DELETE"}, {"url", "/sites"}}.dump(),
         SiteRest::error(405, "Method \"DELETE\" not allowed.")},
        {"neither form", "sites",
         SiteRest::error(400, "the query is neither a path nor a JSON object")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument is the current map. It is empty here because none of these queries
        // use it.
        EXPECT_EQ(rest.answer(c.payload, ""), c.expected);
    }
    // Map URLs point at the HTTPS floor-plan service.
    const json maps = rest.answer("/sites/" + site + "/maps", "");
    EXPECT_TRUE(maps[0]["url"].get<std::string>().starts_with("https://127.0.0.1:1/floorplans/"));
}

TEST_F(SiteAnswers, SelfUpdatesAndRfRecordingsKeepTheirState) {
    SiteRest rest(*site_, "");
    const json put = {{"method", "PUT"}, {"url", "/self"}, {"payload", {{"name", "Anna"}}}};
    // A PUT answers with the updated record, a later GET shows the change kept, and the record's
    // id stays the file's.
    EXPECT_EQ(rest.answer(put.dump(), "")["name"], "Anna");
    EXPECT_EQ(rest.answer(json{{"method", "GET"}, {"url", "/self"}}.dump(), "")["name"], "Anna");
    EXPECT_EQ(rest.answer(json{{"method", "GET"}, {"url", "/self"}}.dump(), "")["id"],
              site_->client()["id"]);

    const json start = {{"method", "POST"},
                        {"url", std::string("/sites/") + kSite + "/rfdiags"},
                        {"payload", {{"name", "walk"}, {"type", "sdkclient"}, {"duration", 180}}}};
    // With a current map given, the recording is filed under that map and keeps the requested
    // duration.
    const json started = rest.answer(start.dump(), kFloor1);
    EXPECT_EQ(started["map_id"], kFloor1);
    EXPECT_EQ(started["duration"], 180);
    const std::string id = started["id"];
    ASSERT_FALSE(id.empty());
    const json stop = {{"method", "POST"},
                       {"url", std::string("/sites/") + kSite + "/rfdiags/" + id + "/stop"},
                       {"payload", json::object()}};
    const json stopped = rest.answer(stop.dump(), "");
    EXPECT_EQ(stopped["id"], id);
    EXPECT_EQ(stopped["map_id"], kFloor1);
    // A recording can be stopped once only: it is gone afterwards, so the second stop gets 404.
    EXPECT_EQ(rest.answer(stop.dump(), ""), SiteRest::error(404, "Not found."));  // only once
    // Without a current map the recording takes the site's first map.
    EXPECT_EQ(rest.answer(start.dump(), "")["map_id"], kFloor0);
}

// Clients write the record and start recordings; neither grows past its limit.
TEST_F(SiteAnswers, WritesOfClientsAreHeldToTheirLimits) {
    // Small limits, so the loops below reach them quickly.
    SiteRestLimits limits;
    limits.clientRecordBytes = 4096;
    limits.openRecordings = 3;
    SiteRest rest(*site_, "", limits);
    auto put = [](const std::string& key, const std::string& value) {
        return json{{"method", "PUT"}, {"url", "/self"}, {"payload", {{key, value}}}}.dump();
    };
    const std::string get = json{{"method", "GET"}, {"url", "/self"}}.dump();
    // Each write with a new key grows the record, until one would pass the limit: refused, and
    // the record stays as it was.
    json answer;
    int written = 0;
    // Each write adds a 200-byte value under a new key. The loop is capped at 100, so a limit that
    // never bites fails the assertion instead of spinning.
    for (; written < 100; ++written) {
        answer = rest.answer(put("key" + std::to_string(written), std::string(200, 'v')), "");
        // Error answers are objects that carry a "status" field; a successful write returns the
        // record instead.
        if (answer.contains("status")) break;
    }
    ASSERT_LT(written, 100);
    EXPECT_EQ(answer["status"], 413);
    const json record = rest.answer(get, "");
    EXPECT_FALSE(record.contains("key" + std::to_string(written)));
    EXPECT_TRUE(record.contains("key" + std::to_string(written - 1)));
    // The refused write left the record at or below the byte limit.
    EXPECT_LE(record.dump().size(), limits.clientRecordBytes);
    // A write that keeps the record small is still taken.
    EXPECT_EQ(rest.answer(put("key0", "short"), "")["key0"], "short");

    // Of the recordings never stopped, the newest are kept.
    const json start = {{"method", "POST"}, {"url", std::string("/sites/") + kSite + "/rfdiags"}};
    std::vector<std::string> ids;
    // Five recordings against a limit of three: the two oldest, ids[0] and ids[1], are dropped and
    // ids[2] to ids[4] are kept.
    for (int i = 0; i < 5; ++i) ids.push_back(rest.answer(start.dump(), "")["id"]);
    auto stop = [&](const std::string& id) {
        return rest.answer(
            json{{"method", "POST"},
                 {"url", std::string("/sites/") + kSite + "/rfdiags/" + id + "/stop"}}
                .dump(),
            "");
    };
    EXPECT_EQ(stop(ids[1]), SiteRest::error(404, "Not found."));  // let go
    EXPECT_EQ(stop(ids[2])["stopped"], true);
    EXPECT_EQ(stop(ids[4])["stopped"], true);
    // Ids are the numbers they were given as, written one way.
    EXPECT_EQ(stop("rf-0" + ids[3].substr(3)), SiteRest::error(404, "Not found."));
    EXPECT_EQ(stop(ids[3])["stopped"], true);
}

// A power so far out of range that it gives no weight locates nothing (it once gave X =
// INT64_MIN and "XFloat": null); other beams of the request still count.
TEST_F(SiteAnswers, LocatorAnswersNothingForBeamsOfNoWeight) {
    const Locator locator(*site_);
    const auto& device = site_->devices().front();
    const auto& other = site_->devices().back();
    auto beam = [](const sim::PlacedDevice& d, json rssis) {
        return json{{"UUID", d.uuid},
                    {"Major", d.major},
                    {"Minor", d.minors.front()},
                    {"RSSIs", std::move(rssis)}};
    };
    // An RSSI of −1e308 gives the beam no weight, so a request with only that beam locates
    // nothing.
    EXPECT_FALSE(locator.locate(beamsOfRequest({{"Beacon", {beam(device, {-1e308})}}})));
    EXPECT_FALSE(
        locator.locate(beamsOfRequest({{"Beacon", {beam(device, {-1e308, -1e308, 1e308})}}})));
    const auto estimate =
        locator.locate(beamsOfRequest({{"Beacon", {beam(device, {-1e308}), beam(other, {-60})}}}));
    ASSERT_TRUE(estimate);
    EXPECT_DOUBLE_EQ(estimate->x, other.position.x);
    EXPECT_EQ(estimate->devices, std::vector<std::string>{other.id});
}

TEST(RequestPayload, CompressedPayloadsAreInflatedAndBrokenOnesRefused) {
    const std::string text = R"({"Beacon":[],"VeskID":"x"})";
    std::vector<std::uint8_t> deflated(256);
    z_stream stream{};
    // Window bits of −15 make raw deflate with no zlib header or checksum; memLevel 4 only affects
    // memory use.
    ASSERT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 4, Z_DEFAULT_STRATEGY),
              Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    // 256 bytes of output is enough for this short text to finish in one call.
    stream.next_out = deflated.data();
    stream.avail_out = static_cast<uInt>(deflated.size());
    ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // Trimmed to the bytes actually written.
    deflated.resize(stream.total_out);
    deflateEnd(&stream);

    // The leading byte 0x01 marks the payload as compressed; the deflated bytes follow it.
    cloud::Bytes compressed{0x01};
    compressed.insert(compressed.end(), deflated.begin(), deflated.end());
    EXPECT_EQ(requestText(compressed), text);
    const cloud::Bytes plain(text.begin(), text.end());
    // Bytes without that marker (this one starts with '{') come back unchanged as the text.
    EXPECT_EQ(requestText(plain), text);
    // Dropping the last three bytes leaves a deflate stream that never ends, so it is refused.
    cloud::Bytes truncated(compressed.begin(), compressed.end() - 3);
    EXPECT_FALSE(requestText(truncated).has_value());
    // The limit of 5 bytes is below the 26 bytes the payload inflates to, so it is refused.
    EXPECT_FALSE(requestText(compressed, 5).has_value());  // inflates beyond the limit
}

}  // namespace
}  // namespace vesk::terminator
