// An RF recording as survey staff run it against the stand-in cloud over loopback TLS: started and
// stopped through the manager's public operations, the cloud's answers reaching the app, the
// recording's engine state riding on the location requests, and a data collection at a marker
// named after the recording.
#include <gtest/gtest.h>

#include <mutex>
#include <regex>

#include "sdk/cloud/frames/ep_frame.h"
#include "tests/sdk/central/end_to_end_fixture.h"
#include "tools/terminator/cloud/request_payload.h"
#include "tools/terminator/cloud/site_rest.h"

namespace vesk::central::testing {
namespace {

using nlohmann::json;

constexpr const char* kOrg = cloud::testing_support::kLinkOrg;
constexpr const char* kSite = "5e1f0c3a-8d2b-4c6e-a7f9-0b1c2d3e4f50";
constexpr const char* kFloor0 = "0c9e7b52-41d3-4f6a-9e21-7a5b3c8d1f00";

// What the app sees of a recording.
class SurveyApp final : public VSKCentralManagerDelegate {
public:
    SurveyApp() : VSKCentralManagerDelegate(implementedCentralManagerDelegateOps<SurveyApp>()) {}
    void managerReceivedLogMessageForCode(VSKCentralManager&, const std::string& text,
                                          std::int32_t code) override {
        std::lock_guard lock(mutex);
        logLines.emplace_back(text, code);
    }
    void veskManagerOnStartRFRecordingResponseWithIsSuccessAndMessage(VSKCentralManager&,
                                                                      const std::string& id,
                                                                      bool success,
                                                                      const json& reply) override {
        std::lock_guard lock(mutex);
        starts.push_back({{"id", id}, {"success", success}, {"reply", reply}});
    }
    void veskManagerOnStopRFRecordingResponseWithMessage(VSKCentralManager&, bool success,
                                                         const json& reply) override {
        std::lock_guard lock(mutex);
        stops.push_back({{"success", success}, {"reply", reply}});
    }

    std::size_t logged(const std::string& text, std::int32_t code) {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(
            std::count(logLines.begin(), logLines.end(), std::make_pair(text, code)));
    }
    std::vector<json> startAnswers() {
        std::lock_guard lock(mutex);
        return starts;
    }
    std::vector<json> stopAnswers() {
        std::lock_guard lock(mutex);
        return stops;
    }

private:
    std::mutex mutex;
    std::vector<std::pair<std::string, std::int32_t>> logLines;
    std::vector<json> starts;
    std::vector<json> stops;
};

// The REST queries and location requests the terminator received, in order.
class Received {
public:
    void add(const cloud::Bytes& message) {
        const auto frame = cloud::parseEpFrame(message);
        if (!frame) return;
        std::lock_guard lock(mutex_);
        if (frame->subject == cloud::ep_subject::kRest) {
            if (auto query = terminator::readRestQuery(frame->payloadText())) {
                queries_.push_back(std::move(*query));
            }
        } else if (frame->subject == cloud::ep_subject::kRequest) {
            const auto text = terminator::requestText(frame->payload);
            json request = text ? json::parse(*text, nullptr, false) : json();
            // Field-test copies travel under the same subject; only location requests count.
            if (request.is_object() &&
                !terminator::StandInCloud::isUploadTopic(request.value("Topic", std::string()))) {
                requests_.push_back(std::move(request));
            }
        }
    }
    // The RF-recording queries ("/rfdiags" in the path).
    std::vector<terminator::RestQuery> recordingQueries() const {
        std::lock_guard lock(mutex_);
        std::vector<terminator::RestQuery> out;
        for (const auto& q : queries_) {
            if (q.path.find("/rfdiags") != std::string::npos) out.push_back(q);
        }
        return out;
    }
    std::vector<json> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<terminator::RestQuery> queries_;
    std::vector<json> requests_;
};

class RfRecordingEndToEnd : public CentralEndToEnd {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CentralEndToEnd::SetUp());
        cloud().terminator().setFrameObserver(
            [this](const cloud::Bytes& message) { received_.add(message); });
        makeManager(app_);
        manager_->setUnitTesting();
        hearTheGroundFloor(true);
    }

    // One beam of the site's ground floor on every tick, so that the cloud locates the phone; or
    // none, so that it is not located.
    void hearTheGroundFloor(bool heard) {
        manager_->setBeaconInfo(heard ? json::array({{{"UUID", kOrg},
                                                      {"Major", "11"},
                                                      {"Minor", "1"},
                                                      {"TxPower", -59},
                                                      {"RSSIs", {-60, -62}},
                                                      {"Frame", "<0201>"}}})
                                      : json::array());
    }

    // One request tick, waiting until the cloud has its request and the manager the cloud's answer
    // (settled()), so that the answer is taken at the instant of its own tick.
    void oneRequest() {
        const std::size_t before = received_.requests().size();
        runtime_.advance(1.0);
        ASSERT_TRUE(pumpUntil([&] { return received_.requests().size() > before && settled(); }))
            << "no location request reached the cloud, or its answer the manager";
    }
    // Starts location updates unless they run, then ticks until the cloud has located the phone.
    void locateOnTheGroundFloor() {
        if (!manager_->isRunning()) {
            ASSERT_NO_FATAL_FAILURE(startAndWaitForLink());
        }
        for (int i = 0; i < 15 && fields().mapID.get() != std::optional<std::string>(kFloor0);
             ++i) {
            ASSERT_NO_FATAL_FAILURE(oneRequest());
            pumpUntil([&] { return fields().mapID.get() == std::optional<std::string>(kFloor0); });
        }
        ASSERT_EQ(fields().mapID.get(), std::optional<std::string>(kFloor0)) << "never located";
    }

    std::shared_ptr<SurveyApp> app_ = std::make_shared<SurveyApp>();
    Received received_;
};

TEST_F(RfRecordingEndToEnd, ARecordingStartsAndStopsThroughTheCloudAndNamesTheMarkers) {
    ASSERT_NO_FATAL_FAILURE(locateOnTheGroundFloor());
    ASSERT_NO_FATAL_FAILURE(oneRequest());
    EXPECT_FALSE(received_.requests().back().contains("DRInternals"));

    manager_->startRFRecordingWithFloorNameWithSurveyIdWithSurveyName(kSite, "Ground floor",
                                                                      "path-7", "Survey seven");
    EXPECT_TRUE(fields().isStartRfRecordingInitiated);
    EXPECT_EQ(app_->logged("starting RF Recording...", 3), 1u);
    ASSERT_TRUE(pumpUntil([&] { return !app_->startAnswers().empty(); }))
        << "the start was never answered";
    const json start = app_->startAnswers().front();
    const std::string recordingId = start["id"];
    EXPECT_FALSE(recordingId.empty());
    EXPECT_EQ(start["success"], true);
    EXPECT_EQ(start["reply"]["map_id"], kFloor0);
    EXPECT_EQ(start["reply"]["site_id"], kSite);

    // The cloud got the recording object: named by the UTC time, 180 s, the survey path; neither
    // the floor name nor the survey name.
    auto queries = received_.recordingQueries();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].method, "POST");
    EXPECT_EQ(queries[0].path, std::string("/sites/") + kSite + "/rfdiags");
    ASSERT_TRUE(queries[0].payload.has_value());
    const json& recording = *queries[0].payload;
    EXPECT_TRUE(std::regex_match(recording.value("name", std::string()),
                                 std::regex(R"(\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2})")))
        << recording.dump();
    EXPECT_EQ(recording, (json{{"name", recording["name"]},
                               {"type", "sdkclient"},
                               {"duration", 180},
                               {"sitesurvey_path_id", "path-7"}}));
    EXPECT_EQ(start["reply"]["name"], recording["name"]);

    // While it runs the requests carry the engine's state: whole in the first, then the lite one.
    ASSERT_NO_FATAL_FAILURE(oneRequest());
    ASSERT_NO_FATAL_FAILURE(oneRequest());
    {
        const auto requests = received_.requests();
        const json& first = requests[requests.size() - 2];
        const json& second = requests.back();
        ASSERT_TRUE(first.contains("DRInternals")) << "the recording's first request";
        ASSERT_TRUE(second.contains("DRInternals"));
        EXPECT_TRUE(first["DRInternals"].contains("Hash"));
        EXPECT_NE(first["DRInternals"]["State"], second["DRInternals"]["State"]);
    }

    // A data collection at a marker of the recording.
    manager_->setMarkerInformationWithDateMarkerXAndYAndRecordingIdAndWaypointName(
        "2026-12-13", 40, 25, recordingId, "door");
    manager_->startDataCollection();
    ASSERT_NO_FATAL_FAILURE(oneRequest());
    ASSERT_NO_FATAL_FAILURE(oneRequest());
    manager_->stopDataCollection();
    ASSERT_NO_FATAL_FAILURE(oneRequest());
    ASSERT_NO_FATAL_FAILURE(oneRequest());
    std::vector<json> markers;
    for (const auto& request : received_.requests()) {
        if (request.contains("Marker") && request["Marker"].is_object()) {
            markers.push_back(request["Marker"]);
        }
    }
    ASSERT_GE(markers.size(), 2u);
    for (const auto& marker : markers) {
        EXPECT_EQ(marker["RecordingId"], recordingId);
        EXPECT_EQ(marker["WaypointName"], "door");
    }
    EXPECT_EQ(markers.front()["RecordingStatus"], "IN_PROGRESS");
    EXPECT_EQ(markers.back()["RecordingStatus"], "COMPLETED");
    EXPECT_FALSE(received_.requests().back().contains("Marker"));

    manager_->stopRFRecordingWithRequestBodyAndRecordingId(kSite, json{{"comment", "done"}},
                                                           recordingId);
    EXPECT_FALSE(fields().isStartRfRecordingInitiated);
    EXPECT_EQ(app_->logged("stopping RF Recording...", 3), 1u);
    ASSERT_TRUE(pumpUntil([&] { return !app_->stopAnswers().empty(); }))
        << "the stop was never answered";
    const json stop = app_->stopAnswers().front();
    EXPECT_EQ(stop["success"], true);
    EXPECT_EQ(stop["reply"]["id"], recordingId);
    queries = received_.recordingQueries();
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[1].method, "POST");
    EXPECT_EQ(queries[1].path,
              std::string("/sites/") + kSite + "/rfdiags/" + recordingId + "/stop");
    EXPECT_EQ(queries[1].payload, std::optional<json>(json{{"comment", "done"}}));

    // Stopped: the requests no longer carry the engine's state.
    ASSERT_NO_FATAL_FAILURE(oneRequest());
    EXPECT_FALSE(received_.requests().back().contains("DRInternals"));
    EXPECT_EQ(app_->startAnswers().size(), 1u);
}

TEST_F(RfRecordingEndToEnd, AStartWhileDisconnectedNeitherGoesNorCounts) {
    manager_->startRFRecordingWithFloorNameWithSurveyIdWithSurveyName(kSite, "Ground floor",
                                                                      std::nullopt, std::nullopt);
    EXPECT_EQ(app_->logged("starting RF Recording...", 3), 1u);
    EXPECT_FALSE(fields().isStartRfRecordingInitiated);

    // Nor does it go once the link is up: a dropped query is not remembered.
    ASSERT_NO_FATAL_FAILURE(locateOnTheGroundFloor());
    ASSERT_NO_FATAL_FAILURE(oneRequest());
    EXPECT_TRUE(received_.recordingQueries().empty());
    EXPECT_FALSE(received_.requests().back().contains("DRInternals"));
    EXPECT_TRUE(app_->startAnswers().empty());
}

TEST_F(RfRecordingEndToEnd, AnswersForAnotherMapOrWithoutAMapReachNoCallback) {
    // Connected but not located: the cloud records on the site's first map, which is not the
    // manager's (it has none), so the app hears nothing of the start.
    hearTheGroundFloor(false);
    ASSERT_NO_FATAL_FAILURE(startAndWaitForLink());
    ASSERT_FALSE(fields().mapID.get().has_value());
    manager_->startRFRecordingWithFloorNameWithSurveyIdWithSurveyName(kSite, "Ground floor",
                                                                      std::nullopt, std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return fields().restQueryResponse.get().contains("duration"); }))
        << "the start was never answered";
    const std::string recordingId = fields().restQueryResponse.get()["id"];
    EXPECT_FALSE(received_.recordingQueries().at(0).payload->contains("sitesurvey_path_id"));

    // Located: stopping a recording the cloud does not know is answered with an error object
    // (no "map_id"), and the app hears nothing of it either; the known one stops.
    hearTheGroundFloor(true);
    ASSERT_NO_FATAL_FAILURE(locateOnTheGroundFloor());
    const std::vector<std::pair<std::string, const char*>> stopsAndAnswers{
        {"rf-unknown", "status"}, {recordingId, "stopped"}, {recordingId, "status"}};
    for (const auto& [id, answerKey] : stopsAndAnswers) {
        SCOPED_TRACE(id);
        manager_->stopRFRecordingWithRequestBodyAndRecordingId(kSite, json(), id);
        ASSERT_TRUE(pumpUntil([&] { return fields().restQueryResponse.get().contains(answerKey); }))
            << "the stop was never answered";
        EXPECT_EQ(received_.recordingQueries().back().payload, std::optional<json>(json::object()));
    }
    EXPECT_TRUE(app_->startAnswers().empty());
    const auto stops = app_->stopAnswers();
    ASSERT_EQ(stops.size(), 1u) << "only the stop of the known recording names a map";
    EXPECT_EQ(stops[0]["success"], true);
    EXPECT_EQ(stops[0]["reply"]["id"], recordingId);
}

}  // namespace
}  // namespace vesk::central::testing
