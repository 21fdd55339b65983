// The manager's uploads against the stand-in cloud over loopback TLS: the SDK log store's batches
// (each entry once, a batch that cannot go kept for the next connection), diagnostics and app
// logs, app-modified locations, and the field tests' walk and static-collection messages.
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "sdk/services/logging/log_event.h"
#include "tests/sdk/central/end_to_end_fixture.h"

namespace vesk::central::testing {
namespace {

using nlohmann::json;

constexpr const char* kSiteOrg = cloud::testing_support::kLinkOrg;

// Counts only the connection callbacks that report success; a disconnect report leaves the count
// unchanged. The counter is atomic, so reading it from the test thread is well defined whichever
// thread makes the callback.
class ConnectionDelegate final : public VSKCentralManagerDelegate {
public:
    ConnectionDelegate()
        : VSKCentralManagerDelegate(implementedCentralManagerDelegateOps<ConnectionDelegate>()) {}
    void veskManagerDidConnect(VSKCentralManager&, bool connected) override {
        if (connected) ++connects;
    }
    std::atomic<int> connects{0};
};

class UploadsEndToEnd : public CentralEndToEnd {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CentralEndToEnd::SetUp());
        CentralPlatform p = platform();
        // Every access-point page lookup completes at once with status 0, an empty body and the
        // error text "no access point", so these tests never depend on that page.
        p.accessPointPage = [](const std::string&, platform::HttpClient::Completion done) {
            done(platform::HttpResponse{0, {}, "", "no access point"});
        };
        makeManager(delegate_, std::move(p));
    }

    // Compares against the count taken before starting, so it also works for a second start after
    // a stop: each call must add at least one successful connection.
    void startAndConnect() {
        const int before = delegate_->connects;
        ASSERT_NO_FATAL_FAILURE(startAndWaitForLink());
        EXPECT_GT(delegate_->connects, before) << "no connection";
    }
    // The uploads received whose "Topic" starts with `topic`.
    std::vector<json> uploadsOn(const std::string& topic) const {
        std::vector<json> out;
        for (const auto& upload : cloud().uploads()) {
            const json* t = upload.body.is_object() && upload.body.contains("Topic")
                                ? &upload.body["Topic"]
                                : nullptr;
            if (t && t->is_string() && t->get<std::string>().rfind(topic, 0) == 0) {
                out.push_back(upload.body);
            }
        }
        return out;
    }
    // How often each of `texts` arrived as an SDK log entry's message.
    std::map<std::string, int> arrivals(const std::vector<std::string>& texts) const {
        std::map<std::string, int> count;
        for (const auto& text : texts) count[text] = 0;
        for (const auto& upload : uploadsOn("sdk-logs")) {
            for (const auto& [key, entry] : upload.items()) {
                // Members such as "Topic" or "Type" are plain values, not entry objects, and are
                // not counted.
                if (!entry.is_object()) continue;
                const auto it = count.find(entry.value("msg", ""));
                if (it != count.end()) ++it->second;
            }
        }
        return count;
    }
    // Writes a comment entry into the SDK log store under the manager's log caller; what is stored
    // there is what the log uploads take.
    void log(const std::string& text) {
        services::VeskLogEvent::logCommentMessage(text, impl().logCaller());
    }

    std::shared_ptr<ConnectionDelegate> delegate_ = std::make_shared<ConnectionDelegate>();
};

TEST_F(UploadsEndToEnd, SdkLogEntriesArriveOnceAndABatchThatCannotGoWaits) {
    log("entry before the first start");
    startAndConnect();
    manager_->stopLocationUpdates();  // the SDK-log check runs before the link closes
    ASSERT_TRUE(pumpUntil([&] {
        return arrivals({"entry before the first start"})["entry before the first start"] == 1;
    }));

    // While the link is down the user's report cannot go: its entries stay in the store.
    log("entry while down");
    manager_->sendLogReport("report while down");
    // Drains all queued work so that an upload made while the link is down would already show up
    // below.
    runtime_.runUntilIdle();
    EXPECT_EQ(arrivals({"entry while down"})["entry while down"], 0);

    // On the second connection the entry and report stored while the link was down must go,
    // together with the report made now.
    startAndConnect();
    manager_->sendLogReport("report while up");
    manager_->stopLocationUpdates();
    const std::vector<std::string> texts{"entry before the first start", "entry while down",
                                         "report while down", "report while up"};
    // Waits until every text has arrived at least once; the loop after it then requires exactly
    // once, so a batch sent twice shows as a count of 2.
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto& [text, n] : arrivals(texts)) {
            if (n == 0) return false;
        }
        return true;
    })) << "an entry never arrived";
    for (const auto& [text, n] : arrivals(texts)) EXPECT_EQ(n, 1) << text;
    const auto counts = cloud().counts();
    // The cloud counts every SDK log entry it received, and more than the four texts are expected
    // among them.
    EXPECT_GT(counts.sdkLogEntries, 4u);
    EXPECT_EQ(counts.duplicateSdkLogEntries, 0u);
}

TEST_F(UploadsEndToEnd, AppLogsAndDiagnosticsReachTheCloud) {
    startAndConnect();
    impl().didUpdateDiagnostics(json{{kSiteOrg, {1, 2, 3}}});
    runtime_.advance(2.0);
    ASSERT_TRUE(pumpUntil([&] {
        return !uploadsOn("mobile-client-diags").empty() && !uploadsOn("app-logs").empty();
    }));
    // The diagnostics object handed to the manager arrives unchanged as the message's "BleList".
    EXPECT_EQ(uploadsOn("mobile-client-diags")[0]["BleList"], json({{kSiteOrg, {1, 2, 3}}}));
    EXPECT_TRUE(uploadsOn("app-logs")[0].contains("Log"));
}

TEST_F(UploadsEndToEnd, AppModifiedLocationsReachTheCloud) {
    manager_->sendAppModifiedLocationXY(1.0, 1.0);  // down: only stored
    startAndConnect();
    manager_->sendAppModifiedLocationXY(3.5, 7.25);
    manager_->sendAppModifiedLocation({48.1369743, 11.5757858});
    // Exactly two arrive, in call order: the location given while the link was down is never
    // uploaded, so the first message carries 3.5 and 7.25.
    ASSERT_TRUE(pumpUntil([&] { return uploadsOn("ondemand-location-zone").size() >= 2; }));
    const auto messages = uploadsOn("ondemand-location-zone");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]["Estimate"], json({{"X", 3.5}, {"Y", 7.25}}));
    EXPECT_EQ(messages[0]["UniqueId"], kDeviceUuid);
    EXPECT_EQ(messages[1]["EstimateLatLong"],
              json({{"Latitude", 48.1369743}, {"Longitude", 11.5757858}}));
    // Every upload whose body has "Type" equal to "BLE" must have come under the subject
    // "ep-telemetry" and in compressed form.
    for (const auto& upload : cloud().uploads()) {
        if (upload.body.is_object() && upload.body.value("Type", "") == "BLE") {
            EXPECT_EQ(upload.subject, "ep-telemetry");
            EXPECT_TRUE(upload.compressed);
        }
    }
}

TEST_F(UploadsEndToEnd, WalkTestIsUploaded) {
    startAndConnect();
    manager_->setUnitTesting();
    manager_->setBeaconInfo(json::array({{{"UUID", kSiteOrg},
                                          {"Major", "11"},
                                          {"Minor", "1"},
                                          {"TxPower", -59},
                                          {"RSSIs", {-60, -62}},
                                          {"Frame", "<0201>"}}}));
    // The walk runs from (0, 0) to (30, 40), a distance of 50 by Pythagoras; with three seconds of
    // virtual time collected below, the expected velocity is 50 / 3, about 16.7.
    manager_->setWalkMarkerInformationWithDateMarkerXAndYEndXAndEndYAndComments("d", 0, 0, 30, 40,
                                                                                "e2e walk");
    manager_->startDataCollection();
    runtime_.advance(3.0);
    manager_->stopDataCollection();
    // Waits for a static-collection upload and for the last walk upload to carry "Info", which
    // holds the walk's velocity checked below.
    ASSERT_TRUE(pumpUntil([&] {
        const auto walks = uploadsOn("mobile-walk-about");
        return !uploadsOn("mobile-static-collection").empty() && !walks.empty() &&
               walks.back().contains("Info");
    })) << "the walk's uploads did not all arrive";
    const auto statics = uploadsOn("mobile-static-collection");
    EXPECT_EQ(statics[0]["Marker"]["Comment"], "e2e walk");
    EXPECT_EQ(statics[0]["StaticX"], 0);
    bool sawWalkRequest = false;
    for (const auto& walk : uploadsOn("mobile-walk-about")) {
        if (walk.contains("Request")) sawWalkRequest = true;
    }
    EXPECT_TRUE(sawWalkRequest);
    // The tolerance of 1.0 allows the collection's measured duration to differ slightly from the
    // three seconds advanced.
    EXPECT_NEAR(uploadsOn("mobile-walk-about").back()["Info"]["Velocity"].get<double>(), 50.0 / 3.0,
                1.0);
    // The walk's copies are uploads, not location requests.
    EXPECT_GE(cloud().counts().uploads, 4u);
}

}  // namespace
}  // namespace vesk::central::testing
