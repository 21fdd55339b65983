// The REST router: decoding, bus posts by reply type, delegate calls, and the shape checks.
#include <gtest/gtest.h>

#include "platform/runtime/virtual_runtime.h"
#include "sdk/cloud/rest/rest_common.h"
#include "sdk/cloud/rest/vesk_rest_api_manager.h"
#include "sdk/cloud/session/vesk_web_socket_manager.h"
#include "sdk/services/event_bus.h"
#include "tests/sdk/services/recording_listener.h"

namespace vesk::cloud {
namespace {

using nlohmann::json;
using BusOp = services::VeskCommonDelegateOp;

// Records every delegate call with the number of bus posts seen before it.
class RecordingRouterDelegate final : public VeskRestApiManagerDelegate {
public:
    explicit RecordingRouterDelegate(const services::testing::RecordingListener& listener,
                                     std::initializer_list<Op> optional = {})
        : VeskRestApiManagerDelegate(optional), listener_(listener) {}

    // One entry per callback, in arrival order. busPostsBefore is the listener's call count at the
    // moment of the callback, so a test can tell whether the bus post came before the delegate
    // call or after it.
    struct Call {
        std::string what;
        json value;
        std::size_t busPostsBefore;
    };
    std::vector<Call> calls;

    // Each override records under its own prefix, plus the type or query where there is one, so a
    // test can tell which callback ran by comparing one string.
    void didReceiveRestResponseForType(const json& reply, const std::string& type) override {
        add("rest:" + type, reply);
    }
    void didReceiveLocationResponse(const json& response) override { add("location", response); }
    // A null message is recorded as the string "nil", so that a call made without a message still
    // leaves a visible entry.
    void didReceiveNotificationResponse(const json* message) override {
        add("notification", message ? *message : json("nil"));
    }
    void didSeeFailureMessagesInWebSocket(const std::string& text) override {
        add("failure", text);
    }
    void didReceiveRestResponseForRestQuery(const json& reply, const std::string& query) override {
        add("untyped:" + query, reply);
    }
    // A failure carries no body, so the recorded value is an empty json.
    void didFailRestQueryForType(const std::string& type) override { add("failed:" + type, {}); }

private:
    // Snapshots the listener's count now; a bus post made later does not change an entry already
    // taken.
    void add(std::string what, json value) {
        calls.push_back({std::move(what), std::move(value), listener_.calls().size()});
    }
    const services::testing::RecordingListener& listener_;
};

// Each test gets one session, and a router bound to that session. freshListeners hangs a bus, a
// recording listener and a delegate on the router.
class RestRouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The factory returns an empty pointer, so no transport object exists. The tests call the
        // router's callbacks themselves, passing *session_ as the source.
        session_ = VeskWebSocketManager::initWithUrlWithVenueIDWithVenuePassword(
            "wss://terminator.test/ws", "org1", "secret", runtime_,
            [](const std::string&) { return std::shared_ptr<VeskCloudTransport>(); });
        // Binding makes the router the session's message delegate, which
        // RouterBecomesTheSessionsMessageDelegateUntilUnbound checks.
        router_ = VeskRestApiManager::initWithWebSocketManager(session_);
        freshListeners();
    }
    // A new bus, listener and delegate on the router.
    void freshListeners() {
        // The listener joins the new bus before the bus reaches the router, so the router's first
        // post is already recorded. Replacing all three parts gives every count a start at zero.
        bus_ = std::make_shared<services::VeskCommonDelegateManager>();
        listener_ = std::make_shared<services::testing::RecordingListener>();
        delegate_ = std::make_shared<RecordingRouterDelegate>(*listener_);
        bus_->addDelegate(listener_);
        router_->setVeskCommonDelegateManagerInstance(bus_);
        router_->setDelegate(delegate_);
    }
    // Only the ops, in posting order; a test that needs the posted text reads listener_->calls()
    // directly.
    std::vector<BusOp> busOps() const {
        std::vector<BusOp> ops;
        for (const auto& call : listener_->calls()) ops.push_back(call.op);
        return ops;
    }

    // Declared before the session and router, so it is destroyed after both of them.
    platform::VirtualRuntime runtime_;
    std::shared_ptr<VeskWebSocketManager> session_;
    std::shared_ptr<VeskRestApiManager> router_;
    std::shared_ptr<services::VeskCommonDelegateManager> bus_;
    std::shared_ptr<services::testing::RecordingListener> listener_;
    std::shared_ptr<RecordingRouterDelegate> delegate_;
};

TEST_F(RestRouterTest, TypedRepliesArePostedByTypeThenHandedToTheDelegate) {
    // post is the bus op expected for the type, or nullopt where the type posts nothing and only
    // reaches the delegate.
    struct Case {
        const char* type;
        std::optional<BusOp> post;
    };
    const Case cases[] = {
        {"sites", BusOp::DidReceiveSiteInformation},
        {"beacons", BusOp::DidReceiveBeaconInformation},
        {"maps", BusOp::DidReceiveMapInformation},
        {"vbeacons", BusOp::DidReceiveVirtualBeaconInformation},
        {"update-self", BusOp::DidReceiveClientUpdate},
        {"self", BusOp::DidReceiveClientInformation},
        {"site_search", BusOp::DidReceiveSiteSearchInformation},
        {"zones", std::nullopt},
        {"rfdiags-start", std::nullopt},
        {"something else", std::nullopt},
    };
    // An array holding one object. It checks that the delegate gets the decoded array unchanged
    // and that the bus gets text equal to reply.dump().
    const json reply = json::array({{{"id", "s1"}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // A fresh delegate and listener for each case, so calls[0] and busOps() see only this
        // case's reply.
        freshListeners();
        router_->webSocketDidReceiveRestResponseAndType(*session_, reply.dump(), c.type);
        ASSERT_EQ(delegate_->calls.size(), 1u);
        EXPECT_EQ(delegate_->calls[0].what, std::string("rest:") + c.type);
        EXPECT_EQ(delegate_->calls[0].value, reply);  // an array stays an array
        if (c.post) {
            ASSERT_EQ(busOps(), std::vector<BusOp>{*c.post});
            EXPECT_EQ(listener_->calls()[0].args, reply.dump());
            // One bus post was counted before the delegate call, so the post comes first.
            EXPECT_EQ(delegate_->calls[0].busPostsBefore, 1u);  // the bus hears first
        } else {
            EXPECT_TRUE(busOps().empty());
        }
    }
}

TEST_F(RestRouterTest, UndecodableBodiesReachNeitherBusNorDelegate) {
    // Nested past the reader's limit: as undecodable as malformed text, so that no listener copies
    // or prints it.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // An empty body, malformed text, a JSON string, a number and null are all rejected, as is the
    // deep nesting.
    for (const std::string& body :
         {std::string(), std::string("{not json"), std::string("\"a text\""), std::string("42"),
          std::string("null"), deep}) {
        SCOPED_TRACE(body.substr(0, 16));
        // This goes through the typed path. The fixture's delegate does not declare
        // DidFailRestQueryForType, so even a failure notice for "sites" would leave calls empty.
        // The next test shows a delegate that declares it.
        router_->webSocketDidReceiveRestResponseAndType(*session_, body, "sites");
        router_->webSocketDidReceiveRestResponse(*session_, body);
        router_->webSocketDidReceiveMessage(*session_, platform::ReceivedJson(body));
    }
    EXPECT_TRUE(delegate_->calls.empty());
    EXPECT_TRUE(busOps().empty());
}

// Every typed query ends in its reply or in a failure of its type, so that whoever awaits the
// reply stops awaiting it: a reply that does not decode, and a query whose handle a newer query
// took before its reply came.
TEST_F(RestRouterTest, QueriesThatBringNoReplyReachTheDelegateAsFailuresOfTheirType) {
    // This delegate declares both failure callbacks, so the router reports the undecodable reply
    // and the displaced query to it.
    auto awaiting = std::make_shared<RecordingRouterDelegate>(
        *listener_, std::initializer_list<VeskRestApiManagerDelegate::Op>{
                        VeskRestApiManagerDelegate::Op::DidFailRestQueryForType,
                        VeskRestApiManagerDelegate::Op::DidSeeFailureMessagesInWebSocket});
    router_->setDelegate(awaiting);
    // An undecodable typed reply reaches the delegate as a failure of its type, here "maps", and
    // posts nothing to the bus.
    router_->webSocketDidReceiveRestResponseAndType(*session_, "{not json", "maps");
    ASSERT_EQ(awaiting->calls.size(), 1u);
    EXPECT_EQ(awaiting->calls[0].what, "failed:maps");
    EXPECT_TRUE(busOps().empty());

    // One "beacons" query, then 255 "zones" queries: 256 in all. The delegate still holds only the
    // single failure from before.
    session_->sendRESTQueryAndType("/sites/s1/devices", "beacons");
    for (int i = 0; i < 255; ++i) session_->sendRESTQueryAndType("/sites/s1/stats/zones", "zones");
    runtime_.runUntilIdle();
    EXPECT_EQ(awaiting->calls.size(), 1u) << "256 queries fit";
    // The 257th query. RESTHandlerToTypeMapping then maps handle "0" to "zones", so this query
    // reused handle "0" from the beacons query. The delegate first gets a failure text, then
    // "failed:beacons".
    session_->sendRESTQueryAndType("/sites/s2/stats/zones", "zones");
    runtime_.runUntilIdle();
    ASSERT_EQ(awaiting->calls.size(), 3u);
    EXPECT_EQ(awaiting->calls[1].what, "failure");
    EXPECT_EQ(awaiting->calls[2].what, "failed:beacons");
    EXPECT_EQ(session_->RESTHandlerToTypeMapping().at("0"), "zones");
}

// The full object carries MapName, VeskID, X, Y, Radius and ReplyPath. The same object without
// Radius is dropped, and so is the plain text "Health Check Ping", which is not JSON.
TEST_F(RestRouterTest, LocationResponsesNeedAllSixKeys) {
    const json full = {{"MapName", "m"}, {"VeskID", "v"}, {"X", 1},
                       {"Y", 2},         {"Radius", 3},   {"ReplyPath", {{"Opaque", "o"}}}};
    router_->webSocketDidReceiveMessage(*session_, platform::ReceivedJson(full.dump()));
    json withoutRadius = full;
    withoutRadius.erase("Radius");
    router_->webSocketDidReceiveMessage(*session_, platform::ReceivedJson(withoutRadius.dump()));
    router_->webSocketDidReceiveMessage(*session_, platform::ReceivedJson("Health Check Ping"));
    ASSERT_EQ(delegate_->calls.size(), 1u);
    EXPECT_EQ(delegate_->calls[0].what, "location");
    EXPECT_EQ(delegate_->calls[0].value, full);
}

TEST_F(RestRouterTest, ClientMessagesAndFailureTextsArePassedOn) {
    // A client message that decodes reaches the delegate as the notification. The text "not json"
    // reaches it with a null message, recorded as "nil".
    router_->webSocketDidReceiveClientMsg(
        *session_, platform::ReceivedJson(R"({"type":"zone-event","message":{}})"));
    router_->webSocketDidReceiveClientMsg(*session_, platform::ReceivedJson("not json"));
    router_->webSocketDidFailWithMessage(*session_, "ep-closing");  // optional: not implemented
    // The same failure text is sent again to a delegate that declares
    // DidSeeFailureMessagesInWebSocket; only this one records it.
    auto withFailures = std::make_shared<RecordingRouterDelegate>(
        *listener_, std::initializer_list<VeskRestApiManagerDelegate::Op>{
                        VeskRestApiManagerDelegate::Op::DidSeeFailureMessagesInWebSocket});
    router_->setDelegate(withFailures);
    router_->webSocketDidFailWithMessage(*session_, "ep-closing");

    ASSERT_EQ(delegate_->calls.size(), 2u);
    EXPECT_EQ(delegate_->calls[0].value["type"], "zone-event");
    EXPECT_EQ(delegate_->calls[1].value, "nil");
    ASSERT_EQ(withFailures->calls.size(), 1u);
    EXPECT_EQ(withFailures->calls[0].value, "ep-closing");
    // Only the object that has both "message" and "recipient" counts as a notification from the
    // EP.
    EXPECT_TRUE(VeskRestApiManager::isNotificationFromEP({{"message", 1}, {"recipient", 2}}));
    EXPECT_FALSE(VeskRestApiManager::isNotificationFromEP({{"message", 1}}));
}

TEST_F(RestRouterTest, UntypedRepliesFollowTheRestQueryString) {
    auto untyped = std::make_shared<RecordingRouterDelegate>(
        *listener_, std::initializer_list<VeskRestApiManagerDelegate::Op>{
                        VeskRestApiManagerDelegate::Op::DidReceiveRestResponseForRestQuery});
    router_->setDelegate(untyped);
    const json sites = json::array({{{"id", "s1"}}});
    // No query string has been set yet, so the reply reaches neither the delegate nor the bus.
    router_->webSocketDidReceiveRestResponse(*session_, sites.dump());  // empty query: nothing
    router_->setRestQueryString("sites");
    router_->webSocketDidReceiveRestResponse(*session_, sites.dump());
    router_->setRestQueryString("site_search");
    // Under "site_search" the same array adds no delegate call and no bus post; only the "sites"
    // reply did both.
    router_->webSocketDidReceiveRestResponse(*session_, sites.dump());

    ASSERT_EQ(untyped->calls.size(), 1u);
    EXPECT_EQ(untyped->calls[0].what, "untyped:sites");
    // The "sites" reply is also kept as the router's site list.
    EXPECT_EQ(router_->siteList(), sites);
    EXPECT_EQ(busOps(), std::vector<BusOp>{BusOp::DidReceiveSiteInformation});
}

TEST_F(RestRouterTest, RouterBecomesTheSessionsMessageDelegateUntilUnbound) {
    EXPECT_EQ(router_->veskWebSocketManager(), session_);
    // Clearing the web delegate unbinds the router, so it no longer reports a session.
    router_->setWebDelegate(nullptr);
    EXPECT_EQ(router_->veskWebSocketManager(), nullptr);
}

// Each check requires an array whose first element is an object holding every key of its shape.
// Later elements are not looked at, so the site list passes with 1 as its second element. An empty
// array or a bare object passes no check.
TEST(RESTCommon, ShapeChecksLookAtTheFirstElementsKeys) {
    const json site = {{"name", ""},          {"latlng", ""},       {"org_id", ""},
                       {"modified_time", ""}, {"country_code", ""}, {"address", ""},
                       {"created_time", ""},  {"id", ""},           {"timezone", ""}};
    json withoutTimezone = site;
    withoutTimezone.erase("timezone");
    const json beacon = {
        {"major", 1}, {"map_id", ""}, {"uuid", ""}, {"beam_disabled", false}, {"x", 0},
        {"y", 0},     {"type", ""},   {"id", ""},   {"minors", json::array()}};
    json map = json::object();
    for (const char* key :
         {"latlng_br", "width_m", "name", "url", "height_m", "latlng_tl", "site_id", "org_id",
          "ppm", "height", "width", "thumbnail_url", "modified_time", "origin_y", "origin_x",
          "created_time", "type", "id", "view"}) {
        // A null value still counts, because the check looks only for the key.
        map[key] = nullptr;  // presence is enough
    }
    struct Case {
        const char* name;
        json object;
        bool sites, beacons, maps;
    };
    const Case cases[] = {
        {"site list", json::array({site, 1}), true, false, false},
        {"device list", json::array({beacon}), false, true, false},
        {"map list", json::array({map}), false, false, true},
        {"empty list", json::array(), false, false, false},
        {"a site alone", site, false, false, false},
        {"first site lacks timezone", json::array({withoutTimezone, site}), false, false, false},
        {"first element not an object", json::array({1, site}), false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RESTCommon::isSites(c.object), c.sites);
        EXPECT_EQ(RESTCommon::isBeacons(c.object), c.beacons);
        EXPECT_EQ(RESTCommon::isMaps(c.object), c.maps);
    }
}

}  // namespace
}  // namespace vesk::cloud
