// A connected manager whose app records every position, map, message and error it is told, and
// helpers that answer its requests the way the cloud does.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "tests/sdk/central/request/request_fixture.h"

namespace vesk::central::testing {

// Records the position side of the delegate as short texts, in order.
class PositionDelegate final : public VSKCentralManagerDelegate {
public:
    // Hands the base the ops built by implementedCentralManagerDelegateOps for this very type, so
    // the overrides below are what the manager can call.
    PositionDelegate()
        : VSKCentralManagerDelegate(implementedCentralManagerDelegateOps<PositionDelegate>()) {}

    // Each override turns one callback into a single text through add, its prefix naming the
    // callback. The date is dropped, so equal inputs give equal texts. Source 5, maps [map-1] and
    // location (0, 1) give "location:5:[map-1]:0.00000,1.00000".
    void veskManagerDidUpdateLocationInMapsWithSourceAt(VSKCentralManager&,
                                                        services::Coordinate2D location,
                                                        const std::vector<services::VSKMap>* maps,
                                                        std::int32_t source, VeskDate) override {
        add("location:" + std::to_string(source) + ":" + mapsText(maps) + ":" + coord(location));
    }
    // The maps may be null; mapsText prints them as "null", as the tests expect before a map is
    // cached.
    void veskManagerWillUpdateLocationInMapsWithSourceAt(VSKCentralManager&,
                                                         services::Coordinate2D location,
                                                         const std::vector<services::VSKMap>* maps,
                                                         std::int32_t source, VeskDate) override {
        add("willLocation:" + std::to_string(source) + ":" + mapsText(maps) + ":" +
            coord(location));
    }
    // The maps come by reference here, so the address passed to mapsText is never null and the
    // text always has brackets.
    void veskManagerDidUpdateRelativeLocationInMapsAt(VSKCentralManager&,
                                                      const services::VSKPoint& p,
                                                      const std::vector<services::VSKMap>& maps,
                                                      VeskDate) override {
        add("relative:" + point(p) + ":" + mapsText(&maps));
    }
    void veskManagerWillUpdateRelativeLocationInMapsAt(VSKCentralManager&,
                                                       const services::VSKPoint& p,
                                                       const std::vector<services::VSKMap>* maps,
                                                       VeskDate) override {
        add("willRelative:" + point(p) + ":" + mapsText(maps));
    }
    // Only x and y are kept, at two decimals; the maps and the other point fields are not
    // recorded.
    void veskManagerDidUpdateSecondEstimateInMapsAt(VSKCentralManager&, const services::VSKPoint& p,
                                                    const std::vector<services::VSKMap>&,
                                                    VeskDate) override {
        add("second:" + fixed(p.x()) + "," + fixed(p.y()));
    }
    void veskManagerDidUpdateLocationDate(VSKCentralManager&, const std::string&) override {
        add("date");
    }
    // The heading is the JSON dump. nlohmann's default object keeps its keys sorted, so the text
    // can be compared exactly.
    void veskManagerDidUpdateLEHeading(VSKCentralManager&, const nlohmann::json& h) override {
        add("heading:" + h.dump());
    }
    // Both values are integers, so they are printed without decimals, e.g. "ple:3,-40".
    void veskManagerDidUpdatePleAndInterceptInMapsAt(VSKCentralManager&, std::int32_t ple,
                                                     std::int32_t intercept,
                                                     const std::vector<services::VSKMap>&,
                                                     VeskDate) override {
        add("ple:" + std::to_string(ple) + "," + std::to_string(intercept));
    }
    void veskManagerDidUpdateAngleInMapsAt(VSKCentralManager&, double angle,
                                           const std::vector<services::VSKMap>&,
                                           VeskDate) override {
        add("angle:" + fixed(angle));
    }
    void veskManagerDidLocateWithProbabilityAndRadiusAt(VSKCentralManager&, double probability,
                                                        double radius,
                                                        const std::string&) override {
        add("probability:" + fixed(probability) + "," + fixed(radius));
    }
    void managerReceive(VSKCentralManager&, const std::string& text) override {
        add("receive:" + text);
    }
    void managerNotifications(VSKCentralManager&, const std::string& text) override {
        add("notifications:" + text);
    }
    void veskManagerDidUpdateMapAt(VSKCentralManager&, const services::VSKMap* map,
                                   VeskDate) override {
        // A null map gives "map:null". A map without an id gives "map:?".
        add("map:" + (map ? map->mapId().value_or("?") : std::string("null")));
    }
    void managerDidErrorOccurWithTypeAndDetails(VSKCentralManager&, std::int32_t type,
                                                const std::string& details) override {
        add("error:" + std::to_string(type) + ":" + details);
    }
    void veskManagerDidUpdateAppMessageDateUpdated(VSKCentralManager&, const std::string& message,
                                                   const std::string&) override {
        add("appMessage:" + message);
    }
    void veskManagerDidReceiveNotificationMessage(VSKCentralManager&,
                                                  const nlohmann::json& n) override {
        add("notification:" + n.dump());
    }

    // Returns a copy taken under the lock, so callbacks on other threads can keep appending while
    // a test reads it.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The calls, emptied.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        // std::exchange hands back the recorded list and leaves it empty, so the next take sees
        // only later calls.
        return std::exchange(calls_, {});
    }

    // Two decimals through "%.2f": 111319.49 stays "111319.49", 90.5 becomes "90.50" and 0 becomes
    // "0.00".
    static std::string fixed(double v) {
        char text[48];
        std::snprintf(text, sizeof text, "%.2f", v);
        return text;
    }

private:
    // Latitude first, then longitude, at five decimals: (0, 1) gives "0.00000,1.00000".
    static std::string coord(services::Coordinate2D c) {
        char text[64];
        std::snprintf(text, sizeof text, "%.5f,%.5f", c.latitude, c.longitude);
        return text;
    }
    // "x,y type=T latency=L flag=F".
    static std::string point(const services::VSKPoint& p) {
        return fixed(p.x()) + "," + fixed(p.y()) + " type=" + std::to_string(p.type()) +
               " latency=" + fixed(p.latency()) + " flag=" + (p.headingFlag() ? "1" : "0");
    }
    // The ids are joined with no separator, so maps "a" and "b" give "[ab]". An empty list gives
    // "[]", and a map without an id gives "?".
    static std::string mapsText(const std::vector<services::VSKMap>* maps) {
        if (!maps) return "null";
        std::string out = "[";
        for (const auto& m : *maps) out += m.mapId().value_or("?");
        return out + "]";
    }
    // Every record goes through here, under the same mutex as calls and take, so the order of the
    // texts is the order of the callbacks.
    void add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    // The mutex is mutable so that the const calls can still lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// The calls that start with `prefix`.
inline std::vector<std::string> starting(const std::vector<std::string>& calls,
                                         const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& c : calls) {
        // rfind with start 0 only matches at the very beginning, so this is a prefix test. The
        // order is kept, and an empty prefix keeps every call.
        if (c.rfind(prefix, 0) == 0) out.push_back(c);
    }
    return out;
}

class ResponseTest : public RequestTest {
protected:
    // The default map name used by response, cacheMap and locate.
    static constexpr const char* kMap = "map-1";

    // A connected manager with beams on every tick and the position delegate.
    void start() {
        makeRequestManager();
        manager_->setDelegate(app);
        connect();
        setBeams(2);
        // With the origin at (0, 0), the tests turn metres into degrees from there: 111319.49 m
        // east becomes longitude 1.
        fields().mapOrigin.set({0.0, 0.0});
    }
    // A location response for `map` at x, y metres.
    static nlohmann::json response(double x, double y, const std::string& map = kMap) {
        // Radius 2.5 and Probability 0.75 are what give "probability:0.75,2.50", and Timestamp 17
        // shows up in the "receive:" text.
        return {{"MapName", map},      {"VeskID", "v"},  {"X", x},        {"Y", y},
                {"XFloat", x},         {"YFloat", y},    {"Radius", 2.5}, {"ReplyPath", "r"},
                {"Probability", 0.75}, {"Timestamp", 17}};
    }
    // The cloud answers on the link, as a location response.
    void answer(const nlohmann::json& body) {
        // Delivered on endpoint "ep-req" of the newest transport, with the body as JSON text.
        deliver(*session(), transport(), "ep-req", 1, body.dump());
    }
    // The floor map of `map` has arrived and is cached.
    void cacheMap(const std::string& map = kMap) {
        // The record carries only the id. It is stored in cachedImages under the map's name, and
        // didGetMap is set so the map counts as received.
        services::VSKMap record;
        record.setMapId(map);
        fields().cachedImages.with(
            [&](std::map<std::string, services::VSKMap>& cache) { cache[map] = record; });
        fields().didGetMap = true;
    }
    // A response with its map object: the first names the map, the second adopts it.
    void locate(double x, double y) {
        cacheMap();
        // The same response is answered twice so that the second one finds the map named by the
        // first.
        answer(response(x, y));
        answer(response(x, y));
        // Discards every call so far, so tests that use locate start from an empty log.
        app->take();
    }
    // Counts the "health" messages sent on the newest transport only.
    std::size_t healthPings() const { return transport().sentOf("health").size(); }
    // The last transport made; earlier ones are ignored by every helper here.
    FakeTransport& transport() const { return *transports_.back(); }

    // Each fixture gets a new delegate; tests that rebuild the fixture must replace it themselves.
    std::shared_ptr<PositionDelegate> app = std::make_shared<PositionDelegate>();
};

}  // namespace vesk::central::testing
