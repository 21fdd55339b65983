/*
 * Checks the site file reader against the committed office sample and against a small built-up
 * document. The sample tests load the real file, check floors, devices, beacons, connectors and
 * image sizes, and rerun the generating script to compare bytes. The SiteDocument fixture writes
 * one floor-plan file into a per-test temporary folder and builds a valid document. Each of its
 * tests parses that document or a changed copy with the folder as the base for image paths, so the
 * fixture's SetUp must run before parse is called.
 */
#include "tools/sim/site_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>

namespace vesk::sim {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const fs::path kSites = VESK_SIM_SITES_DIR;
// Used as the organisation id, as every device's UUID and as the virtual beacon's UUID, so
// changing it changes what deviceFor and the site search must match.
constexpr const char* kOrg = "7d3c2a61-5b4e-4f1a-9c8d-2e6f0b1a3c5d";

// Reads in binary so no newline translation alters the bytes, which matters for the byte-for-byte
// comparisons and the PNG header offsets below. A file that cannot be opened reads as an empty
// string.
std::string readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Width and height from a PNG's header chunk; (0, 0) when the file is no PNG.
std::pair<int, int> pngSize(const fs::path& file) {
    // Twenty-four bytes are needed: eight of signature, four of chunk length, four of the IHDR
    // tag, then four each for width and height. Anything shorter, or without that signature and
    // tag, counts as no PNG.
    std::string bytes = readBytes(file);
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    // Reads four bytes as a big-endian integer, most significant first: bytes 00 00 01 00 give
    // 256.
    auto be32 = [&](std::size_t at) {
        int value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value = value * 256 + static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    return {be32(16), be32(20)};
}

// Depth-first search over the path graph with an explicit stack, starting from the first node in
// the map's order. An empty graph counts as not connected.
bool connected(const PathGraph& graph) {
    if (graph.nodes.empty()) return false;
    std::set<std::string> seen{graph.nodes.begin()->first};
    std::vector<std::string> todo{graph.nodes.begin()->first};
    while (!todo.empty()) {
        auto node = todo.back();
        todo.pop_back();
        for (const auto& next : graph.neighbours(node))
            if (seen.insert(next).second) todo.push_back(next);
    }
    // Connected only if the search reached every node, since each node is added to seen at most
    // once.
    return seen.size() == graph.nodes.size();
}

// Checks only that each key is present, not the type or value stored under it.
bool hasKeys(const json& object, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        if (!object.contains(key)) return false;
    return true;
}

TEST(SampleSite, OfficeIsATwoFloorSiteWithMixedBeaconsPathsAndImages) {
    // The office sample is the file the walk and radio tests also load, so a failure here usually
    // explains theirs.
    auto site = SiteFile::load(kSites / "office.json");
    ASSERT_TRUE(site) << site.error().message;

    ASSERT_EQ(site->floors().size(), 2u);
    std::set<int> levels;
    for (const auto& floor : site->floors()) {
        levels.insert(floor.level);
        // Each floor is 60 m by 40 m; the device position checks further down use these bounds.
        EXPECT_NEAR(floor.widthM, 60.0, 0.01);
        EXPECT_NEAR(floor.heightM, 40.0, 0.01);
        EXPECT_TRUE(connected(floor.paths)) << floor.mapId;
        // The image is the map's own size, in pixels.
        auto maps = site->mapsOfSite(floor.siteId, "");
        ASSERT_TRUE(maps);
        for (const auto& record : *maps) {
            if (record["id"] != floor.mapId) continue;
            auto image = site->imageFile(record["url"].get<std::string>());
            ASSERT_TRUE(image) << record["url"];
            // The image's pixel size from its PNG header must equal the width and height the map
            // record states.
            EXPECT_EQ(pngSize(*image),
                      std::make_pair(record["width"].get<int>(), record["height"].get<int>()));
        }
    }
    EXPECT_EQ(levels, (std::set<int>{0, 1}));
    // Floors are indexed by position in floors(); the upper one must sit more than 2.5 m above the
    // lower.
    EXPECT_GT(site->floors()[1].altitude - site->floors()[0].altitude, 2.5);

    EXPECT_GE(site->devices().size(), 40u);
    EXPECT_LE(site->devices().size(), 60u);
    std::set<std::string> types;
    for (const auto& device : site->devices()) {
        types.insert(device.type);
        const Floor* floor = site->floor(device.mapId);
        // Every device's map must be one of the site's floors, which the bounds check then uses.
        ASSERT_NE(floor, nullptr);
        EXPECT_TRUE(device.position.x >= 0 && device.position.x <= floor->widthM &&
                    device.position.y >= 0 && device.position.y <= floor->heightM)
            << device.id;
    }
    // All five device types must appear at least once somewhere in the sample.
    EXPECT_EQ(types,
              (std::set<std::string>{"ap", "ble", "ibeacon", "eddystone-uid", "eddystone-url"}));
    EXPECT_FALSE(site->virtualBeacons().empty());
    // Each virtual beacon's answer carries its position in metres, which the SDK's proximity
    // calculator ranges from.
    for (const auto& beacon : site->virtualBeacons()) {
        const json* answer = site->virtualBeaconsOfMap(beacon.mapId);
        ASSERT_NE(answer, nullptr);
        // Records are matched by id; a record without an id reads as an empty string and never
        // matches.
        const auto record = std::find_if(answer->begin(), answer->end(), [&](const json& r) {
            return r.value("id", "") == beacon.id;
        });
        ASSERT_NE(record, answer->end()) << beacon.id;
        // A missing x_m or y_m falls back to -1, which no position inside the floor equals, so the
        // check fails.
        EXPECT_NEAR(record->value("x_m", -1.0), beacon.position.x, 1e-9) << beacon.id;
        EXPECT_NEAR(record->value("y_m", -1.0), beacon.position.y, 1e-9) << beacon.id;
    }
    // One transmitter per device, whatever its type.
    EXPECT_EQ(site->transmitters().size(), site->devices().size());

    // Stairs and a lift, each stopping on both floors.
    ASSERT_EQ(site->connectors().size(), 2u);
    // Each connector stops once on each of the two floors.
    for (const auto& connector : site->connectors()) EXPECT_EQ(connector.stops.size(), 2u);

    // The first element of each list carries the keys that the SDK's shape checks ask for.
    const auto& siteId = site->floors()[0].siteId;
    EXPECT_TRUE(
        hasKeys(site->sites()[0], {"name", "latlng", "org_id", "modified_time", "country_code",
                                   "address", "created_time", "id", "timezone"}));
    EXPECT_TRUE(
        hasKeys((*site->devicesOfSite(siteId))[0],
                {"major", "map_id", "uuid", "beam_disabled", "x", "y", "type", "id", "minors"}));
    EXPECT_TRUE(hasKeys((*site->mapsOfSite(siteId, ""))[0],
                        {"latlng_br", "width_m", "name", "url", "height_m", "latlng_tl", "site_id",
                         "org_id", "ppm", "height", "width", "thumbnail_url", "modified_time",
                         "origin_y", "origin_x", "created_time", "type", "id", "view"}));
}

// The committed sample is what its script writes: a change to one without the other fails here.
TEST(SampleSite, ScriptReproducesTheCommittedFiles) {
    // The process id keeps parallel test runs from sharing the folder; leftovers of an earlier run
    // are removed first.
    fs::path out = fs::temp_directory_path() / ("vesk_site_" + std::to_string(::getpid()));
    fs::remove_all(out);
    // Both the script path and the output folder are quoted so paths with spaces stay single
    // arguments.
    std::string command =
        "python3 \"" + (kSites / "make_office.py").string() + "\" \"" + out.string() + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // The two images and the JSON written by the script must match the committed files byte for
    // byte.
    for (const char* name : {"office.json", "images/office-f0.png", "images/office-f1.png"})
        EXPECT_EQ(readBytes(out / name), readBytes(kSites / name)) << name;
    fs::remove_all(out);
}

// A small valid site in a folder of its own, with one floor-plan image.
class SiteDocument : public ::testing::Test {
protected:
    // The folder name carries both the process id and the test name, so tests of this fixture
    // never share files, even when run in parallel.
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("vesk_site_doc_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir / "plans");
        // The image only has to exist for parse to accept it; its content is three bytes of text,
        // not a real PNG.
        std::ofstream(dir / "plans" / "m1.png") << "png";
        // Builds one path node with a pixel position and a map from neighbour name to edge weight.
        auto node = [](const char* name, double x, double y, json edges) {
            return json{{"name", name}, {"position", {{"x", x}, {"y", y}}}, {"edges", edges}};
        };
        // One site s1 with one map m1 of 100 by 50 pixels at ppm 10, so 10 m by 5 m, two devices
        // and one virtual beacon whose x_m and y_m equal its pixels divided by ppm.
        // MistakesAreNamed depends on this being valid, since each case changes exactly one thing.
        document = {
            {"format", "vesk-site"},
            {"version", 1},
            {"organisation", {{"id", kOrg}, {"name", "Org"}}},
            {"self", {{"name", "phone"}}},
            {"sites", json::array({{{"id", "s1"}, {"name", "Site"}, {"org_id", kOrg}}})},
            {"site_maps",
             {{"s1", json::array({{{"id", "m1"},
                                   {"name", "Floor"},
                                   {"site_id", "s1"},
                                   {"org_id", kOrg},
                                   {"ppm", 10},
                                   {"width", 100},
                                   {"height", 50},
                                   {"width_m", 10},
                                   {"height_m", 5},
                                   {"url", "{image_base}/plans/m1.png"},
                                   {"wayfinding_path",
                                    {{"nodes", json::array({node("a", 0, 0, {{"b", 5}}),
                                                            node("b", 50, 0, {{"a", 5}})})}}}}})}}},
            {"site_devices",
             {{"s1", json::array({{{"id", "c4-7f-51-a0-00-01"},
                                   {"type", "ap"},
                                   {"uuid", kOrg},
                                   {"major", 4660},
                                   {"minors", {1, 2}},
                                   {"map_id", "m1"},
                                   {"x", 20},
                                   {"y", 30},
                                   {"power", 4}},
                                  {{"id", "c4-7f-51-d0-00-01"},
                                   {"type", "eddystone-uid"},
                                   {"uuid", kOrg},
                                   {"major", 7},
                                   {"minors", {9}},
                                   {"map_id", "m1"},
                                   {"x", 80},
                                   {"y", 10},
                                   {"power", -8},
                                   {"eddystone_namespace", "8B0CA750E7A74E14BD99"},
                                   {"eddystone_instance", "000001000001"}}})}}},
            {"map_vbeacons",
             {{"m1", json::array({{{"id", "vb1"},
                                   {"name", "Desk"},
                                   {"uuid", kOrg},
                                   {"major", 1},
                                   {"minor", 2},
                                   {"power", -59},
                                   {"map_id", "m1"},
                                   {"x", 10},
                                   {"y", 10},
                                   {"x_m", 1.0},
                                   {"y_m", 1.0}}})}}},
            {"simulation",
             {{"floors", {{"m1", {{"level", 2}, {"altitude_m", 7.0}}}}},
              {"connectors", json::array()}}}};
    }
    void TearDown() override { fs::remove_all(dir); }

    // The fixture folder is the base that image URLs are resolved against and confined to.
    Result<SiteFile> parse() const { return SiteFile::parse(document, dir); }

    fs::path dir;
    json document;
};

TEST_F(SiteDocument, TypedViewsInMetresAndLevels) {
    auto site = parse();
    ASSERT_TRUE(site) << site.error().message;
    const Floor* floor = site->floor("m1");
    ASSERT_NE(floor, nullptr);
    EXPECT_EQ(floor->level, 2);
    EXPECT_EQ(floor->altitude, 7.0);
    // Node b sits at pixel (50, 0); dividing by ppm 10 gives (5, 0) metres.
    EXPECT_EQ(floor->paths.nodes.at("b"), (Point{5.0, 0.0}));
    // Edges are stored once per node pair, so a to b and b to a give a single edge.
    EXPECT_EQ(floor->paths.edges.size(), 1u);  // a-b listed from both ends
    ASSERT_EQ(site->devices().size(), 2u);
    // Pixels (20, 30) divided by ppm 10 give (2, 3) metres.
    EXPECT_EQ(site->devices()[0].position, (Point{2.0, 3.0}));
    EXPECT_EQ(site->virtualBeacons()[0].position, (Point{1.0, 1.0}));
    ASSERT_EQ(site->transmitters().size(), 2u);
    // The transmitter's floor is the level from the simulation section, 2, not a map index.
    EXPECT_EQ(site->transmitters()[0].floor, 2);
    EXPECT_EQ(site->transmitters()[0].powerAt1m, 4 - 59);
    // Two UID frames (one per minor) and the access point's scan response.
    EXPECT_EQ(site->transmitters()[0].frames.size(), 3u);

    // Identities as the SDK reports them: UUID in any letter case.
    std::string upper = kOrg;
    // The cast through unsigned char keeps std::toupper defined for every char value.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(site->deviceFor(upper, 4660, 2), nullptr);
    EXPECT_EQ(site->deviceFor(upper, 4660, 2)->id, "c4-7f-51-a0-00-01");
    // Minor 3 is not among the access point's minors {1, 2}, so no device matches.
    EXPECT_EQ(site->deviceFor(kOrg, 4660, 3), nullptr);
}

TEST_F(SiteDocument, RestAnswersAsStoredWithTheImageBaseFilledIn) {
    auto site = parse();
    ASSERT_TRUE(site) << site.error().message;
    // The REST views return the stored JSON unchanged.
    EXPECT_EQ(site->sites(), document["sites"]);
    EXPECT_EQ(*site->devicesOfSite("s1"), document["site_devices"]["s1"]);
    EXPECT_EQ(*site->virtualBeaconsOfMap("m1"), document["map_vbeacons"]["m1"]);
    // Unknown sites and lists the document lacks, such as zones, give null rather than an empty
    // array.
    EXPECT_EQ(site->devicesOfSite("s2"), nullptr);
    EXPECT_EQ(site->zonesOfSite("s1"), nullptr);
    EXPECT_FALSE(site->mapsOfSite("s2", "x"));

    // The {image_base} placeholder in the stored URL is replaced by the given base.
    auto maps = site->mapsOfSite("s1", "https://127.0.0.1:9/img");
    ASSERT_TRUE(maps);
    EXPECT_EQ((*maps)[0]["url"], "https://127.0.0.1:9/img/plans/m1.png");
    // A leading slash is optional; a file that does not exist or a path stepping out of the folder
    // gives no result.
    EXPECT_EQ(site->imageFile("/plans/m1.png"), dir / "plans" / "m1.png");
    EXPECT_EQ(site->imageFile("plans/m1.png"), dir / "plans" / "m1.png");
    EXPECT_FALSE(site->imageFile("plans/other.png"));
    EXPECT_FALSE(site->imageFile("../plans/m1.png"));

    // Site search: the access point's derived UID (namespace of its UUID, major and minor
    // little-endian), and a listed Eddystone-UID tag in any letter case of the file.
    json byAccessPoint = {{"7d3c2a615b4e4f1a9c8d",
                           {"34120200"
                            "0000"}}};
    json byTag = {{"8b0ca750e7a74e14bd99", {"000001000001"}}};
    // The same namespace as byAccessPoint but a different instance, which matches no device.
    json unknown = {{"7d3c2a615b4e4f1a9c8d", {"341203000000"}}};
    EXPECT_EQ(site->sitesForEddystone(byAccessPoint), document["sites"]);
    EXPECT_EQ(site->sitesForEddystone(byTag), document["sites"]);
    EXPECT_EQ(site->sitesForEddystone(unknown), json::array());
    // A query naming nothing matches no site and gives an empty array, not null.
    EXPECT_EQ(site->sitesForEddystone(json::array()), json::array());
}

// Each case changes one field of a fresh copy of the valid document; parse must fail with a
// message containing the expected text.
TEST_F(SiteDocument, MistakesAreNamed) {
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        const char* expected;
    };
    // Both helpers return references into the document passed in, so assignments through them
    // change that copy.
    auto device = [](json& d) -> json& { return d["site_devices"]["s1"][0]; };
    auto map = [](json& d) -> json& { return d["site_maps"]["s1"][0]; };
    const Case cases[] = {
        {"wrong version", [](json& d) { d["version"] = 2; }, "\"version\" must be 1"},
        {"organisation id", [](json& d) { d["organisation"]["id"] = "org"; }, "must be a UUID"},
        {"unknown type", [&](json& d) { device(d)["type"] = "wifi"; }, "\"type\" must be"},
        {"unknown map", [&](json& d) { device(d)["map_id"] = "m9"; }, "names no map"},
        {"access point id no MAC", [&](json& d) { device(d)["id"] = "ap-1"; }, "must be its MAC"},
        {"minor out of range",
         [&](json& d) {
             // 70000 lies above 65535, the largest value a 16-bit minor can hold.
             device(d)["minors"] = {1, 70000};
         },
         "every element of \"minors\""},
        {"major as text", [&](json& d) { device(d)["major"] = "7"; }, "\"major\" must be"},
        {"repeated device", [&](json& d) { d["site_devices"]["s1"][1]["id"] = device(d)["id"]; },
         "device id is repeated"},
        {"bad namespace",
         [](json& d) { d["site_devices"]["s1"][1]["eddystone_namespace"] = "8b0c"; },
         "20 hexadecimal digits"},
        {"devices of unknown site", [](json& d) { d["site_devices"]["s2"] = json::array(); },
         "no site of the site file"},
        {"zero ppm", [&](json& d) { map(d)["ppm"] = 0; }, "\"ppm\" must be above 0"},
        {"map of another site", [&](json& d) { map(d)["site_id"] = "s2"; }, "must be s1"},
        {"edge to unknown node",
         [&](json& d) {
             // The edge names node z, which the graph lacks.
             map(d)["wayfinding_path"]["nodes"][0]["edges"] = {{"z", 1}};
         },
         "edge to unknown node \"z\""},
        {"image outside the folder", [&](json& d) { map(d)["url"] = "{image_base}/../secret.png"; },
         "must name a file below the site file"},
        {"missing image", [&](json& d) { map(d)["url"] = "{image_base}/plans/none.png"; },
         "no image file"},
        {"virtual beacon on unknown map", [](json& d) { d["map_vbeacons"]["m9"] = json::array(); },
         "no map of the site file"},
        {"virtual beacon minor", [](json& d) { d["map_vbeacons"]["m1"][0].erase("minor"); },
         "\"minor\" is missing"},
        {"virtual beacon metres apart from its pixels",
         [](json& d) { d["map_vbeacons"]["m1"][0]["y_m"] = 10.0; },
         "map_vbeacons[\"m1\"][0]: \"y_m\" must be \"y\" divided by the map's ppm"},
        {"virtual beacon metres as text", [](json& d) { d["map_vbeacons"]["m1"][0]["x_m"] = "1"; },
         "\"x_m\" must be a number"},
        // The reference power travels in one signed byte of the frame.
        {"AltBeacon reference below a byte",
         [&](json& d) {
             // With type ble, power -100 plus -59 gives -159, below -128, the lowest value of a
             // signed byte.
             device(d)["type"] = "ble";
             device(d)["power"] = -100;
         },
         "\"power\" gives a reference power of -159 dBm, which an AltBeacon frame cannot carry"},
        {"Eddystone reference above a byte",
         [](json& d) {
             // An rssi_at_1m of 100 becomes a reference of 141, 41 higher, which is above 127.
             d["simulation"]["transmitters"] = {{"c4-7f-51-d0-00-01", {{"rssi_at_1m", 100}}}};
         },
         "\"rssi_at_1m\" gives a reference power of 141 dBm, which an Eddystone frame cannot"},
        {"access point reference below a byte",
         [](json& d) {
             // The same 41 is added for the access point: -170 becomes -129, just below -128.
             d["simulation"]["transmitters"] = {{"c4-7f-51-a0-00-01", {{"rssi_at_1m", -170}}}};
         },
         "reference power of -129 dBm"},
        {"connector to unknown node",
         [](json& d) {
             // The second stop names node q, which the m1 path graph lacks.
             d["simulation"]["connectors"] = {
                 {{"id", "s"},
                  {"kind", "stairs"},
                  {"seconds_per_floor", 10},
                  {"stops",
                   {{{"map_id", "m1"}, {"node", "a"}}, {{"map_id", "m1"}, {"node", "q"}}}}}};
         },
         "names no path node"},
    };
    for (const auto& c : cases) {
        // Copying the document for each case keeps one case's change from leaking into the next.
        json changed = document;
        c.change(changed);
        auto site = SiteFile::parse(changed, dir);
        ASSERT_FALSE(site) << c.name;
        // Only a substring is matched, so messages may carry more context, such as the field's
        // location.
        EXPECT_NE(site.error().message.find(c.expected), std::string::npos)
            << c.name << ": " << site.error().message;
    }
}

TEST(SiteFileLoad, UnreadableFilesAreErrorsNamingTheFile) {
    // The message must name the path that could not be read.
    auto missing = SiteFile::load("/nonexistent/site.json");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("/nonexistent/site.json"), std::string::npos);

    fs::path file = fs::temp_directory_path() / ("vesk_bad_site_" + std::to_string(::getpid()));
    // The JSON text is cut off after the first key, so it cannot be parsed.
    std::ofstream(file) << "{\"format\": ";
    auto broken = SiteFile::load(file);
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().message.find("not valid JSON"), std::string::npos);
    // Nested too deeply to be read safely: refused as malformed text is.
    std::ofstream(file, std::ios::trunc) << std::string(100000, '[') << std::string(100000, ']');
    // A hundred thousand nested arrays give the same error as malformed text rather than
    // exhausting the stack.
    auto deep = SiteFile::load(file);
    ASSERT_FALSE(deep);
    EXPECT_NE(deep.error().message.find("not valid JSON"), std::string::npos);
    fs::remove(file);
}

}  // namespace
}  // namespace vesk::sim
