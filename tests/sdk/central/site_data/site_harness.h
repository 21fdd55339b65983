// A connected central manager whose REST queries the test answers, and a delegate and map data
// source that record the site data and map callbacks.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdk/central/core/sensing_seams.h"
#include "sdk/cloud/frames/ep_frame.h"
#include "tests/sdk/central/central_harness.h"

namespace vesk::central::testing {

// Records the site data and map callbacks, in order, as "name:args".
class SiteDelegate final : public VSKCentralManagerDelegate {
public:
    SiteDelegate()
        : VSKCentralManagerDelegate(implementedCentralManagerDelegateOps<SiteDelegate>()) {}

    void managerReceivedLogMessageForCode(VSKCentralManager&, const std::string& message,
                                          std::int32_t code) override {
        add("code:" + message + ":" + std::to_string(code));
    }
    void managerReceiveLogMessage(VSKCentralManager&, const std::string& m) override {
        add("log:" + m);
    }
    void veskManagerDidConnect(VSKCentralManager&, bool connected) override {
        add(std::string("didConnect:") + (connected ? "YES" : "NO"));
    }
    // The same callback tells the app of the organisation's beacon list at each hand-over and of
    // the beams of each request tick (null when none): the first are recorded as "beaconList:",
    // the beams kept apart.
    void veskManagerDidUpdateBeaconListAt(VSKCentralManager&, const nlohmann::json& beacons,
                                          VeskDate) override {
        if (beacons.is_null()) return;
        if (beacons.is_array() && !beacons.empty() && beacons[0].contains("UUID")) {
            std::lock_guard lock(mutex_);
            for (const auto& beam : beacons) beams_.push_back(beam);
            return;
        }
        add("beaconList:" + beacons.dump());
    }
    void veskManagerDidReceivedClientInformation(VSKCentralManager&,
                                                 const nlohmann::json& client) override {
        add("client:" + client.dump());
    }
    void veskManagerOnStartRFRecordingResponseWithIsSuccessAndMessage(
        VSKCentralManager&, const std::string& id, bool success, const nlohmann::json&) override {
        add("rfStart:" + id + ":" + (success ? "YES" : "NO"));
    }
    void veskManagerOnStopRFRecordingResponseWithMessage(VSKCentralManager&, bool success,
                                                         const nlohmann::json&) override {
        add(std::string("rfStop:") + (success ? "YES" : "NO"));
    }
    void veskManagerDidReceivedVirtualBeacons(VSKCentralManager&,
                                              const nlohmann::json& beacons) override {
        add("vbeacons:" + beacons.dump());
    }
    void veskManagerWillUpdateMapAt(VSKCentralManager&, const services::VSKMap& map,
                                    VeskDate) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("willUpdateMap:" + map.mapId().value_or(""));
        maps_.push_back(map);
    }
    void veskManagerDidUpdateMapAt(VSKCentralManager&, const services::VSKMap* map,
                                   VeskDate) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("didUpdateMap:" + (map ? map->mapId().value_or("") : "null"));
        if (map) maps_.push_back(*map);
    }
    void veskManagerDidReceivedAllMapsAt(VSKCentralManager&,
                                         const std::map<std::string, services::VSKMap>& maps,
                                         VeskDate) override {
        std::string ids;
        for (const auto& [id, map] : maps) ids += (ids.empty() ? "" : ",") + id;
        add("allMaps:" + ids);
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> callsStarting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& c : calls()) {
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        }
        return out;
    }
    // The maps of the will- and did-update callbacks, in order.
    std::vector<services::VSKMap> maps() const {
        std::lock_guard lock(mutex_);
        return maps_;
    }
    // The beams of the request ticks since the last clear.
    std::vector<nlohmann::json> beams() const {
        std::lock_guard lock(mutex_);
        return beams_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
        maps_.clear();
        beams_.clear();
    }

private:
    void add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<services::VSKMap> maps_;
    std::vector<nlohmann::json> beams_;
};

// A map data source that answers shouldDownloadMap as told and records the progress texts.
class RecordingMapDataSource final : public VSKCentralManagerMapDataSource {
public:
    explicit RecordingMapDataSource(bool appDownloads)
        : VSKCentralManagerMapDataSource({Op::ShouldDownloadMap, Op::DownloadMapWithInfo}),
          appDownloads_(appDownloads) {}
    bool shouldDownloadMap(VSKCentralManager&) override { return appDownloads_; }
    void veskCentralManagerDownloadMapWithInfo(VSKCentralManager&,
                                               const std::string& info) override {
        {
            std::lock_guard lock(mutex_);
            infos_.push_back(info);
        }
        if (onInfo) onInfo(info);
    }
    // Runs after each progress text is recorded (a test's way into the middle of a download).
    std::function<void(const std::string&)> onInfo;
    std::vector<std::string> infos() const {
        std::lock_guard lock(mutex_);
        return infos_;
    }

private:
    const bool appDownloads_;
    mutable std::mutex mutex_;
    std::vector<std::string> infos_;
};

class RecordingProximity final : public ProximitySeam {
public:
    void updateBeacons(const nlohmann::json& beacons) override { updates.push_back(beacons); }
    void startProximityWithLocation(double x, double y) override { points.push_back({x, y}); }
    std::vector<nlohmann::json> updates;
    std::vector<std::pair<double, double>> points;
};

inline void stopRequestTicksOf(CentralManager& manager) {
    auto& f = manager.fields();
    if (const auto timer = f.dispatchTimer.exchange(nullptr)) timer->cancel();
    f.isSendingLocationRequests = false;
}

// A REST query the manager sent on the current connection: its handle, and its body as the cloud
// reads it (a path, or the JSON of a full query).
struct SentQuery {
    std::uint8_t handle = 0;
    std::string body;
};

class SiteCentralTest : public CentralTest {
protected:
    CentralPlatform sitePlatform() {
        CentralPlatform p = platform();
        p.proximity = [this] { return proximity_; };
        return p;
    }
    // A manager with the site delegate, location updates started, the link up.
    void startConnected() {
        manager_ = VSKCentralManager::initWithOrgIDAndOrgSecret(kOrg, kSecret, sitePlatform());
        manager_->setDelegate(site_);
        runtime_.runUntilIdle();
        manager_->startLocationUpdates();
        runtime_.runUntilIdle();
        authenticate();
    }
    // The REST queries sent on the current connection, in order (handle = position).
    std::vector<SentQuery> queries() const {
        std::vector<SentQuery> out;
        for (const auto& s : transports_.back()->sent) {
            if (s.kind != "restPayload" && s.kind != "fullRest") continue;
            out.push_back({static_cast<std::uint8_t>(out.size()), s.text});
        }
        return out;
    }
    std::vector<std::string> queryBodies() const {
        std::vector<std::string> out;
        for (const auto& q : queries()) out.push_back(q.body);
        return out;
    }
    // Answers a query by its handle.
    void reply(std::uint8_t handle, const nlohmann::json& answer) {
        deliver(*session(), transport(), "ep-rest", handle, answer.dump());
    }
    // Answers the last query whose body is `body`.
    void replyTo(const std::string& body, const nlohmann::json& answer) {
        const auto sent = queries();
        for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
            if (it->body == body) return reply(it->handle, answer);
        }
        ADD_FAILURE() << "no query " << body;
    }
    // Answers every query sent after the ones already answered this way, and the ones these
    // answers bring, from `answer` (body -> reply).
    void serve(const std::function<nlohmann::json(const std::string&)>& answer) {
        while (served_ < queries().size()) {
            const SentQuery query = queries()[served_++];
            reply(query.handle, answer(query.body));
        }
    }

    // Stops the one-second request tick (each unanswered request adds to the SDK's stored log, so
    // hours of ticks cost minutes) and leaves the 6-hour refresh running; the next hand-over of
    // the beacon lists starts the tick again.
    void stopRequestTicks() { stopRequestTicksOf(impl()); }

    std::shared_ptr<SiteDelegate> site_ = std::make_shared<SiteDelegate>();
    std::shared_ptr<RecordingProximity> proximity_ = std::make_shared<RecordingProximity>();
    std::size_t served_ = 0;
};

}  // namespace vesk::central::testing
