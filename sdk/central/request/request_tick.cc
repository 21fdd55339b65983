/*
 * Runs one location-request tick. newSend gathers the beams, the pressure and the timing and
 * builds the document through RequestBuilder. It then hands the document to sendOrSkip, which
 * sends it after any cached requests, or to cache, which stores it while the internet is
 * unreachable. sendRequest updates the counters, optionally compresses the text, and sends it over
 * UDP or the websocket session. It records the send time under the key the answer will carry. App
 * and bus notices raised under f.lock are gathered in an AppNotices and told once the lock is
 * released. The one-shot values are consumed only when a request is sent or cached.
 */
#include "sdk/central/request/request_tick.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "sdk/central/core/central_manager.h"
#include "sdk/central/request/app_notices.h"
#include "sdk/central/request/request_builder.h"
#include "sdk/central/request/request_one_shots.h"
#include "sdk/cloud/session/vesk_web_socket_manager.h"
#include "sdk/cloud/udp/vsk_udp_manager.h"
#include "sdk/sensing/beacon_analytics.h"
#include "sdk/sensing/beacon_manager.h"
#include "sdk/sensing/location_manager.h"
#include "sdk/services/alerts/alert_mechanism.h"
#include "sdk/services/alerts/printed_form.h"
#include "sdk/services/compression/compressor.h"
#include "sdk/services/event_bus.h"
#include "sdk/services/helpers/data_analytics.h"
#include "sdk/services/logging/console_logger.h"
#include "sdk/services/logging/log_event.h"
#include "sdk/services/logging/sdk_logger.h"

namespace vesk::central {

using json = nlohmann::json;
using Op = VSKCentralManagerDelegateOp;
using D = VSKCentralManagerDelegate;
using services::VeskLogEvent;

// The state of one tick, carried from newSend into sendOrSkip or cache; `oneShots` records what
// the document took so it can be consumed afterwards.
struct RequestTick::Tick {
    std::shared_ptr<VSKCentralManagerDelegate> delegate;
    services::VeskDate now = 0.0;
    std::string dateText;
    double interval = 0.0;  // seconds since the previous tick, 0 for the first
    bool haveBeams = false;
    json document;
    WrittenMembers written;  // the beams and sample series, written from the fields
    std::optional<json> marker;
    RequestOneShots oneShots;
};

namespace {

// The beam analytics of a beam list, as the debug log shows them.
json beamAnalytics(const json& beams) {
    // Every beam gets a record, even one without an "RSSIs" array, so the record count matches the
    // beam count; non-numeric RSSI entries are skipped.
    std::vector<sensing::BeamRecord> records;
    if (beams.is_array()) {
        for (const auto& beam : beams) {
            sensing::BeamRecord record;
            if (const auto it = beam.find("RSSIs");
                beam.is_object() && it != beam.end() && it->is_array()) {
                for (const auto& rssi : *it) {
                    if (rssi.is_number()) record.rssis.push_back(rssi.get<std::int32_t>());
                }
            }
            records.push_back(std::move(record));
        }
    }
    return sensing::VeskBeaconAnalytics::getBeaconAnalytics(records).toJson();
}

// A null beam list (the scanner had nothing) and an empty array both count as no beams.
bool hasEntries(const json& beams) { return beams.is_array() && !beams.empty(); }

// The request table's key of a datagram: the handle its answer will carry, the tag's low byte read
// as a signed number, as the session keys every answer.
std::string udpHandleKey(std::uint32_t tag) {
    // Worked examples: a tag of 0x1FF keeps 0xFF, which reads as -1 and gives "-1"; 0x7F gives
    // "127"; 0x80 gives "-128".
    return std::to_string(static_cast<std::int32_t>(static_cast<std::int8_t>(tag & 0xFFu)));
}

}  // namespace

// ---- The tick ----

bool isLinkReady(CentralManager& manager) {
    // A missing session counts as not ready.
    const auto session = manager.currentWebSocketManager();
    return session && session->isConnected() && session->isConnectionReady();
}

void RequestTick::newSend() {
    auto& f = m_.fields();
    auto& builder = m_.requestBuilder();
    m_.uploads().sendAppLogs(json{{"Message", "Attempting to send"}});
    Tick tick;
    tick.delegate = f.delegate.get().lock();

    // The site lookup runs only on a connected session and only when the scanner reports
    // site-search beacons.
    if (const auto session = m_.currentWebSocketManager(); session && session->isConnected()) {
        if (const auto scanner = m_.beaconManagerInstance()) {
            const auto sites = scanner->getBeaconInformationForSiteSearch();
            if (!sites.empty()) m_.siteData().getSiteFromBeaconID(sites);
        }
    }
    // The beams are taken before the delegate is told, so the delegate sees this tick's list.
    takeBeams();
    if (tick.delegate && tick.delegate->implements(Op::DidUpdateBeaconListAt)) {
        tick.delegate->veskManagerDidUpdateBeaconListAt(m_, f.beaconInformation.get(), m_.now());
    }
    f.pressure = builder.getPressure();

    tick.now = m_.now();
    tick.dateText = m_.getDateFormatterInstance()->getDateFormatter().stringFromDate(tick.now);
    // The interval is measured from the previous tick. For example, 10.0 then 10.5 gives 0.5,
    // under 0.8, so minCounter rises. The first tick has no previous date and keeps interval 0.
    if (const auto previous = f.previousOutDate.get()) {
        tick.interval = tick.now - *previous;
        if (tick.interval < 0.8) ++f.minCounter;
    }
    f.previousOutDate.set(tick.now);

    tick.document = builder.basicInformationToSendToCloudWithTopic(f.topic.get());
    builder.addTickBlock(tick.document);
    {
        // The scanner sorts the beams strongest first: the weakest are left out.
        std::lock_guard lock(f.lock);
        // The list is trimmed under f.lock, and haveBeams is judged after trimming; a list
        // kMaxBeams+3 long loses its last 3 entries.
        f.beaconInformation.with([&](json& beams) {
            if (beams.is_array() && beams.size() > kMaxBeams) {
                auto& list = beams.get_ref<json::array_t&>();
                list.erase(list.begin() + kMaxBeams, list.end());
            }
            tick.haveBeams = hasEntries(beams);
        });
    }
    const auto& process = CentralManager::process();
    // Ticks without beams are counted only in app state 0 or while the process is sending in the
    // background.
    if (!tick.haveBeams &&
        (Session::getAppState() == 0 ||
         process.veskCentralManagerBackgroundState == VeskCentralManagerBackgroundStateSending)) {
        ++f.noBeaconsHeard;
    }
    // The analytics are built only at logging level 2 or lower, from a copy taken inside the
    // guarded access.
    if (services::VeskSDKLogger::getLoggingLevel() <= 2) {
        json analytics;
        f.beaconInformation.with([&](const json& beams) { analytics = beamAnalytics(beams); });
        VeskLogEvent::logDebugMessage(services::describeObject(analytics), m_.logCaller());
    }

    // The marker dictionary is made once and serves both the document and the engine block.
    tick.marker = m_.fieldTests().getMarkerDictionary();
    // The order matters: the app's message entries go last so that they replace any key of the
    // same name added before.
    builder.addMarkerAndAppFacts(tick.document, tick.marker, tick.oneShots);
    builder.addCriticalInformationToLocationRequest(tick.document, tick.oneShots, &tick.written);
    builder.addAppMessageEntries(tick.document, tick.oneShots);

    const auto reachability = m_.internetReachability();
    // Without a reachability object the network is taken as reachable.
    const bool reachable = !reachability || reachability->currentReachabilityStatus() !=
                                                platform::NetworkStatus::NotReachable;
    if (reachable) {
        sendOrSkip(tick);
    } else {
        cache(tick);
    }
}

// A background beam list takes precedence over the scanner. While backgrounded it is taken even
// when empty or not an array, leaving this tick an empty list, and the stored list is emptied for
// the next.
void RequestTick::takeBeams() {
    auto& f = m_.fields();
    json background;
    {
        std::lock_guard lock(f.lock);
        const auto location = m_.currentLocationManager();
        const bool backgrounded = location && location->isBackgrounded();
        f.backgroundBeaconInformation.with([&](json& beams) {
            if (backgrounded || hasEntries(beams)) {
                background = beams.is_array() ? std::move(beams) : json::array();
                beams = json::array();
            }
        });
    }
    if (!background.is_null()) {
        f.beaconInformation.set(std::move(background));
        return;
    }
    // Under unit testing the scanner is not asked, so beaconInformation keeps whatever the test
    // set.
    if (f.isUnitTesting) return;
    json beams;
    if (const auto scanner = m_.beaconManagerInstance()) {
        const auto records = scanner->getBeaconInformation();
        // With no records the list stays null, which hasEntries treats as no beams.
        if (!records.empty()) beams = sensing::toJson(records);
    }
    f.beaconInformation.set(std::move(beams));
}

void RequestTick::sendOrSkip(Tick& tick) {
    auto& f = m_.fields();
    // exchange clears the down date, so the outage is reported once. fabs keeps the duration
    // positive if the clock went back, and the cast drops the fraction (e.g. 12.7 s gives 12).
    if (const auto down = f.lastInternetDown.exchange(std::nullopt)) {
        const auto seconds = static_cast<long>(std::fabs(tick.now - *down));
        f.noInternet = seconds;
        services::consoleLine("No internet for " + std::to_string(seconds));
        if (f.shouldSendAlerts) {
            services::VeskAlertMechanism::sendSlackAlertWithVeskIDAndAlertType(
                "Internet has been down for " + std::to_string(seconds) + " secs", f.uniqueID.get(),
                "CLEAR");
        }
    }
    // When nothing is sent, oneShots is not consumed, and the next request carries the same
    // values.
    if (!isLinkReady(m_) || !tick.haveBeams || f.shouldDoJustMicroLocation) {
        // Nothing is sent: the one-shot values wait for the next request.
        m_.responseProcessing().checkIfErrorWhileSendingLocationRequest(tick.now);
        return;
    }
    f.numBeaconNotHeardCounter = 0;
    f.noBeaconsHeard = 0;
    f.isBeaconsNotHeardCauseForNoLocationResponse = false;
    // The clear-beacons alert goes out only while didSendAlertClearBeacons is false, and the flag
    // is then latched to true.
    if (!f.didSendAlertClearBeacons) {
        f.didSendAlertBeacons = false;
        f.didSendAlertClearBeacons = true;
        if (f.shouldSendAlerts) {
            services::VeskAlertMechanism::sendSlackAlertWithVeskIDAndAlertType(
                "Started hearing QBLEs/beams/third party beacons again", f.uniqueID.get(), "Clear");
        }
    }
    m_.uploads().sendAppLogs(json{{"Message", "iSConnectionReady - YES"}});
    m_.background().shouldStopAttemptToReconnect();
    m_.background().checkUDP();
    const std::string protocol = f.isUsingUDP ? "UDP" : "TCP";
    m_.uploads().sendAppLogs(json{{"Message", "Protocol Used: " + protocol}});
    if (const auto bus = m_.bus()) {
        bus->setSendProtocol(protocol);
        bus->setDeadReckoningCounter(f.deadReckoningCounter);
    }

    std::string sent;
    AppNotices later;
    {
        std::lock_guard lock(f.lock);
        // Cached requests go first, each with the seqNum and websocket counter it was cached with,
        // so they precede the current one.
        for (const auto& cached : f.jsonCache.takeAll()) {
            sendRequest(cached.json, tick.delegate, tick.now, cached.seqNum,
                        cached.websocketCounter, &later);
        }
        // `sent` receives the whole document's text; the return value is not used on this path.
        m_.requestBuilder().appendDRPayload(tick.document, tick.marker, &sent, &tick.written,
                                            &later);
        sendRequest(sent, tick.delegate, tick.now, f.seqNum, f.websocketCounter, &later);
        // Consumed under the same lock as the send, after it.
        tick.oneShots.consume(f);
    }
    // Told only after f.lock is released.
    later.tell();
    // seqNum advances only after the current request used it; cached requests keep their stored
    // numbers.
    ++f.seqNum;
    if (f.isCollectionOn || f.isWalking) {
        m_.tellApp(Op::ReceiveLogMessage, &D::managerReceiveLogMessage, sent);
        // The members written as text are put back into the document before it goes to data
        // collection.
        tick.written.restoreInto(tick.document);
        m_.fieldTests().sendDataCollectionWithMessageDict(tick.document, sent);
    }
    auto& response = m_.responseProcessing();
    response.checkIfCorrectiveActionNeedsToBeTaken(tick.now, tick.delegate);
    response.checkIfShouldReportBackLocationAlways(tick.dateText, tick.delegate);
    response.checkIfFlipToOSLocation(tick.now, tick.delegate);
    m_.uploads().reportBackToApp(tick.interval, tick.now);
}

void RequestTick::cache(Tick& tick) {
    auto& f = m_.fields();
    // The down date is set only on the first unreachable tick, so the outage later reported by
    // sendOrSkip runs from its start.
    if (!f.lastInternetDown.get()) f.lastInternetDown.set(m_.now());
    std::string text;
    AppNotices later;
    {
        std::lock_guard lock(f.lock);
        // The seqNum is read under the lock and stored with the whole document text, and the
        // cached entry is sent later with exactly this number.
        const std::int64_t seqNum = f.seqNum;
        std::string whole;
        text = m_.requestBuilder().appendDRPayload(tick.document, tick.marker, &whole,
                                                   &tick.written, &later);
        f.jsonCache.append({std::move(whole), seqNum, f.websocketCounter.load()});
        tick.oneShots.consume(f);
    }
    later.tell();
    ++f.seqNum;
    if (f.isCollectionOn || f.isWalking) {
        // Unlike sendOrSkip, the app receives the text the engine saw, not the whole document.
        m_.tellApp(Op::ReceiveLogMessage, &D::managerReceiveLogMessage, text);
    }
    f.shouldSendClearConnectionMessage = true;
    m_.uploads().sendAppLogs(json{{"Message", "ReachabilityStatus - !reachable"}});
    // exchange(false) raises the alarm once, until the flag is set true again.
    if (f.shouldSendConnectionDownMessage.exchange(false)) {
        VeskLogEvent::logAlarmMessage(
            "Internet connection was detected to be down while attempting to send location "
            "request",
            m_.logCaller(), false);
    }
    m_.uploads().sendAppLogs(
        json{{"Message", "disconnectFromWebSocket due to websocket is not reachable"}});
    if (f.shouldSendAlerts) {
        const json disconnection{{"Status", "WEBSOCKET_NOT_REACHABLE"},
                                 {"DisconnectDate", m_.defaultDateText()}};
        services::VeskAlertMechanism::sendDisconnectionWithVeskID(
            services::describeObject(disconnection), f.uniqueID.get());
    }
    if (const auto session = m_.currentWebSocketManager()) session->disconnectFromWebSocket();
}

// ---- Sending one request ----

void RequestTick::sendAppropriately(const std::optional<std::string>& bytes,
                                    const std::shared_ptr<VSKCentralManagerDelegate>& delegate,
                                    services::VeskDate date, bool error) {
    auto& f = m_.fields();
    // On error or an empty message only the totals are told and nothing is sent. There is no
    // AppNotices here, so the delegate is told at once.
    if (error) {
        tellTotals(delegate);
        return;
    }
    if (!bytes) {
        tellTotals(delegate);
        if (delegate && delegate->implements(Op::ReceiveLogMessage)) {
            delegate->managerReceiveLogMessage(m_, "JSON Message is empty");
        }
        return;
    }
    sendRequest(*bytes, delegate, date, f.seqNum, f.websocketCounter);
}

void RequestTick::tellTotals(const std::shared_ptr<VSKCentralManagerDelegate>& delegate,
                             AppNotices* later) {
    auto& f = m_.fields();
    if (!delegate || !delegate->implements(Op::DidUpdateTotalRequestsAndTotalResponsesAtDate)) {
        return;
    }
    // The totals as they are now, also when told later.
    const std::int64_t requests = f.totalRequests;
    const std::int64_t responses = f.totalResponses;
    const services::VeskDate now = m_.now();
    tellNowOrLater(later, [this, delegate, requests, responses, now] {
        delegate->veskManagerDidUpdateTotalRequestsAndTotalResponsesAtDate(m_, requests, responses,
                                                                           now);
    });
}

void RequestTick::sendRequest(const std::string& text,
                              const std::shared_ptr<VSKCentralManagerDelegate>& delegate,
                              services::VeskDate date, std::int64_t seqNum,
                              std::int64_t websocketCounter, AppNotices* later) {
    auto& f = m_.fields();
    // The totals are taken before this request is counted, so they do not include it.
    tellTotals(delegate, later);
    ++f.numMessageSent;
    const std::int64_t sessionSent = ++f.numMessageSessionSent;
    // The size is in KiB: 2048 bytes gives 2.0.
    f.uncompressed = static_cast<double>(text.size()) / 1024.0;

    const auto bus = m_.bus();
    std::int64_t unanswered = f.numMessagesUnanswered;
    // A negative unanswered count is clamped to 0 before use.
    if (unanswered < 0) {
        f.numMessagesUnanswered = 0;
        unanswered = 0;
    }
    // The bus's listeners are the app's too: told as the app is.
    if (bus) {
        // sessionSent already counts this request. For example, 3 unanswered of 12 sent gives 25%.
        const double share =
            static_cast<double>(unanswered) / static_cast<double>(sessionSent) * 100.0;
        tellNowOrLater(later, [bus, share] { bus->setPercentageUnansweredPackets(share); });
    }
    ++f.numMessagesUnanswered;
    const std::int64_t consecutive = f.numMessageSentWithNoResponseCounter;
    if (bus) {
        // The consecutive count is read before its increment, over a total that already includes
        // this request: 2 of 8 gives 25%.
        const double share =
            static_cast<double>(consecutive) / static_cast<double>(f.numMessageSent.load()) * 100.0;
        tellNowOrLater(later,
                       [bus, share] { bus->setPercentageConsecutiveUnansweredPackets(share); });
    }
    ++f.numMessageSentWithNoResponseCounter;
    f.noInternet = 0;
    // In micro-location-only mode the counters above still move, but nothing is sent and
    // totalRequests does not rise.
    if (f.shouldDoJustMicroLocation) return;

    std::optional<services::Bytes> payload;
    if (f.shouldCompressData) {
        payload = services::VSKCompressor::deflate(text);
        // If compression fails, payload stays empty and the text is sent uncompressed;
        // `compressed` keeps its previous value.
        if (!payload) {
            VeskLogEvent::logWarnMessage("Compression failed; the request goes as text",
                                         m_.logCaller());
        }
    }
    if (payload) {
        f.compressed = static_cast<double>(payload->size()) / 1024.0;
        services::VSKDataAnalytics::sharedInstance().logTXSize(payload->size());
    } else {
        services::VSKDataAnalytics::sharedInstance().logTXSize(text.size());
    }

    // UDP is used only when isUsingUDP is set and a UDP manager exists; otherwise the websocket
    // session sends.
    const auto channel = f.isUsingUDP ? m_.udpManager() : nullptr;
    const bool udp = channel != nullptr;
    // exchange(false) ensures the first-request log happens only once.
    if (f.isFirstRequest.exchange(false)) {
        f.firstRequestDate.set(m_.now());
        tellNowOrLater(later, [this, text = std::string(udp ? "UDP" : "TCP") +
                                            (payload ? ". Compressed" : ". Not Compressed") +
                                            ". First request was sent"] {
            m_.uploads().logVerboseMessage(text);
        });
    }
    f.didReceiveLocationResponse = false;
    ++f.totalRequests;

    std::string handleKey;
    if (udp) {
        const std::uint32_t tag = payload ? channel->sendData(*payload) : channel->send(text);
        handleKey = udpHandleKey(tag);
    } else if (const auto session = m_.currentWebSocketManager()) {
        if (payload) {
            session->sendDataWithRequestSeqNumAndWebsocketCounter(*payload, seqNum,
                                                                  websocketCounter);
        } else {
            session->sendWithRequestSeqNumAndWebsocketCounter(text, seqNum, websocketCounter);
        }
        // The key is the session's handle counter read after the send. Without a session the key
        // stays empty and no send time is recorded.
        handleKey = std::to_string(session->getHandleCounter());
    }

    auto& process = CentralManager::process();
    // The background send counter rises only while sending in the background with app state not 0,
    // and the previous value is kept beside it.
    if (process.veskCentralManagerBackgroundState == VeskCentralManagerBackgroundStateSending &&
        Session::getAppState() != 0) {
        const std::int32_t previous = process.sendInBackgroundCounterInSeconds;
        process.previousSendInBackgroundCounterInSeconds = previous;
        process.sendInBackgroundCounterInSeconds = previous + 1;
        VeskLogEvent::logDebugMessage(
            "Sent a request in the background with send counter = " + std::to_string(previous + 1),
            m_.logCaller());
    }
    f.didJustInvokeBackgroundSend = false;
    if (bus) tellNowOrLater(later, [bus, date] { bus->setLastLocationRequestSentDate(date); });
    const std::string via = udp ? "UDP" : "TCP";
    if (delegate && delegate->implements(Op::ReceivedLogMessageForCode)) {
        tellNowOrLater(
            later,
            [this, delegate, text = "Begin sending JSON via " + via + ". Waiting for LE results"] {
                delegate->managerReceivedLogMessageForCode(m_, text, kLogCodeRequestSent);
            });
    }
    tellNowOrLater(later, [this, text = "Sending JSON via " + via + ". Waiting for LE results"] {
        m_.uploads().logVerboseMessage(text);
    });
    if (!handleKey.empty()) {
        // The send time is stored under the key the answer will carry; a repeated key overwrites
        // the older time.
        f.requestHandlerCounterDict.with(
            [&](std::map<std::string, services::VeskDate>& table) { table[handleKey] = m_.now(); });
    }
}

// ---- The SDK-log check ----

void RequestTick::checkAndSendSDKLogs() {
    auto& f = m_.fields();
    const std::uint64_t level =
        Uploads::determineLoggingLevel(services::VeskSDKLogger::getLoggingLevel());
    // The level is stored only when it changed.
    if (f.veskRemoteLoggingLogLevel != level) f.veskRemoteLoggingLogLevel = level;
    // Prepared SDK logs are sent for every remote level except 4.
    if (f.veskRemoteLoggingLogLevel != 4) m_.uploads().sendPreparedSDKLogs("Logs");
}

}  // namespace vesk::central
