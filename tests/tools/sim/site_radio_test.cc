// The simulated radio sends the sample site's devices, and the scanner hears them under the
// identities that the site's device list gives it.
#include <gtest/gtest.h>

#include "platform/sim/radio.h"
#include "tests/sdk/sensing/scanner_harness.h"
#include "tools/sim/site_file.h"

namespace vesk::sim {
namespace {

namespace psim = platform::sim;

const std::filesystem::path kOffice = std::filesystem::path(VESK_SIM_SITES_DIR) / "office.json";

class SiteRadioTest : public sensing::testing::ScannerHarness {
protected:
    void SetUp() override {
        ScannerHarness::SetUp();
        auto loaded = SiteFile::load(kOffice);
        ASSERT_TRUE(loaded) << loaded.error().message;
        site.emplace(std::move(*loaded));
        // What the central manager hands the scanner from the device lists: the filter table,
        // the qBLE list under lower-case UUIDs, and the third party beacons.
        const auto& siteId = site->floors().front().siteId;
        const auto& devices = *site->devicesOfSite(siteId);
        table->procuredBeaconResponseAndOrgID(devices, site->organisationId());
        services::VeskQBLEList qble;
        for (const auto& device : site->devices())
            for (int minor : device.minors) qble[device.uuid][device.major].push_back(minor);
        scanner->setQBleList(qble);
        scanner->setOrgID(site->organisationId());
    }

    // Beams heard in `seconds` at (x, y) on `level`, with neither noise nor loss.
    std::vector<sensing::BeamRecord> listen(double x, double y, int level, double seconds) {
        psim::PathLossModel model;
        model.noiseSigma = 0.0;
        model.lossProbability = 0.0;
        psim::SimulatedRadio radio(runtime, adapter, 5, model);
        auto added = radio.addSiteFile(kOffice);
        EXPECT_TRUE(added);
        if (added) {
            EXPECT_EQ(*added, site->devices().size());
        }
        radio.setListener(x, y, level);
        scanner->start();
        radio.start();
        runtime.advance(seconds);
        radio.stop();
        return scanner->getBeaconInformation();
    }

    std::optional<SiteFile> site;
};

TEST_F(SiteRadioTest, EveryKindIsHeardUnderItsOrganisationIdentity) {
    auto beams = listen(30.0, 20.0, 0, 3.0);
    std::set<std::string> heardTypes;
    for (const auto& beam : beams) {
        const PlacedDevice* device =
            site->deviceFor(beam.uuid, std::stoi(beam.major), std::stoi(beam.minor));
        ASSERT_NE(device, nullptr) << beam.uuid << " " << beam.major << " " << beam.minor;
        heardTypes.insert(device->type);
    }
    // Eddystone-URL frames are recorded, never reported as beams.
    EXPECT_EQ(heardTypes, (std::set<std::string>{"ap", "ble", "ibeacon", "eddystone-uid"}));
    auto typeText = scanner->getBeaconTypesInformation();
    for (const char* type : {"Altbeacon;", "Eddystone;", "SRsp-iBeacon;"})
        EXPECT_NE(typeText.find(type), std::string::npos) << typeText;
}

TEST_F(SiteRadioTest, StrongestBeamIsTheNearestDeviceOfTheListenersFloor) {
    // Beside access point 1 of each floor, at (10 m, 12 m).
    for (int level : {0, 1}) {
        auto beams = listen(10.0, 12.0, level, 2.0);
        ASSERT_FALSE(beams.empty());
        const PlacedDevice* strongest = site->deviceFor(
            beams.front().uuid, std::stoi(beams.front().major), std::stoi(beams.front().minor));
        ASSERT_NE(strongest, nullptr);
        EXPECT_EQ(strongest->type, "ap");
        EXPECT_EQ(strongest->position, (Point{10.0, 12.0}));
        EXPECT_EQ(site->floor(strongest->mapId)->level, level);
        scanner->stop();
    }
}

TEST(SiteRadio, FileThatCannotBeReadAddsNothing) {
    platform::VirtualRuntime runtime;
    auto adapter = platform::bluetooth::SimulatedAdapter::create();
    psim::SimulatedRadio radio(runtime, adapter, 1);
    auto added = radio.addSiteFile("/nonexistent/site.json");
    EXPECT_FALSE(added);
    radio.start();
    runtime.advance(1.0);
    EXPECT_EQ(radio.packetsHeard() + radio.packetsLost(), 0u);
}

}  // namespace
}  // namespace vesk::sim
