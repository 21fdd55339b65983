// The window of REST queries out: order, room, failures of the session to take a query, the cap of
// those that wait, and a connection's end.
#include "sdk/central/site_data/rest_query_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::central {
namespace {

// A session stand-in that records what it takes, and takes nothing while it is "down".
struct TakingSession {
    bool up = true;
    std::vector<std::string> sent;
    RestQueryWindow::Send sender() {
        return [this](const RestQuery& query) {
            // While down, it refuses every query not marked always, such as the site search in the
            // second test. Returning false tells the window that the session did not take the
            // query.
            if (!up && !query.always) return false;
            // A full query is recorded by its "url" field, or empty when it has none; a path query
            // is recorded by its path.
            sent.push_back(query.full ? query.full->value("url", "") : query.path);
            return true;
        };
    }
};

RestQuery getQuery(const std::string& path, const std::string& type = "beacons") {
    // The fields are the reply type, the path, no full body and not always. The type defaults to
    // beacons so that the queries share one type.
    return {type, path, std::nullopt, false};
}

TEST(RestQueryWindow, AtMostTheLimitIsOutAndTheRestGoesOutInOrderAsRepliesCome) {
    TakingSession session;
    // Two may be out at once and ten may wait; the cap test below, where (1, 2) refuses the fourth
    // query, bears out this order.
    RestQueryWindow window(2, 10);
    for (const char* path : {"/a", "/b", "/c", "/d"})
        window.submit(getQuery(path), session.sender());
    // The limit counts all types together, so the maps query waits behind the beacons queries even
    // though no maps query is out.
    window.submit(getQuery("/m", "maps"), session.sender());
    EXPECT_EQ(session.sent, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(window.waiting(), 3u);
    // A reply of a type none is out for makes no room.
    window.settled("zones", session.sender());
    EXPECT_EQ(session.sent.size(), 2u);
    // Each beacons reply frees one place, and the oldest waiting query takes it: /c, then /d on
    // the next reply, then /m.
    window.settled("beacons", session.sender());
    EXPECT_EQ(session.sent, (std::vector<std::string>{"/a", "/b", "/c"}));
    window.settled("beacons", session.sender());
    window.settled("beacons", session.sender());
    EXPECT_EQ(session.sent, (std::vector<std::string>{"/a", "/b", "/c", "/d", "/m"}));
    // /d and /m now fill both places.
    EXPECT_EQ(window.inFlight(), 2u);
    EXPECT_EQ(window.waiting(), 0u);
}

TEST(RestQueryWindow, WhatWaitsStaysWhileTheSessionCannotTakeItAndGoesOutAfter) {
    TakingSession session;
    RestQueryWindow window(1, 10);
    window.submit(getQuery("/a"), session.sender());
    window.submit(getQuery("/b"), session.sender());
    window.submit({"site_search", {}, nlohmann::json{{"url", "/sites/search"}}, true},
                  session.sender());
    session.up = false;
    // The freed place goes to /b, which the session refuses. The window stops there, so the site
    // search behind it is not sent even though it would be taken.
    window.settled("beacons", session.sender());
    EXPECT_EQ(session.sent, std::vector<std::string>{"/a"}) << "the first that waits goes first";
    EXPECT_EQ(window.waiting(), 2u);
    session.up = true;
    // Once the session is up, /b takes the one place; the site search keeps waiting because the
    // limit is one.
    window.sendWaiting(session.sender());
    EXPECT_EQ(session.sent, (std::vector<std::string>{"/a", "/b"}));
    // With room and nothing waiting, a query the session does not take is not kept.
    RestQueryWindow empty(1, 10);
    session.up = false;
    // NotSent, unlike Waiting, means the window queued nothing.
    EXPECT_EQ(empty.submit(getQuery("/x"), session.sender()), RestQueryWindow::Submitted::NotSent);
    EXPECT_EQ(empty.waiting(), 0u);
}

TEST(RestQueryWindow, BeyondTheCapAQueryIsRefused) {
    TakingSession session;
    RestQueryWindow window(1, 2);
    // One place is out and two may wait, so /a is sent, /b and /c fill the waiting cap, and /d
    // finds both full.
    EXPECT_EQ(window.submit(getQuery("/a"), session.sender()), RestQueryWindow::Submitted::Sent);
    EXPECT_EQ(window.submit(getQuery("/b"), session.sender()), RestQueryWindow::Submitted::Waiting);
    EXPECT_EQ(window.submit(getQuery("/c"), session.sender()), RestQueryWindow::Submitted::Waiting);
    EXPECT_EQ(window.submit(getQuery("/d"), session.sender()), RestQueryWindow::Submitted::Refused);
}

TEST(RestQueryWindow, AConnectionsEndHandsBackWhatWasOutAndItCanGoOutFirstOnTheNext) {
    TakingSession session;
    RestQueryWindow window(2, 10);
    window.submit(getQuery("/a"), session.sender());
    window.submit(getQuery("/m", "maps"), session.sender());
    window.submit(getQuery("/b"), session.sender());
    std::vector<std::string> lost;
    // lost() hands back the queries that were out, in the order they went out, and empties the
    // in-flight set; /b, which was waiting, keeps waiting.
    for (auto& query : window.lost()) lost.push_back(query.path);
    EXPECT_EQ(lost, (std::vector<std::string>{"/a", "/m"}));
    EXPECT_EQ(window.inFlight(), 0u);
    // waitFirst puts the handed-back /a ahead of /b, so it goes out before what was already
    // waiting.
    window.waitFirst({getQuery("/a")});
    session.sent.clear();
    window.sendWaiting(session.sender());
    EXPECT_EQ(session.sent, (std::vector<std::string>{"/a", "/b"}));
    // A reply settles the earliest query out of its type.
    window.submit(getQuery("/m2", "maps"), session.sender());
    // The reply frees /a's place rather than /b's, and the waiting /m2 takes it, so the lost list
    // is /b then /m2.
    window.settled("beacons", session.sender());
    std::vector<std::string> left;
    for (auto& query : window.lost()) left.push_back(query.path);
    EXPECT_EQ(left, (std::vector<std::string>{"/b", "/m2"}));
}

TEST(RestQueryWindow, OnlyGetQueriesCountAsSafeToAskAgain) {
    EXPECT_TRUE(getQuery("/sites").isGet());
    // A full query counts as a GET only when its method is "GET"; a path query always counts.
    EXPECT_TRUE((RestQuery{"self", {}, nlohmann::json{{"method", "GET"}}, false}.isGet()));
    EXPECT_FALSE(
        (RestQuery{"rfdiags-start", {}, nlohmann::json{{"method", "POST"}}, false}.isGet()));
    // A full query with no method is not taken as a GET.
    EXPECT_FALSE((RestQuery{"x", {}, nlohmann::json::object(), false}.isGet()));
}

}  // namespace
}  // namespace vesk::central
