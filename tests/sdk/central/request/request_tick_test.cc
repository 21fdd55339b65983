// The request tick: what it sends, skips or caches, over which transport, with which counters.
#include <gtest/gtest.h>

#include "sdk/central/request/offline_request_cache.h"
#include "tests/sdk/central/request/request_fixture.h"

namespace vesk::central::testing {
namespace {

using json = nlohmann::json;

// A connected tick with three beams sends one request; the checks cover its keys, the one-shot
// latency, the counters it moves, and how the next tick differs.
TEST_F(RequestTest, ASendingTickHandsOneCompressedRequestToTheWebSocket) {
    makeRequestManager();
    manager_->setShouldShowVerboseLogs(true);
    connect();
    setBeams(3);
    // Latency is a one-shot value: the first request carries it, and the field reads 0 afterwards,
    // so the second request has no "Latency" key.
    fields().latency = 20.0;
    tick();

    const auto requests = sentRequests();
    ASSERT_EQ(requests.size(), 1u);
    // sentRequests() merges both kinds, so this second count shows that the one request went as
    // compressed "requestData" and not as text.
    ASSERT_EQ(transport().sentOf("requestData").size(), 1u);  // compressed
    const json& request = requests[0];
    for (const char* key : kRequestKeys) EXPECT_TRUE(request.contains(key)) << key;
    EXPECT_TRUE(request.contains("Latency"));
    EXPECT_FALSE(request.contains("Background"));
    EXPECT_EQ(request["SeqNum"], 1);
    EXPECT_EQ(request["WebsocketNum"], 1);
    EXPECT_EQ(request["Beacon"].size(), 3u);
    EXPECT_EQ(request["isFirstRequest"], true);
    // The engine saw the request and answered with it.
    ASSERT_EQ(engine->requests.size(), 1u);

    auto& f = fields();
    // The field holds the next number to use: the request carried 1, so it now reads 2.
    EXPECT_EQ(f.seqNum, 2);
    EXPECT_EQ(f.totalRequests, 1);
    // connect() zeroed this counter, so 1 means exactly this send is still unanswered.
    EXPECT_EQ(f.numMessageSentWithNoResponseCounter, 1);
    EXPECT_EQ(f.latency, 0.0);
    EXPECT_FALSE(f.isFirstRequest);
    // Over the WebSocket the request table gains the key "1"; the UDP test shows the key following
    // the frame's handle instead.
    EXPECT_TRUE(f.requestHandlerCounterDict.get().count("1"));
    EXPECT_EQ(delegate_->callsStarting("code:Begin sending JSON via TCP. Waiting for LE results:7")
                  .size(),
              1u);
    EXPECT_TRUE(delegate_->callsStarting("code:Begin sending JSON via UDP").empty());

    // The second request: its statistics describe the first, the first-request line is not
    // repeated, and a tick half a second after the previous one is counted.
    delegate_->clear();
    // Read before the clock moves, so the later check sees exactly the one increment from a tick
    // half a second after the last.
    const auto ticksTooSoon = f.minCounter.load();
    runtime_.advance(0.5);
    tick();
    ASSERT_EQ(sentRequests().size(), 2u);
    const json second = sentRequests()[1];
    EXPECT_EQ(second["SeqNum"], 2);
    EXPECT_EQ(second["TotalReqs"], 1);
    EXPECT_EQ(second["isFirstRequest"], false);
    EXPECT_FALSE(second.contains("Latency"));
    // "0.000000kbps" is the text of a rate never recorded; the second request's statistics
    // describe the first request, whose sizes were recorded.
    EXPECT_NE(second["Stats"]["Uncompressed"], "0.000000kbps");
    EXPECT_NE(second["Stats"]["Compressed"], "0.000000kbps");
    EXPECT_EQ(f.minCounter, ticksTooSoon + 1);
    const auto verbose = delegate_->callsStarting("verbose:");
    EXPECT_TRUE(std::find(verbose.begin(), verbose.end(),
                          "verbose:TCP. Compressed. First request was sent") == verbose.end());
    // The last protocol reported on the common bus names the WebSocket path.
    EXPECT_EQ(busCalls(services::VeskCommonDelegateOp::DidUpdateProtocol).back(), "TCP");
}

// Compression is turned off before connecting, so both ticks go out as plain "request" text, but
// the first-request line still appears only once.
TEST_F(RequestTest, TheFirstRequestOfAConnectionIsAnnouncedOnce) {
    makeRequestManager();
    manager_->setShouldShowVerboseLogs(true);
    fields().shouldCompressData = false;
    connect();
    setBeams(1);
    tick();
    tick();
    EXPECT_EQ(transport().sentOf("request").size(), 2u);  // as text
    EXPECT_EQ(
        delegate_->callsStarting("verbose:TCP. Not Compressed. First request was sent").size(), 1u);
}

// 150 beams are set, and only 99 reach the request.
TEST_F(RequestTest, ARequestCarriesTheStrongest99Beams) {
    makeRequestManager();
    connect();
    setBeams(150);
    tick();
    const auto requests = sentRequests();
    ASSERT_EQ(requests.size(), 1u);
    const json& beams = requests[0]["Beacon"];
    // The cap holds however many beams were supplied.
    ASSERT_EQ(beams.size(), 99u);
    EXPECT_EQ(beams.front()["Minor"], "0");
    EXPECT_EQ(beams.back()["Minor"], "98");
}

// Each case fails to send for a different reason: no connection, no beams, or micro-location only.
// None of them uses a sequence number, caches, or consumes the pending latency.
TEST_F(RequestTest, TicksThatCannotSendLeaveTheSequenceAndTheOneShotValues) {
    struct Case {
        const char* name;
        bool connected;
        std::size_t beams;
        bool microLocation;
    };
    const Case cases[] = {
        {"link down", false, 2, false},
        {"no beams", true, 0, false},
        {"micro-location only", true, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's manager and recorded transports are dropped first; otherwise
        // sentRequests() and fields() would still see them.
        manager_.reset();
        transports_.clear();
        makeRequestManager();
        if (c.connected) connect();
        manager_->setShouldDoJustMicroLocation(c.microLocation);
        setBeams(c.beams);
        // setBeams(0) leaves an empty array; this replaces it with null, so the tick has no beacon
        // info at all.
        if (c.beams == 0) manager_->setBeaconInfo(nullptr);
        fields().latency = 30.0;
        tick();
        EXPECT_TRUE(sentRequests().empty());
        EXPECT_EQ(fields().seqNum, 1);
        EXPECT_EQ(fields().totalRequests, 0);
        EXPECT_EQ(fields().jsonCache.size(), 0u);
        EXPECT_EQ(fields().latency, 30.0);
        // Only the no-beams case counts a tick without beacons; connect() or a fresh manager left
        // the counter at zero.
        EXPECT_EQ(fields().noBeaconsHeard, c.beams == 0 ? 1 : 0);
    }
}

// Three ticks during an outage are cached, and the first tick on a new link sends them oldest
// first before its own request.
TEST_F(RequestTest, AnOutageIsCachedAndTheFirstReachableTickSendsItOldestFirst) {
    makeRequestManager();
    connect();
    setBeams(2);
    network_->setStatus(platform::NetworkStatus::NotReachable);
    fields().latency = 15.0;
    // Each tick still asks the engine and takes a sequence number (1, 2, 3), and the clock moves a
    // second between ticks so the dates differ.
    for (int i = 0; i < 3; ++i) {
        tick();
        runtime_.advance(1.0);
    }
    auto& f = fields();
    EXPECT_TRUE(sentRequests().empty());
    EXPECT_EQ(f.jsonCache.size(), 3u);
    EXPECT_EQ(f.seqNum, 4);
    EXPECT_EQ(engine->requests.size(), 3u);
    // The session let its transport go; until the close arrives it still reads connected, and
    // a tick then keeps the cache.
    ASSERT_TRUE(session());
    // Going unreachable made the session close its transport once.
    EXPECT_EQ(transport().closes, 1);
    network_->setStatus(platform::NetworkStatus::ReachableViaWiFi);
    runtime_.advance(1.0);
    // The network is reachable, but the session still reads connected on the released transport,
    // so nothing is sent and the cache and sequence stay as they were.
    tick();
    EXPECT_TRUE(sentRequests().empty());
    EXPECT_EQ(f.jsonCache.size(), 3u);
    EXPECT_EQ(f.seqNum, 4);

    // That tick found the link let go and asked for a new one; the new link's first tick sends
    // the cache, oldest first, then its own request.
    ASSERT_EQ(transports_.size(), 2u);
    // The cloud's side of the new link; stopDispatchData() then halts the timer after its first
    // tick, the one that empties the cache.
    authenticate();
    impl().session().stopDispatchData();
    runtime_.runUntilIdle();
    const auto requests = sentRequests();
    ASSERT_EQ(requests.size(), 4u);
    std::vector<std::string> dates;
    for (int i = 0; i < 4; ++i) {
        // Cached requests keep the numbers they were built with (1 to 3), and the new tick uses 4.
        EXPECT_EQ(requests[i]["SeqNum"], i + 1);
        EXPECT_TRUE(requests[i].contains("DateSent"));
        dates.push_back(requests[i]["Date"].get<std::string>());
    }
    // Oldest first shows in the dates; a second passed between the first and last, so they differ.
    EXPECT_TRUE(std::is_sorted(dates.begin(), dates.end()));
    EXPECT_NE(dates[0], dates[3]);
    // The latency set before the outage was put into the first cached request only.
    EXPECT_EQ(requests[0]["Latency"], 15);  // the one-shot value went with the first request only
    for (int i = 1; i < 4; ++i) EXPECT_FALSE(requests[i].contains("Latency"));
    EXPECT_EQ(f.totalRequests, 4);
    EXPECT_EQ(f.seqNum, 5);
    EXPECT_EQ(f.jsonCache.size(), 0u);
    // Each cached request counts as a send: its notice, its own handle in the request table.
    EXPECT_EQ(delegate_->callsStarting("code:Begin sending JSON via TCP").size(), 4u);
    // Each of the four sends adds its own entry to the request table.
    EXPECT_EQ(f.requestHandlerCounterDict.get().size(), 4u);
    EXPECT_FALSE(f.lastInternetDown.get().has_value());
    EXPECT_EQ(f.noInternet, 0);  // set from the outage, cleared by the sends that followed
}

// Without a connection or network, micro-location-only mode still builds and caches a request,
// unlike the connected case above where it sends nothing.
TEST_F(RequestTest, MicroLocationOnlyStillCachesWhileTheNetworkIsDown) {
    makeRequestManager();
    setBeams(1);
    manager_->setShouldDoJustMicroLocation(true);
    network_->setStatus(platform::NetworkStatus::NotReachable);
    tick();
    EXPECT_EQ(fields().jsonCache.size(), 1u);
    // The cached request used sequence number 1, so the next is 2.
    EXPECT_EQ(fields().seqNum, 2);
}

// Over UDP the request goes as an "ep-req" frame, and the request table is keyed by the handle as
// the answer will carry it.
TEST_F(RequestTest, OverUdpTheRequestTableUsesTheHandleTheAnswerWillCarry) {
    makeRequestManager();
    connect();
    setBeams(1);
    // A loopback channel with an empty configuration; setting isUsingUDP then routes the tick to
    // it instead of the WebSocket.
    impl().replaceUdpChannel("127.0.0.1", 4433, json::object());
    fields().isUsingUDP = true;
    const auto channel = impl().udpManager();
    ASSERT_TRUE(channel);
    // The tag's low byte becomes 200: the answer's handle reads as -56.
    for (int i = 0; i < 200; ++i) (void)channel->send("warm-up");
    runtime_.runUntilIdle();
    tick();

    EXPECT_TRUE(sentRequests().empty());  // nothing on the WebSocket
    std::lock_guard lock(udpSocket->mutex);
    // 200 warm-up datagrams plus the request make 201, with the request last.
    ASSERT_EQ(udpSocket->datagrams.size(), 201u);
    const auto frame = cloud::parseEpFrame(udpSocket->datagrams.back());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->subject, "ep-req");
    EXPECT_EQ(frame->handle, 200);
    const json request =
        json::parse(requestText(std::string(frame->payloadText())), nullptr, false);
    EXPECT_EQ(request["SeqNum"], 1);
    const auto table = fields().requestHandlerCounterDict.get();
    // The key is the signed reading of the frame's handle, not the sequence number 1 the request
    // carries.
    EXPECT_TRUE(table.count("-56"));
    EXPECT_EQ(delegate_->callsStarting("code:Begin sending JSON via UDP. Waiting for LE results:7")
                  .size(),
              1u);
    EXPECT_TRUE(delegate_->callsStarting("code:Begin sending JSON via TCP").empty());
}

// Four cases cover both transports, each with and without compression; each case runs two ticks
// and checks both payloads and the notices.
TEST_F(RequestTest, EachTransportCarriesTheRequestCompressedOrAsText) {
    struct Case {
        bool udp;
        bool compress;
        const char* firstLine;
    };
    const Case cases[] = {
        {false, true, "verbose:TCP. Compressed. First request was sent"},
        {false, false, "verbose:TCP. Not Compressed. First request was sent"},
        {true, true, "verbose:UDP. Compressed. First request was sent"},
        {true, false, "verbose:UDP. Not Compressed. First request was sent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstLine);
        manager_.reset();
        transports_.clear();
        delegate_->clear();
        // A fresh socket for each case, so datagrams from earlier cases are not counted.
        udpSocket = std::make_shared<RecordingUdpSocket>();
        makeRequestManager();
        manager_->setShouldShowVerboseLogs(true);
        fields().shouldCompressData = c.compress;
        connect();
        setBeams(2);
        if (c.udp) {
            impl().replaceUdpChannel("127.0.0.1", 4433, json::object());
            fields().isUsingUDP = true;
        }
        tick();
        tick();

        // The payload as handed over: the flag byte and a raw deflate stream, or the JSON text.
        std::vector<std::string> payloads;
        if (c.udp) {
            EXPECT_TRUE(sentRequests().empty());
            std::lock_guard lock(udpSocket->mutex);
            for (const auto& datagram : udpSocket->datagrams) {
                const auto frame = cloud::parseEpFrame(datagram);
                ASSERT_TRUE(frame);
                // Only request frames are kept; the channel may send frames with other subjects.
                if (frame->subject == "ep-req") payloads.emplace_back(frame->payloadText());
            }
        } else {
            // The kind used for the other compression setting must not appear at all.
            EXPECT_TRUE(transport().sentOf(c.compress ? "request" : "requestData").empty());
            payloads = transport().sentOf(c.compress ? "requestData" : "request");
        }
        ASSERT_EQ(payloads.size(), 2u);
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            ASSERT_FALSE(payloads[i].empty());
            // The first byte is 0x01 exactly when compression is on; requestText() relies on the
            // same flag, and JSON text never starts with that byte.
            EXPECT_EQ(static_cast<std::uint8_t>(payloads[i][0]) == 0x01, c.compress);
            const json request = json::parse(requestText(payloads[i]), nullptr, false);
            ASSERT_TRUE(request.is_object());
            EXPECT_EQ(request["SeqNum"], static_cast<int>(i + 1));
            EXPECT_EQ(request["Stats"]["Compression"], c.compress ? "T" : "F");
            // The sizes describe the previous request; without compression the compressed size
            // is never recorded.
            if (i == 1) {
                EXPECT_NE(request["Stats"]["Uncompressed"], "0.000000kbps");
                // Taken together, 0.000000kbps for the compressed rate appears exactly when
                // compression is off.
                EXPECT_EQ(request["Stats"]["Compressed"] == "0.000000kbps", !c.compress);
            }
        }
        EXPECT_EQ(delegate_->callsStarting(c.firstLine).size(), 1u);
        const std::string via = c.udp ? "UDP" : "TCP";
        const std::string other = c.udp ? "TCP" : "UDP";
        // One send notice for each tick, naming only the transport that was used.
        EXPECT_EQ(
            delegate_
                ->callsStarting("code:Begin sending JSON via " + via + ". Waiting for LE results:7")
                .size(),
            2u);
        EXPECT_TRUE(delegate_->callsStarting("code:Begin sending JSON via " + other).empty());
        EXPECT_EQ(delegate_->callsStarting("verbose:Sending JSON via " + via).size(), 2u);
    }
}

// sendAppropriately is called directly with counters already set, so each statistic it publishes
// can be checked by number.
TEST_F(RequestTest, SendsKeepTheUnansweredShareAndTheBackgroundSendCount) {
    makeRequestManager();
    auto& f = fields();
    auto& process = CentralManager::process();
    // Three requests sent before, one of them in this session, two unanswered in a row; the
    // session's unanswered count was reset below zero.
    f.numMessageSent = 3;
    f.numMessageSessionSent = 1;
    f.numMessagesUnanswered = -2;
    f.numMessageSentWithNoResponseCounter = 2;
    f.noInternet = 12;
    // In the background, with the sending state set and app state 2, each send adds one to the
    // background counter: 4 becomes 5, then 6.
    process.veskCentralManagerBackgroundState = VeskCentralManagerBackgroundStateSending;
    process.sendInBackgroundCounterInSeconds = 4;
    Session::setAppState(2);

    auto& tickPart = impl().requestTick();
    // The date given here is the one published as the location request date: 100.0 shows as "100".
    tickPart.sendAppropriately(std::string(R"({"SeqNum":1})"), delegate_, 100.0, false);
    tickPart.sendAppropriately(std::string(R"({"SeqNum":2})"), delegate_, 101.0, false);
    using BusOp = services::VeskCommonDelegateOp;
    EXPECT_EQ(busCalls(BusOp::DidUpdateUnansweredRequestPercentage),
              (std::vector<std::string>{"0", "33.3333"}));
    EXPECT_EQ(busCalls(BusOp::DidUpdateConsecutiveUnansweredRequestPercentage),
              (std::vector<std::string>{"50", "60"}));
    EXPECT_EQ(busCalls(BusOp::DidUpdateLocationRequestDate),
              (std::vector<std::string>{"100", "101"}));
    EXPECT_EQ(f.numMessageSent, 5);
    EXPECT_EQ(f.numMessageSessionSent, 3);
    EXPECT_EQ(f.numMessagesUnanswered, 2);
    EXPECT_EQ(f.numMessageSentWithNoResponseCounter, 4);
    EXPECT_EQ(f.totalRequests, 2);
    // The earlier value of 12 is cleared by a send.
    EXPECT_EQ(f.noInternet, 0);
    EXPECT_EQ(process.sendInBackgroundCounterInSeconds, 6);
    // The previous counter holds the value before the last increment, which is 5.
    EXPECT_EQ(process.previousSendInBackgroundCounterInSeconds, 5);

    // In the foreground the background count is left alone.
    Session::setAppState(0);
    tickPart.sendAppropriately(std::string(R"({"SeqNum":3})"), delegate_, 102.0, false);
    EXPECT_EQ(process.sendInBackgroundCounterInSeconds, 6);
    EXPECT_EQ(f.totalRequests, 3);
}

TEST_F(RequestTest, SendAppropriatelyCountsOnlyRequestBytes) {
    makeRequestManager();
    auto& tickPart = impl().requestTick();
    // A missing payload is logged as an empty message and counted nowhere.
    tickPart.sendAppropriately(std::nullopt, delegate_, 0.0, false);
    // The "{}" payload with the last argument true is not counted either, and it does not add a
    // second empty-message log.
    tickPart.sendAppropriately(std::string("{}"), delegate_, 0.0, true);
    EXPECT_EQ(delegate_->callsStarting("log:JSON Message is empty").size(), 1u);
    EXPECT_EQ(fields().totalRequests, 0);
    EXPECT_EQ(fields().numMessageSent, 0);
}

// Appending 305 entries keeps the newest kMaxRequests and drops five, so the survivors run from
// sequence 6 to 305; takeAll() empties the cache and resets its byte count.
TEST(OfflineRequestCache, KeepsTheNewestWithinItsLimitsAndCountsWhatItDrops) {
    OfflineRequestCache cache;
    for (int i = 1; i <= 305; ++i) cache.append({"{}", i, 1});
    EXPECT_EQ(cache.size(), OfflineRequestCache::kMaxRequests);
    EXPECT_EQ(cache.dropped(), 5u);
    auto taken = cache.takeAll();
    EXPECT_EQ(taken.front().seqNum, 6);
    EXPECT_EQ(taken.back().seqNum, 305);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.bytes(), 0u);

    // The byte limit: three requests of 3 MiB do not fit in 8 MiB; one larger than the limit is
    // still kept, alone.
    const std::string big(3u << 20, 'x');
    // Each entry is 3 << 20 bytes (3 MiB). Three of them make 9 MiB, which is over the 8 MiB
    // limit, so the oldest is dropped; the dropped count carries over from before takeAll(), going
    // from 5 to 6.
    for (int i = 0; i < 3; ++i) cache.append({big, i, 1});
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.dropped(), 6u);
    // A 9 MiB entry is over the limit by itself; it evicts the two others and is kept alone.
    cache.append({std::string(9u << 20, 'y'), 9, 1});
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.takeAll().front().seqNum, 9);
}

TEST_F(RequestTest, RequestsDroppedByTheOfflineCacheAreCountedInTheStatistics) {
    makeRequestManager();
    // The statistics have no "CacheDropped" key until the cache has dropped something.
    EXPECT_FALSE(builder().packetStats().contains("CacheDropped"));
    // kMaxRequests + 1 appends go one past the limit, so exactly one entry is dropped.
    for (std::size_t i = 0; i <= OfflineRequestCache::kMaxRequests; ++i)
        fields().jsonCache.append({"{}", 1, 1});
    EXPECT_EQ(builder().packetStats()["CacheDropped"], 1);
}

}  // namespace
}  // namespace vesk::central::testing
