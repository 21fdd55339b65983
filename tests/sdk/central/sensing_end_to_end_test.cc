// The micro-location manager, the iBeacon transmitter and the proximity calculator that a manager
// made without stand-ins uses, against the stand-in cloud and the simulated radio: another phone
// hears the asset advertisement, the cloud's virtual beacons reach the app's proximity delegate,
// and in micro-location mode the organisation's omni beacons heard up close reach the app.
#include <gtest/gtest.h>

#include <mutex>

#include "platform/bluetooth/simulated_central_manager.h"
#include "platform/sim/radio.h"
#include "sdk/central/core/central_manager.h"
#include "sdk/central/core/sensing_defaults.h"
#include "tests/sdk/central/end_to_end_fixture.h"
#include "tests/sdk/central/site_data/site_harness.h"
#include "tools/sim/site_file.h"

namespace vesk::central::testing {
namespace {

namespace bt = platform::bluetooth;
using nlohmann::json;

using cloud::testing_support::kFloor0;

// The app's proximity delegate. Computations report on a global queue.
class ProximityApp final : public sensing::VSKProximityDelegate {
public:
    ProximityApp()
        : VSKProximityDelegate(sensing::implementedProximityDelegateOps<ProximityApp>()) {}
    void didUpdatedBeacons(const json& beacons) override {
        std::lock_guard lock(mutex_);
        lists_.push_back(beacons);
    }
    void didDiscoverBeaconsProximityInformationForLocation(
        const std::vector<sensing::VSKProximityResult>& results,
        services::Point2D location) override {
        std::lock_guard lock(mutex_);
        computations_.push_back({results, location});
    }
    std::vector<json> lists() const {
        std::lock_guard lock(mutex_);
        return lists_;
    }
    struct Computation {
        std::vector<sensing::VSKProximityResult> results;
        services::Point2D location;
    };
    std::vector<Computation> computations() const {
        std::lock_guard lock(mutex_);
        return computations_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<json> lists_;
    std::vector<Computation> computations_;
};

// Every advertisement a central manager of another phone hears.
class OtherPhone final : public bt::CentralManagerDelegate {
public:
    void centralManagerDidUpdateState(bt::CentralManager&) override {}
    void centralManagerDidDiscoverPeripheralAdvertisementDataRSSI(
        bt::CentralManager&, const bt::Peripheral&, const bt::AdvertisementData& advertisement,
        int) override {
        std::lock_guard lock(mutex_);
        heard_.push_back(advertisement);
    }
    std::vector<bt::AdvertisementData> heard() const {
        std::lock_guard lock(mutex_);
        return heard_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<bt::AdvertisementData> heard_;
};

// The app's delegate, with the micro-location events besides the site callbacks.
class MicroLocationApp final : public VSKCentralManagerDelegate {
public:
    MicroLocationApp()
        : VSKCentralManagerDelegate(implementedCentralManagerDelegateOps<MicroLocationApp>()) {}
    void veskManagerDidUpdateProximityToMinor(VSKCentralManager&, std::int32_t minor) override {
        std::lock_guard lock(mutex_);
        minors_.push_back(minor);
    }
    std::vector<std::int32_t> minors() const {
        std::lock_guard lock(mutex_);
        return minors_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::int32_t> minors_;
};

class SensingEndToEndTest : public CentralEndToEnd {
protected:
    SensingEndToEndTest() : CentralEndToEnd({}) {}
};

TEST_F(SensingEndToEndTest, AnotherPhoneHearsTheAssetAdvertisementOfTheDefaultPlatform) {
    // The transmitter's peripheral manager is the platform's: the shared simulated adapter.
    makeManager(std::make_shared<SiteDelegate>());
    auto phoneB = bt::SimulatedAdapter::create();
    platform::sim::PathLossModel model;
    model.lossProbability = 0.0;
    platform::sim::SimulatedRadio radio(runtime_, phoneB, 7, model);
    platform::sim::SimBeacon placement;
    placement.peripheral = {"phone-a", std::nullopt};
    placement.x = 2.0;
    placement.interval = 0.1;
    radio.addAdvertisingPhone(placement, bt::SimulatedAdapter::shared());
    auto listener = std::make_shared<OtherPhone>();
    auto central = phoneB->makeCentralManager(listener, runtime_.makeQueue("phone-b"), {});
    central->scanForPeripheralsWithServices({}, {true});
    radio.start();

    manager_->startAssetTransmission();
    runtime_.advance(1.0);
    auto heard = listener->heard();
    ASSERT_GE(heard.size(), 5u) << "the asset advertisement was not heard";
    // The iBeacon of the device UUID, major 123 and minor 456, at the default calibration.
    const auto asset = bt::beaconPeripheralData(kDeviceUuid, 123, 456);
    ASSERT_TRUE(asset);
    for (const auto& packet : heard) EXPECT_EQ(packet.manufacturerData, asset->manufacturerData);

    // A stop takes the phone off the air; a start puts it back.
    manager_->stopAssetTransmission();
    runtime_.advance(0.5);
    const std::size_t before = listener->heard().size();
    runtime_.advance(1.0);
    EXPECT_EQ(listener->heard().size(), before);
    manager_->startAssetTransmission();
    runtime_.advance(1.0);
    EXPECT_GT(listener->heard().size(), before);
    radio.stop();
}

TEST_F(SensingEndToEndTest, TheCloudsVirtualBeaconsReachTheProximityDelegateWithResults) {
    // The sample site as it is: its virtual beacons carry their positions in metres.
    ASSERT_EQ(siteFile(), kSampleSites / "office.json");
    auto app = std::make_shared<SiteDelegate>();
    auto proximity = std::make_shared<ProximityApp>();
    makeManager(app);
    manager_->setProximityDelegate(proximity);
    ASSERT_NO_FATAL_FAILURE(startAndWaitForLink());

    manager_->getVBeaconsForMapID(kFloor0);
    ASSERT_TRUE(pumpUntil([&] { return !proximity->lists().empty(); }))
        << "the virtual beacons did not reach the proximity calculator";
    const json list = proximity->lists().front();
    ASSERT_TRUE(list.is_array());
    ASSERT_GE(list.size(), 2u);

    // At the first virtual beacon: it is the nearest, "Immediate", and every beacon has a result.
    ASSERT_TRUE(list[0].contains("x_m") && list[0].contains("y_m"))
        << "the cloud's virtual beacons carry no position in metres";
    const double x = list[0]["x_m"].get<double>();
    const double y = list[0]["y_m"].get<double>();
    manager_->startVirtualBeaconProximity(services::VSKPoint(x, y));
    ASSERT_TRUE(pumpUntil([&] { return !proximity->computations().empty(); }))
        << "no proximity results";
    const auto computation = proximity->computations().front();
    EXPECT_DOUBLE_EQ(computation.location.x, x);
    EXPECT_DOUBLE_EQ(computation.location.y, y);
    ASSERT_EQ(computation.results.size(), list.size());
    EXPECT_EQ(computation.results[0].proximity, "Immediate");
    EXPECT_FLOAT_EQ(computation.results[0].distance, 0.0f);
    EXPECT_EQ(computation.results[0].beaconDetail.value("id", ""), list[0].value("id", ""));
    EXPECT_GT(computation.results[1].distance, 1.0f);
}

TEST_F(SensingEndToEndTest, InMicroLocationModeAnOmniBeaconHeardUpCloseReachesTheApp) {
    auto app = std::make_shared<MicroLocationApp>();
    makeManager(app);
    manager_->setShouldDoJustMicroLocation(true);
    ASSERT_NO_FATAL_FAILURE(startAndWaitForLink());
    const auto micro =
        std::dynamic_pointer_cast<SensingMicroLocation>(impl().veskMicroLocationManagerInstance());
    ASSERT_TRUE(micro) << "the manager made no micro-location manager of its own";
    EXPECT_TRUE(micro->manager()->shouldGenerateProximityNotifications());

    // The site's beacons: the bus's beacon list gives micro-location its omni minors.
    manager_->getSiteDictionary();
    ASSERT_TRUE(pumpUntil([&] { return !micro->manager()->omniMinorList().empty(); }))
        << "the beacon list did not reach micro-location";

    // The phone right next to the site's first access point, which beams its minors fast enough
    // for each to be heard strongly several times a second.
    const auto site = sim::SiteFile::load(kSampleSites / "office.json");
    ASSERT_TRUE(site);
    platform::sim::SimBeacon ap = site->transmitters().front();
    ap.interval = 0.04;
    platform::sim::PathLossModel quiet;
    quiet.noiseSigma = 0.0;
    quiet.lossProbability = 0.0;
    platform::sim::SimulatedRadio radio(runtime_, adapter_, 5, quiet);
    radio.addBeacon(ap);
    radio.setListener(ap.x + 0.5, ap.y, ap.floor);
    radio.start();
    runtime_.advance(3.0);
    radio.stop();
    runtime_.advance(1.0);
    const auto minors = app->minors();
    ASSERT_FALSE(minors.empty()) << "no micro-location event reached the app";
    const auto omni = micro->manager()->omniMinorList();
    for (const auto minor : minors) {
        EXPECT_NE(std::find(omni.begin(), omni.end(), minor), omni.end()) << minor;
    }

    // Stopping the updates switches the events off.
    manager_->stopLocationUpdates();
    runtime_.runUntilIdle();
    EXPECT_FALSE(micro->manager()->shouldGenerateProximityNotifications());
}

}  // namespace
}  // namespace vesk::central::testing
