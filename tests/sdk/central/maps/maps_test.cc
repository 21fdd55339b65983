// Map lists, the current map and its floor-plan image (from the cache, the app, or refused).
#include <gtest/gtest.h>

#include "sdk/central/maps/floor_plan_image.h"
#include "sdk/central/maps/map_record.h"
#include "tests/sdk/central/site_data/site_harness.h"

namespace vesk::central::testing {
namespace {

using nlohmann::json;

// Builds a complete map record for site s1 whose fields the cases below override one at a time;
// the type defaults to "image", the only type that gives map type 1 further down.
json record(const std::string& id, const std::string& type = "image") {
    return {{"id", id},
            {"name", "Floor " + id},
            {"site_id", "s1"},
            {"type", type},
            {"url", "https://127.0.0.1:1/floorplans/" + id + ".png"},
            {"ppm", 10.0},
            {"width_m", 60.0},
            {"height_m", 40.0},
            {"origin_x", 1.0},
            {"origin_y", 2.0},
            {"orientation", 90},
            {"latlng_tl", {{"lat", 48.1}, {"lng", 11.5}}},
            {"latlng_br", {{"lat", 48.0}, {"lng", 11.6}}},
            {"wayfinding_path", {{"nodes", json::array()}}}};
}

// Each case overrides some record fields, fills a map and checks what survives. A ppm of 0.5 or
// null both come out as 1.0. A null top-left latitude, or no top-left at all, makes both the
// origin and the top-left corner invalid. A null origin_y gives originX 0.0 even though origin_x
// is 5.0, so the two origin coordinates are kept or dropped together.
TEST(MapRecord, PixelsPerMetreCornersOriginAndPaths) {
    struct Case {
        json changes;
        double ppm;
        bool validCorners;
        double originX;
    };
    const Case cases[] = {
        {json::object(), 10.0, true, 1.0},
        {{{"ppm", 0.5}}, 1.0, true, 1.0},
        {{{"ppm", nullptr}}, 1.0, true, 1.0},
        {{{"latlng_tl", {{"lat", nullptr}, {"lng", 11.5}}}}, 10.0, false, 1.0},
        {{{"latlng_tl", nullptr}}, 10.0, false, 1.0},
        {{{"origin_x", 5.0}, {"origin_y", nullptr}}, 10.0, true, 0.0},
    };
    for (const Case& c : cases) {
        // A fresh record is made for every case, so overrides from one case never carry into the
        // next.
        json r = record("m1");
        r.update(c.changes);
        services::VSKMap map;
        fillMapFromRecord(map, r);
        EXPECT_EQ(map.ppm(), c.ppm) << c.changes;
        // The map origin is expected to be valid exactly when the top-left corner is, which means
        // the origin is taken from latlng_tl and not from origin_x/origin_y.
        EXPECT_EQ(isValidCoordinate(map.mapOrigin()), c.validCorners) << c.changes;
        EXPECT_EQ(isValidCoordinate(map.mapTopLeft()), c.validCorners) << c.changes;
        EXPECT_EQ(map.originX(), c.originX) << c.changes;
    }
    const services::VSKMap full = mapFromRecord(record("m1"));
    // The record type "image" maps to map type 1, and "google" (checked below) maps to 0.
    EXPECT_EQ(full.mapType(), 1);
    EXPECT_EQ(full.mapURL(), "https://127.0.0.1:1/floorplans/m1.png");
    EXPECT_EQ(full.mapBottomRight().longitude, 11.6);
    EXPECT_EQ(full.orientation(), 90.0);
    EXPECT_EQ(full.mapWidth(), 60.0);
    EXPECT_EQ(mapFromRecord(record("m2", "google")).mapType(), 0);

    // The sitesurvey_path field is normalised to an array. A lone object is wrapped as a
    // one-element array, an array is kept as it stands, and any other kind, such as a string,
    // gives null.
    json survey = record("m1");
    survey["sitesurvey_path"] = {{"id", "p1"}};
    EXPECT_EQ(mapFromRecord(survey).sitesurveyPath(), json::array({{{"id", "p1"}}}));
    survey["sitesurvey_path"] = json::array({1, 2});
    EXPECT_EQ(mapFromRecord(survey).sitesurveyPath(), json::array({1, 2}));
    survey["sitesurvey_path"] = "p1";
    EXPECT_TRUE(mapFromRecord(survey).sitesurveyPath().is_null());
}

TEST(MapRecord, SameMaps) {
    // Outdoor maps carry only an origin, so two of them are the same only when their origins
    // match.
    auto outdoor = [](double lat, double lng) {
        services::VSKMap map;
        map.setMapOrigin({lat, lng});
        return map;
    };
    const services::VSKMap plan = mapFromRecord(record("m1"));
    services::VSKMap otherScale = plan;
    otherScale.setMapScale(2.0);
    services::VSKMap noName = plan;
    noName.setMapName(std::nullopt);
    services::VSKMap otherType = plan;
    otherType.setMapType(2);
    struct Case {
        services::VSKMap a, b;
        bool same;
    };
    // Besides origin and scale, sameness needs a map name and a map type other than 2. A map
    // without a name, or of type 2, is never the same as anything, not even itself. A floor plan
    // whose origin matches an outdoor map is still a different map.
    const Case cases[] = {
        {outdoor(10, 20), outdoor(10, 20), true},
        {outdoor(10, 20), outdoor(11, 20), false},
        {plan, plan, true},
        {plan, otherScale, false},
        {noName, noName, false},
        {plan, outdoor(48.1, 11.5), false},
        {otherType, otherType, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(isMapObjectSameAs(cases[i].a, cases[i].b), cases[i].same) << "case " << i;
    }
}

TEST(FloorPlanImage, SizesOfPngJpegAndGifAndNothingElse) {
    // Each of the three headers must decode to 600 by 400, and the decoded image keeps the whole
    // input as its data, not just the header.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x02\x58\0\0\x01\x90", 24);
    const std::string jpeg(
        "\xFF\xD8\xFF\xE0\0\x04"
        "ab\xFF\xC0\0\x11\x08\x01\x90\x02\x58",
        17);
    const std::string gif("GIF89a\x58\x02\x90\x01", 10);
    for (const auto& bytes : {png, jpeg, gif}) {
        const auto image = decodeFloorPlanImage(bytes);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), 600.0);
        EXPECT_EQ(image->height(), 400.0);
        EXPECT_EQ(image->data().size(), bytes.size());
    }
    // Rejected inputs include an empty string, an HTML error page, a PNG header cut to 20 bytes,
    // and two short headers that carry no usable size.
    for (const std::string& bytes :
         {std::string(), std::string("<html>Not found</html>"), png.substr(0, 20),
          std::string("\xFF\xD8\xFF\xD9", 4), std::string("GIF89a\0\0\x01\0", 10)}) {
        EXPECT_FALSE(decodeFloorPlanImage(bytes)) << bytes.size();
    }
}

class MapsTest : public SiteCentralTest {
protected:
    // Starts the manager connected and notes how many queries had been sent by then.
    void SetUp() override {
        SiteCentralTest::SetUp();
        startConnected();
        served_ = queries().size();
    }
    // A map change on a manager that knows sites s1 and s2.
    void changeMapTo(const std::string& id) {
        // Sets the known sites before the map id, because fetchMapDetails asks each listed site
        // for its maps.
        fields().sites.set({"s1", "s2"});
        fields().mapID.set(id);
        manager_->fetchMapDetails();
    }
    // Counts the engine's StoreMapInfo calls; each accepted map list adds one.
    std::size_t storedMapLists() const {
        return static_cast<std::size_t>(
            std::count(engine_->calls.begin(), engine_->calls.end(), "StoreMapInfo"));
    }
};

TEST_F(MapsTest, AllMapsAreAnnouncedOnceEverySiteHasAnsweredAndTheCountNeverWraps) {
    // The map id "none" still triggers a map-list query to every site, and each reply lowers
    // numOfSitesRemaining by one. allMaps fires only when the count reaches 0, listing the maps of
    // all sites in the order their replies arrived.
    changeMapTo("none");
    EXPECT_EQ(fields().numOfSites, 2u);
    replyTo("/sites/s1/maps", json::array({record("m1"), record("m2")}));
    EXPECT_EQ(fields().numOfSitesRemaining, 1u);
    EXPECT_TRUE(site_->callsStarting("allMaps:").empty());
    replyTo("/sites/s2/maps", json::array({record("m3")}));
    EXPECT_EQ(site_->callsStarting("allMaps:"), std::vector<std::string>{"allMaps:m1,m2,m3"});
    EXPECT_EQ(storedMapLists(), 2u);
    // A surplus list leaves the count at 0 rather than wrapping it around.
    manager_->getMapDetailsForSiteId("s2");
    replyTo("/sites/s2/maps", json::array({record("m4")}));
    EXPECT_EQ(fields().numOfSitesRemaining, 0u);
    EXPECT_EQ(site_->callsStarting("allMaps:").back(), "allMaps:m1,m2,m3,m4");
    // An error answer is not a map list: nothing is counted or stored.
    changeMapTo("none");
    replyTo("/sites/s1/maps", json{{"status", 404}});
    EXPECT_EQ(fields().numOfSitesRemaining, 2u);
    // Still 3, the two first lists plus the surplus one, because the 404 object is neither stored
    // nor counted. numOfSitesRemaining stays at 2 from the new fetch.
    EXPECT_EQ(storedMapLists(), 3u);
}

TEST_F(MapsTest, SiteIdsThatNoQueryCanNameAreNotAwaited) {
    // The empty id and ".." are dropped, leaving one site to wait for, so s1's reply alone
    // completes the list.
    fields().sites.set({"", "s1", ".."});
    fields().mapID.set("none");
    manager_->fetchMapDetails();
    EXPECT_EQ(fields().numOfSites, 1u);
    replyTo("/sites/s1/maps", json::array({record("m1")}));
    EXPECT_EQ(site_->callsStarting("allMaps:"), std::vector<std::string>{"allMaps:m1"});
}

TEST_F(MapsTest, ACachedImageAnswersTheCurrentMapWithoutADownload) {
    services::VSKMap cached = mapFromRecord(record("m1"));
    cached.setMapName("Cached");
    // The cached entry already holds an image, so no download should start for m1.
    cached.setMapImage(std::make_shared<const services::VSKImage>(600, 400));
    impl().maps().cachedImagesSetObjectForKey(cached, "m1");
    changeMapTo("m1");
    replyTo("/sites/s1/maps", json::array({record("m1")}));
    runtime_.runUntilIdle();
    EXPECT_EQ(site_->callsStarting("willUpdateMap:"), std::vector<std::string>{"willUpdateMap:m1"});
    EXPECT_EQ(site_->callsStarting("didUpdateMap:"), std::vector<std::string>{"didUpdateMap:m1"});
    const auto maps = site_->maps();
    // The delegate receives two maps: first the one freshly filled from the record, then the
    // cached one with its image.
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[0].mapName(), "Floor m1");  // the freshly filled map
    EXPECT_EQ(maps[1].mapName(), "Cached");
    EXPECT_TRUE(maps[1].mapImage());
    EXPECT_FALSE(fields().isFetchingMapImage);
    EXPECT_TRUE(fields().didGetMap);
    EXPECT_FALSE(fields().shouldSendMapObjectNullCallback);
    EXPECT_EQ(fields().mapOrigin.get().latitude, 48.1);
    // The current map's virtual beacons are asked for.
    EXPECT_EQ(queryBodies().back(), "/maps/m1/vbeacons");
}

TEST_F(MapsTest, AnAppThatDownloadsItselfGetsTheMapWithItsAddressAndNoImage) {
    // true makes the data source download the map itself. The SDK then hands over the map with its
    // URL and without an image, and caches nothing.
    const auto source = std::make_shared<RecordingMapDataSource>(true);
    manager_->setMapDataSource(source);
    changeMapTo("m1");
    replyTo("/sites/s1/maps", json::array({record("m1")}));
    runtime_.runUntilIdle();
    EXPECT_EQ(source->infos(), std::vector<std::string>{"SDK will not download the map"});
    ASSERT_EQ(site_->callsStarting("didUpdateMap:"), std::vector<std::string>{"didUpdateMap:m1"});
    const services::VSKMap map = site_->maps().back();
    EXPECT_EQ(map.mapType(), 1);
    EXPECT_EQ(map.mapURL(), "https://127.0.0.1:1/floorplans/m1.png");
    EXPECT_FALSE(map.mapImage());
    EXPECT_FALSE(fields().isFetchingMapImage);
    EXPECT_FALSE(impl().maps().cachedImagesObjectForKey("m1"));
}

TEST_F(MapsTest, AMapWithoutAFloorPlanIsReportedAtOnce) {
    changeMapTo("m1");
    // A google-type record with a null top-left latitude has no floor plan to fetch, so
    // didUpdateMap follows straight from the list reply, with an invalid origin.
    json r = record("m1", "google");
    r["latlng_tl"]["lat"] = nullptr;
    replyTo("/sites/s1/maps", json::array({r}));
    runtime_.runUntilIdle();
    ASSERT_EQ(site_->callsStarting("didUpdateMap:"), std::vector<std::string>{"didUpdateMap:m1"});
    EXPECT_EQ(site_->maps().back().mapType(), 0);
    EXPECT_FALSE(site_->maps().back().mapImage());
    EXPECT_FALSE(isValidCoordinate(fields().mapOrigin.get()));
    EXPECT_EQ(manager_->getMapDetails()->wayfindingPath(), json({{"nodes", json::array()}}));
}

TEST_F(MapsTest, AnAddressThatIsNotHttpsIsRefusedReportedAndNotCached) {
    const auto source = std::make_shared<RecordingMapDataSource>(false);
    manager_->setMapDataSource(source);
    changeMapTo("m1");
    json r = record("m1");
    // Plain http is refused before any transfer, yet the attempt is still reported as begun, then
    // as failed, and the app still gets the map without an image.
    r["url"] = "http://127.0.0.1:1/floorplans/m1.png";
    replyTo("/sites/s1/maps", json::array({r}));
    runtime_.runUntilIdle();
    const auto infos = source->infos();
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0], "Begin downloading...");
    EXPECT_EQ(infos[1].rfind("Download failed after ", 0), 0u) << infos[1];
    EXPECT_EQ(site_->callsStarting("didUpdateMap:"), std::vector<std::string>{"didUpdateMap:m1"});
    EXPECT_FALSE(site_->maps().back().mapImage());
    EXPECT_FALSE(impl().maps().cachedImagesObjectForKey("m1"));
    EXPECT_FALSE(fields().isFetchingMapImage);
}

TEST_F(MapsTest, AFailedDownloadIsTriedAgainAfterAPauseNotOnEveryLocationAnswer) {
    // Request ticks are stopped so that only the answers delivered by hand drive the manager.
    stopRequestTicks();
    const auto source = std::make_shared<RecordingMapDataSource>(false);
    manager_->setMapDataSource(source);
    fields().sites.set({"s1"});
    json r = record("m1");
    r["url"] = "http://127.0.0.1:1/floorplans/m1.png";  // refused: every attempt fails at once
    // One location answer a second on map m1, as the cloud sends them.
    auto answerOnM1 = [&] {
        const json answer = {{"MapName", "m1"}, {"VeskID", "v"},    {"X", 3},
                             {"Y", 4},          {"XFloat", 3.0},    {"YFloat", 4.0},
                             {"Radius", 2.5},   {"ReplyPath", "r"}, {"Probability", 75}};
        deliver(*session(), transport(), "ep-req", 1, answer.dump());
        runtime_.runUntilIdle();
    };
    auto listQueries = [&] {
        const auto bodies = queryBodies();
        return std::count(bodies.begin(), bodies.end(), "/sites/s1/maps");
    };
    auto attempts = [&] {
        const auto infos = source->infos();
        return std::count(infos.begin(), infos.end(), "Begin downloading...");
    };
    // Each pause (30 s, then twice as long) holds back the lists, the virtual beacons and the
    // download; the first answer after it asks again.
    answerOnM1();  // a new map: its lists are asked for at once
    // For each pause, an m1 answer arrives every second for 29 seconds, and none of them sends any
    // query. One more second makes the wait equal to the pause, 30 s and then 60 s, and the next
    // answer asks for the map list once more.
    for (const double pause : {30.0, 60.0}) {
        const auto lists = listQueries();
        const auto beforeAttempts = attempts();
        replyTo("/sites/s1/maps", json::array({r}));
        runtime_.runUntilIdle();
        // Each list reply starts exactly one download attempt, which fails at once because the
        // address is http.
        ASSERT_EQ(attempts(), beforeAttempts + 1);
        const auto sent = queries();
        for (double waited = 1.0; waited < pause; waited += 1.0) {
            runtime_.advance(1.0);
            answerOnM1();
        }
        EXPECT_EQ(listQueries(), lists) << pause;
        EXPECT_EQ(queries().size(), sent.size()) << pause;
        runtime_.advance(1.0);
        answerOnM1();
        EXPECT_EQ(listQueries(), lists + 1) << pause;
    }
    EXPECT_FALSE(impl().maps().cachedImagesObjectForKey("m1"));
}

// The current map moves on while the floor plan of the one before is being fetched: the app hears
// of the current map only.
TEST_F(MapsTest, AFloorPlanOfAMapNoLongerCurrentIsNotAnnounced) {
    for (const bool appDownloads : {false, true}) {
        SCOPED_TRACE(appDownloads ? "the app downloads" : "the SDK downloads");
        const auto source = std::make_shared<RecordingMapDataSource>(appDownloads);
        // While the fetch for m1 is running, the data source's info callback moves the current map
        // to m2. This happens in both modes, whether the app or the SDK downloads.
        source->onInfo = [this](const std::string&) {
            fields().mapID.set("m2");
            fields().mapObject.set(mapFromRecord(record("m2")));
        };
        manager_->setMapDataSource(source);
        site_->clear();
        changeMapTo("m1");
        json r = record("m1");
        r["url"] = "http://127.0.0.1:1/floorplans/m1.png";  // refused at once
        replyTo("/sites/s1/maps", json::array({r}));
        runtime_.runUntilIdle();
        EXPECT_FALSE(source->infos().empty());
        // No didUpdateMap is sent for m1, because it is no longer current once the fetch ends, and
        // the fetching flag is still cleared.
        EXPECT_EQ(site_->callsStarting("didUpdateMap:"), std::vector<std::string>{});
        EXPECT_FALSE(fields().isFetchingMapImage);
        EXPECT_EQ(fields().mapID.get(), "m2");
    }
}

TEST_F(MapsTest, ARecordWithoutAnAddressStartsNoDownload) {
    changeMapTo("m1");
    json r = record("m1");
    // Without a url, willUpdateMap is sent but no download starts, so didUpdateMap never comes.
    // The current map keeps type 1 from the record.
    r.erase("url");
    replyTo("/sites/s1/maps", json::array({r}));
    runtime_.runUntilIdle();
    EXPECT_EQ(site_->callsStarting("willUpdateMap:").size(), 1u);
    EXPECT_TRUE(site_->callsStarting("didUpdateMap:").empty());
    EXPECT_EQ(manager_->getMapDetails()->mapType(), 1);
    EXPECT_FALSE(fields().isFetchingMapImage);
}

}  // namespace
}  // namespace vesk::central::testing
