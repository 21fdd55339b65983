/*
 * Checks the point, map, beacon and beacon-region models through exact expected text forms, their
 * defaults and copying, and the key test VSKMap::isMapObject applies to a JSON response. The
 * filledMap helper sets every map field to a distinct value, and both the text-form test and the
 * copy test build on it. The copy test changes the source after copying to show that the copy
 * keeps its own values. One UUID parsed at start feeds both beacon tests, whose expected texts
 * carry it in upper case.
 */
#include <gtest/gtest.h>

#include <boost/uuid/string_generator.hpp>
#include <memory>
#include <string>

#include "sdk/services/models/beacon.h"
#include "sdk/services/models/beacon_region.h"
#include "sdk/services/models/map.h"
#include "sdk/services/models/point.h"

namespace vesk::services {
namespace {

// Parsed once at static initialization. The text is lower case while the expected beacon texts use
// upper case, so those tests also check the case change made by description.
const Uuid kUuid = boost::uuids::string_generator()("f7826da6-4fa2-4e98-8024-bc5b71e0893e");

TEST(VSKPointTest, PointFromCoordinatesPrintsItsTextForm) {
    const VSKPoint point(3.5, 2.0);
    EXPECT_EQ(point.type(), 0);
    EXPECT_FALSE(point.hasMotion());
    EXPECT_EQ(point.latency(), 0.0);
    EXPECT_FALSE(point.headingFlag());
    // Coordinates print with six decimals, and hasMotion prints as 0 or 1 followed by the integer
    // type.
    EXPECT_EQ(point.description(), "x = 3.500000, y = 2.000000, hasMotion = 0, type = 0");

    VSKPoint moving(Point2D{-1.25, 7.0});
    moving.setHasMotion(true);
    moving.setType(2);
    // Latency and heading are set here, but the expected text below has the same four fields as
    // before, so description leaves both out.
    moving.setLatency(99.0);
    moving.setHeading(180.0);
    EXPECT_EQ(moving.description(), "x = -1.250000, y = 7.000000, hasMotion = 1, type = 2");
    // convertToCGPoint hands back the stored coordinates unchanged, here -1.25 and 7.0.
    EXPECT_EQ(moving.convertToCGPoint().x, -1.25);
    EXPECT_EQ(moving.convertToCGPoint().y, 7.0);
}

TEST(VSKMapTest, NewMapHasUnsetOrientationAndPrintsNullsForMissingObjects) {
    const VSKMap map;
    // A fresh map reports -1 for orientation, apart from any angle such as the 90 that filledMap
    // sets.
    EXPECT_EQ(map.orientation(), -1.0);
    // Unset strings, image and JSON members print as (null), doubles as 0.000000 and the integer
    // mapType as 0.
    EXPECT_EQ(
        map.description(),
        "id = (null), name = (null), mapScale = 0.000000, ppm = 0.000000, origin = "
        "(0.000000,0.000000), "
        "topLeft = (0.000000,0.000000), bottomRight = (0.000000,0.000000), mapType = 0, originX = "
        "0.000000, "
        "originY = 0.000000, height = 0.000000, width = 0.000000, url = (null), siteId = (null), "
        "image = (null), wayfinding = (null), wayfindingPath = (null), sitesurveyPath = (null)");
}

// Every value differs from the others, so a field printed in the wrong place or lost in a copy
// shows up. The image goes in as a shared_ptr, so copies point at the same object.
VSKMap filledMap() {
    VSKMap map;
    map.setMapId("m-1");
    map.setMapName("Level 2");
    map.setMapImage(std::make_shared<VSKImage>(640, 480));
    map.setMapScale(1.5);
    map.setPpm(20.0);
    map.setMapOrigin({37.5, -122.25});
    map.setMapTopLeft({37.6, -122.3});
    map.setMapBottomRight({37.4, -122.2});
    map.setMapType(3);
    map.setOriginX(10.0);
    map.setOriginY(20.0);
    map.setMapHeight(48.0);
    map.setMapWidth(64.0);
    map.setMapURL("https://maps.example/m-1.png");
    map.setSiteId("site-9");
    // The nested braces make a JSON object {"nodes":2}, while the sitesurvey path is built with
    // array() so that its one-element list stays an array.
    map.setWayfinding({{"nodes", 2}});
    map.setWayfindingPath({{"edges", nlohmann::json::array({1, 2})}});
    map.setSitesurveyPath(nlohmann::json::array({"a"}));
    map.setOrientation(90.0);
    return map;
}

TEST(VSKMapTest, TextFormListsEveryFieldButOrientationInOrder) {
    // JSON members print as compact dumps and the image as its width and height. Orientation 90
    // from filledMap appears nowhere, because the text form leaves it out.
    EXPECT_EQ(
        filledMap().description(),
        "id = m-1, name = Level 2, mapScale = 1.500000, ppm = 20.000000, origin = "
        "(37.500000,-122.250000), "
        "topLeft = (37.600000,-122.300000), bottomRight = (37.400000,-122.200000), mapType = 3, "
        "originX = 10.000000, originY = 20.000000, height = 48.000000, width = 64.000000, "
        "url = https://maps.example/m-1.png, siteId = site-9, image = <VSKImage: {640, 480}>, "
        "wayfinding = {\"nodes\":2}, wayfindingPath = {\"edges\":[1,2]}, sitesurveyPath = [\"a\"]");
}

TEST(VSKMapTest, CopyKeepsEveryFieldIncludingOrientationAndIsIndependent) {
    VSKMap source = filledMap();
    const VSKMap copy = source;
    EXPECT_EQ(copy.orientation(), 90.0);
    EXPECT_EQ(copy.originX(), 10.0);
    EXPECT_EQ(copy.originY(), 20.0);
    EXPECT_EQ(copy.description(), source.description());
    EXPECT_EQ(copy.mapImage(), source.mapImage());  // the immutable image is shared

    // Each change below goes to the source only. sitesurveyPath is read, extended and written
    // back, so the copy's JSON must stay unchanged and not follow the source.
    source.setWayfinding({{"nodes", 5}});
    source.setOrientation(0.0);
    auto path = source.sitesurveyPath();
    path.push_back("b");
    source.setSitesurveyPath(path);
    // The extra parentheses stop the comma inside the braced JSON from splitting the macro's
    // arguments.
    EXPECT_EQ(copy.wayfinding(), (nlohmann::json{{"nodes", 2}}));
    EXPECT_EQ(copy.sitesurveyPath(), nlohmann::json::array({"a"}));
    EXPECT_EQ(copy.orientation(), 90.0);
}

TEST(VSKMapTest, IsMapObjectNeedsAllSixKeysOfAnObject) {
    // Only key presence is tested, so all six keys must be present in a JSON object, whatever
    // their values.
    const nlohmann::json response = {{"MapName", "L2"}, {"VeskID", "v"}, {"X", 1.0},
                                     {"Y", 2.0},        {"Radius", 3.0}, {"ReplyPath", "p"}};
    EXPECT_TRUE(VSKMap::isMapObject(response));

    nlohmann::json withNull = response;
    withNull["Radius"] = nullptr;
    EXPECT_TRUE(VSKMap::isMapObject(withNull)) << "a null value counts as present";

    // Removing any single key, one per pass, is enough to fail the test.
    for (const char* key : {"MapName", "VeskID", "X", "Y", "Radius", "ReplyPath"}) {
        nlohmann::json missing = response;
        missing.erase(key);
        EXPECT_FALSE(VSKMap::isMapObject(missing)) << "without " << key;
    }
    // Only an object passes: an array wrapping a valid response, a string, null and a number all
    // fail, and the empty object lacks every key.
    for (const nlohmann::json& other :
         {nlohmann::json::array({response}), nlohmann::json("MapName"), nlohmann::json(),
          nlohmann::json(4), nlohmann::json::object()}) {
        EXPECT_FALSE(VSKMap::isMapObject(other)) << other.dump();
    }
}

TEST(VSKBeaconTest, TextFormShowsUpperCaseUuidAndLeavesOutAccuracy) {
    VSKBeacon beacon;
    // Default beacon: (null) for the unset UUID, then major, minor, distance, proximity and rssi,
    // all zero and separated by commas.
    EXPECT_EQ(beacon.description(), "(null), 0, 0, 0.000000, 0, 0");
    beacon.setProximityUUID(kUuid);
    beacon.setMajor(7);
    beacon.setMinor(65535);
    beacon.setDistance(2.25);
    beacon.setProximity(2);
    beacon.setRssi(-71);
    // Accuracy is set but is absent from the expected text. Minor 65535 and rssi -71 print exactly
    // as given.
    beacon.setAccuracy(9.0);
    EXPECT_EQ(beacon.description(),
              "F7826DA6-4FA2-4E98-8024-BC5B71E0893E, 7, 65535, 2.250000, 2, -71");
}

TEST(VSKBeaconRegionTest, ConstructorsAndTextFormLeaveOutOnlyAnyValues) {
    // Each case pairs a constructor form with the major and minor it should read back and its
    // exact text form.
    struct Case {
        VSKBeaconRegion region;
        std::int32_t major;
        std::int32_t minor;
        std::string text;
    };
    const std::string uuid = "F7826DA6-4FA2-4E98-8024-BC5B71E0893E";
    // An omitted major or minor reads back as -1 and is left out of the text, while 0 is printed
    // like any other value. The fields are joined with no separators, and a missing identifier
    // prints as (null).
    const Case cases[] = {
        {VSKBeaconRegion(kUuid, "lobby"), -1, -1, "id=lobbyuuid=" + uuid},
        {VSKBeaconRegion(kUuid, 7, "lobby"), 7, -1, "id=lobbyuuid=" + uuid + "major=7"},
        {VSKBeaconRegion(kUuid, 7, 0, "lobby"), 7, 0, "id=lobbyuuid=" + uuid + "major=7minor=0"},
        {VSKBeaconRegion(kUuid, -1, 3, "lobby"), -1, 3, "id=lobbyuuid=" + uuid + "minor=3"},
        {VSKBeaconRegion(kUuid, 0, 0, std::nullopt), 0, 0,
         "id=(null)uuid=" + uuid + "major=0minor=0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.region.major(), c.major) << c.text;
        EXPECT_EQ(c.region.minor(), c.minor) << c.text;
        EXPECT_EQ(VSKBeaconRegion::description(c.region), c.text);
        // A copy must give the same text, so it keeps the identifier, UUID, major and minor.
        const VSKBeaconRegion copy = c.region;
        EXPECT_EQ(VSKBeaconRegion::description(copy), c.text);
    }
}

}  // namespace
}  // namespace vesk::services
