// The exact text of a location request for a fixed input, byte for byte: what the engine reads
// and what the WebSocket carries.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "sdk/services/helpers/device_helper.h"
#include "sdk/services/helpers/info_collector.h"
#include "tests/sdk/central/request/request_fixture.h"

namespace vesk::central::testing {
namespace {

using json = nlohmann::json;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces every occurrence of `value` (when not empty) by `name`, so that a reference text does
// not depend on the machine or the build that made it.
void mask(std::string& text, const std::string& value, const std::string& name) {
    if (value.empty()) return;
    for (std::size_t at = text.find(value); at != std::string::npos;
         at = text.find(value, at + name.size())) {
        text.replace(at, value.size(), name);
    }
}

class RequestTextTest : public RequestTest {
protected:
    // Values of the build and the machine, masked in the texts compared.
    std::string masked(std::string text) {
        auto& f = fields();
        mask(text, f.sdkInfoString.get().value_or(""), "@SDK@");
        mask(text, services::VSKDeviceHelper::getDeviceModel(), "@MODEL@");
        mask(text, services::VSKDeviceHelper::getDeviceGranularModelUnchanged(), "@RAWMODEL@");
        mask(text, services::VSKDeviceHelper::getDeviceVersionNumber(), "@OSVERSION@");
        mask(text, f.clientName.get(), "@NAME@");
        mask(text, f.appName.get(), "@APP@");
        return text;
    }
};

// Beams with a string that is not UTF-8, a second of motion samples with fractional values, the
// app's message entries, and an engine that answers with its own keys and a packed state.
TEST_F(RequestTextTest, ARequestsTextIsPinnedByteForByte) {
    makeRequestManager();
    connect();
    manager_->setUnitTesting();
    json beams = json::array();
    for (int i = 0; i < 4; ++i) {
        beams.push_back({{"UUID", "f7826da6-4fa2-4e98-8024-bc5b71e0893e"},
                         {"Major", std::to_string(100 + i)},
                         {"Minor", std::to_string(i)},
                         {"TxPower", -59},
                         {"RSSIs", {-61 - i, -70 + i, -55}},
                         {"Frame", i == 2 ? std::string("<02\xff\x01\"\\>") : "<0201>"}});
    }
    manager_->setBeaconInfo(beams);
    auto& f = fields();
    for (int i = 0; i < 6; ++i) {
        const double t = 1767225600.0 + i / 6.0;
        f.deviceAccelerationInformation.append({t, 0.0123 * i, -0.0456, 0.981});
        f.deviceQuaternionInformation.append({t, 0.01, 0.02, 0.7071, 0.7071});
        // Rotation rates and headings are single precision, widened in the text.
        f.deviceGyroscopeInformation.append({t, 1e-7f, -0.02f, 3e21f});
        f.deviceHeadingInformation.append({t, 93.5f, 90.5f, 5.0f, 21.3, -4.2 * i, -38.9});
        f.deviceAltimeterInformation.append({1013.25 + i});
    }
    f.shouldSendMillibars = true;
    f.latency = 20.4;
    f.msgDict.set(json{{"Alert", "caf\xc3\xa9 \t"}, {"LocEst", "from the app"}});
    f.shouldSendDRInternalsAlways = true;
    engine->answer = [](std::string_view) {
        return json{{"DrParams", {{"P", 1.5}, {"Q", json::array()}}},
                    {"LocEst", {{"X", 2.25}, {"Y", -1}}},
                    {"Sequence", 4},
                    {"DRVersion", "1.2"},
                    {"DRInternals", {{"Hash", "abc"}, {"State", "full"}, {"StateLite", "lite"}}},
                    {"Beacon", json::array()}}
            .dump();
    };
    tick();

    ASSERT_EQ(engine->requests.size(), 1u);
    const auto sent = transport().sentOf("requestData");
    ASSERT_EQ(sent.size(), 1u);
    const std::string dir = VESK_REQUEST_GOLDEN_DIR;
    const std::string toEngine = masked(engine->requests[0]);
    const std::string onTheWire = masked(requestText(sent[0]));
    if (std::getenv("VESK_WRITE_GOLDEN")) {
        std::ofstream(dir + "/engine_request.json", std::ios::binary) << toEngine;
        std::ofstream(dir + "/sent_request.json", std::ios::binary) << onTheWire;
    }
    EXPECT_EQ(toEngine, readFile(dir + "/engine_request.json"));
    EXPECT_EQ(onTheWire, readFile(dir + "/sent_request.json"));
}

// The beams and the sample series are written from the fields straight into the text. Whatever
// else the request holds, the text stays the library's canonical form (members in key order, each
// once), the written members are in it unless the app's message entries set the same keys
// themselves, and the data-collection copy of the request carries what was sent.
TEST_F(RequestTextTest, WrittenMembersTakeTheirPlaceAmongTheMembers) {
    makeRequestManager();
    connect();
    manager_->setUnitTesting();
    fields().isCollectionOn = true;
    const json beams = json::array({{{"Minor", "1"}, {"RSSIs", {-60, -61}}, {"Frame", "<02\xff>"}},
                                    {{"Minor", "2"}, {"RSSIs", json::array()}}});
    const json acceleration = json::parse(R"([{"Time":2.5,"X":0.125,"Y":-1.0,"Z":1e-9}])");
    struct Case {
        const char* name;
        std::optional<json> appEntries;
        json sentBeams;
        json sentAcceleration;
    };
    const Case cases[] = {
        {"no entries of the app", std::nullopt, beams, acceleration},
        {"entries around Beacon", json{{"Alert", "a"}, {"Zone", 3}, {"BeaconType", "app's"}}, beams,
         acceleration},
        {"the app's own Beacon", json{{"Beacon", "app's"}, {"Alert", "a"}}, json("app's"),
         acceleration},
        {"the app's Beacon is null", json{{"Beacon", nullptr}}, json(nullptr), acceleration},
        {"the app's own LinearAcc", json{{"LinearAcc", 7}, {"Beacon", nullptr}}, json(nullptr),
         json(7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager_->setBeaconInfo(beams);
        fields().shouldSendAllAccelerometer = true;
        fields().deviceAccelerationInformation.append({2.5, 0.125, -1.0, 1e-9});
        if (c.appEntries) fields().msgDict.set(*c.appEntries);
        tick();
        const auto sent = transport().sentOf("requestData");
        ASSERT_FALSE(sent.empty());
        ASSERT_FALSE(engine->requests.empty());
        const json expected =
            json::parse(c.sentBeams.dump(-1, ' ', false, json::error_handler_t::replace));
        for (const std::string& text : {engine->requests.back(), requestText(sent.back())}) {
            const json request = json::parse(text, nullptr, false);
            ASSERT_TRUE(request.is_object());
            EXPECT_EQ(request.dump(-1, ' ', false, json::error_handler_t::replace), text);
            EXPECT_EQ(request["Beacon"], expected);
            EXPECT_EQ(request["LinearAcc"], c.sentAcceleration);
            EXPECT_EQ(request["Quaternion"], json::array());
        }
        const auto walk = transport().sentOf("walk");
        ASSERT_FALSE(walk.empty());
        const json copy = json::parse(walk.back())["Request"];
        EXPECT_EQ(copy["Beacon"], expected);
        EXPECT_EQ(copy["LinearAcc"], c.sentAcceleration);
        EXPECT_EQ(copy["Compass"], json::array());
    }
}

}  // namespace
}  // namespace vesk::central::testing
