// The engine exchange: the engine's map becomes the current map once cached, its headings are kept
// and its estimates reach the app.
#include "sdk/central/engine/engine_exchange.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/sdk/central/request/request_fixture.h"

namespace vesk::central::testing {
namespace {

using json = nlohmann::json;

// Records the dead-reckoning callbacks.
class DeadReckoningDelegate final : public VSKCentralManagerDelegate {
public:
    // Hands the base class the list of callbacks this type overrides, which the manager checks
    // before each call, so only the four overridden reports reach these vectors.
    DeadReckoningDelegate()
        : VSKCentralManagerDelegate(implementedCentralManagerDelegateOps<DeadReckoningDelegate>()) {
    }

    void veskManagerDidUpdateDRHeading(VSKCentralManager&, const json& estimate) override {
        headings.push_back(estimate);
    }
    // Besides the estimate, this records how many maps came with it, so a test can tell whether
    // the current map was attached. The date is checked here because every relative report in
    // these tests comes without one.
    void veskManagerDidUpdateDRRelativeLocationInMapsAt(VSKCentralManager&, const json& estimate,
                                                        const std::vector<services::VSKMap>& maps,
                                                        std::optional<VeskDate> date) override {
        relative.push_back(estimate);
        relativeMaps.push_back(maps.size());
        EXPECT_FALSE(date.has_value());
    }
    void veskManagerDidUpdateDRMapAt(VSKCentralManager&, const services::VSKMap& map,
                                     VeskDate) override {
        // An adopted map without an id is recorded as "", so each adoption still adds one entry.
        mapsAdopted.push_back(map.mapId().value_or(""));
    }
    void veskManagerDidUpdateDRBackendRelativeLocationInMapsAt(
        VSKCentralManager&, const json& estimate, const std::vector<services::VSKMap>& maps,
        std::optional<VeskDate>) override {
        backend.push_back(estimate);
        backendMaps.push_back(maps.size());
    }

    // Each callback appends exactly one entry. The tests compare whole vectors, which checks the
    // values and also how many times each callback fired.
    std::vector<json> headings, relative, backend;
    std::vector<std::size_t> relativeMaps, backendMaps;
    std::vector<std::string> mapsAdopted;
};

// A map carrying only its id, which is all the exchange compares when it looks for the engine's
// map in the cache.
services::VSKMap mapNamed(const std::string& id) {
    services::VSKMap map;
    map.setMapId(id);
    return map;
}

class EngineExchangeTest : public RequestTest {
protected:
    // The delegate can only be set after makeRequestManager() has created manager_.
    void SetUp() override {
        RequestTest::SetUp();
        makeRequestManager();
        manager_->setDelegate(dr);
    }
    // The stubbed engine returns the same dumped answer for any input. The exchange is then run on
    // an empty JSON object with the report flag on, and its parsed result is returned.
    json exchange(const json& answer) {
        engine->answer = [text = answer.dump()](std::string_view) { return text; };
        return impl().engineExchange().getAndProcessedDR("{}", true, 7);
    }
    // Writes through with() so the cache is changed under its own access, the way the exchange
    // reads it.
    void cache(const std::string& id) {
        fields().cachedImages.with(
            [&](std::map<std::string, services::VSKMap>& c) { c[id] = mapNamed(id); });
    }

    std::shared_ptr<DeadReckoningDelegate> dr = std::make_shared<DeadReckoningDelegate>();
};

// Starting from "m1" as current with "m2" in the cache, an answer on "m2" makes it current and
// sets mapObject. A second answer on the same map is not announced again, so mapsAdopted keeps one
// entry.
TEST_F(EngineExchangeTest, TheEnginesMapBecomesCurrentOnceItIsCached) {
    auto& f = fields();
    cache("m2");
    f.currentDRMapID.set("m1");
    exchange(engineAnswerOnMap("m2"));
    EXPECT_EQ(f.currentDRMapID.get(), "m2");
    ASSERT_TRUE(f.mapObject.get());
    EXPECT_EQ(f.mapObject.get()->mapId(), "m2");
    exchange(engineAnswerOnMap("m2"));
    EXPECT_EQ(dr->mapsAdopted, std::vector<std::string>{"m2"});

    // A map that is not cached changes nothing but is forgotten, so that it is announced once it
    // is cached and seen again.
    exchange(engineAnswerOnMap("m3"));
    // The id is cleared, but mapObject still holds "m2": only the current id is forgotten.
    EXPECT_EQ(f.currentDRMapID.get(), "");
    EXPECT_EQ(f.mapObject.get()->mapId(), "m2");
    cache("m3");
    // Because the id was cleared, "m3" now counts as new: it is adopted, announced, and the next
    // relative report carries that one map.
    exchange(engineAnswerOnMap("m3"));
    EXPECT_EQ(dr->mapsAdopted, (std::vector<std::string>{"m2", "m3"}));
    EXPECT_EQ(dr->relativeMaps.back(), 1u);
}

TEST_F(EngineExchangeTest, TheAppGetsTheEstimatesWithMotionAndTheHeadingsAreKept) {
    // With the engine reporting movement, the relative estimate gets "hasMotion": true. The
    // heading report gets the same client estimate without that key.
    engine->moving = true;
    const json answer = engineAnswerOnMap("m9");
    EXPECT_EQ(exchange(answer), answer);  // the answer, parsed for the request's engine block
    const json& client = answer["LocationEstimates"]["Client"];
    ASSERT_EQ(dr->headings.size(), 1u);
    EXPECT_EQ(dr->headings[0], client);  // without "hasMotion"
    json withMotion = client;
    withMotion["hasMotion"] = true;
    EXPECT_EQ(dr->relative, std::vector<json>{withMotion});
    EXPECT_EQ(dr->backend, std::vector<json>{answer["LocationEstimates"]["Backend"]});
    // No current map: both position reports come with an empty map list.
    EXPECT_EQ(dr->relativeMaps, std::vector<std::size_t>{0});
    EXPECT_EQ(dr->backendMaps, std::vector<std::size_t>{0});
    // The answer's offset and client figures are stored and served by the getters until an answer
    // replaces them.
    EXPECT_EQ(manager_->getDROffset(), json(0.5));
    EXPECT_EQ(manager_->getDRClient(), json(2.5));
}

// An answer that is not JSON parses to a discarded value. The stored offset, client figure and
// current map id are all cleared, each report is made with a null estimate, and the relative one
// carries only "hasMotion" false because the engine is not set moving here.
TEST_F(EngineExchangeTest, AnUnreadableAnswerStillReportsMotionAndClearsTheHeadings) {
    fields().drOffset.set(json(1.0));
    fields().currentDRMapID.set("m1");
    engine->answer = [](std::string_view) { return std::string("not json"); };
    EXPECT_TRUE(impl().engineExchange().getAndProcessedDR("{}", true, 1).is_discarded());
    EXPECT_FALSE(manager_->getDROffset().has_value());
    EXPECT_FALSE(manager_->getDRClient().has_value());
    EXPECT_EQ(fields().currentDRMapID.get(), "");
    EXPECT_EQ(dr->headings, std::vector<json>{json()});
    EXPECT_EQ(dr->relative, (std::vector<json>{json{{"hasMotion", false}}}));
    EXPECT_EQ(dr->backend, std::vector<json>{json()});

    // Without the report flag the app is told nothing.
    impl().engineExchange().getAndProcessedDR("{}", false, 2);
    // Still one heading, from the first call; the unflagged exchange added nothing.
    EXPECT_EQ(dr->headings.size(), 1u);
}

}  // namespace
}  // namespace vesk::central::testing
