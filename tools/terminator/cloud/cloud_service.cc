/*
 * Answers the frames of authenticated client connections: REST queries from a loaded site file,
 * location requests through a locator, uploads into a bounded journal, UDP channel setup and
 * datagrams, and pushed zone and proximity messages. The expected order is loadSite, then
 * setEndpoints (which builds the REST answerer only if a site was loaded), then install on a
 * FrameDispatch; datagrams arrive separately through onDatagram. Two locks split the state.
 * siteMutex_ is held shared to read the site, locator and REST answerer, and exclusively to
 * replace them. mutex_ guards clients, faults, counts, held answers and the journal; siteMutex_ is
 * always taken before mutex_, and frames go out only after mutex_ is released. Each connection
 * gets a Client record keyed by its address, dropped once the connection is gone, and the Faults
 * settings bend the answers for tests.
 */
#include "tools/terminator/cloud/cloud_service.h"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/text/outside_json.h"
#include "sdk/cloud/session/ocra.h"
#include "tools/terminator/cloud/location_answer.h"
#include "tools/terminator/cloud/request_payload.h"

namespace vesk::terminator {

using nlohmann::json;

namespace {

// The length of each connection's random UDP aad, which a "udp-test" datagram must end with.
constexpr std::size_t kAadBytes = 16;
// Upper bound on a location answer's delay: longer delays would overflow the steady clock's count
// when converted.
constexpr double kLongestLocationDelaySeconds = 86400.0;

// Returns `count` fresh random bytes, or an empty vector if RAND_bytes fails; callers treat an
// empty aad as "no UDP channel".
cloud::Bytes randomBytes(std::size_t count) {
    cloud::Bytes bytes(count);
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) bytes.clear();
    return bytes;
}

// Returns the string under `key`, or `fallback` when the key is missing or its value is not a
// string (a number, say).
std::string stringAt(const json& object, const char* key, const std::string& fallback) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Seconds since the system clock's epoch, fractions included, for the location answers'
// timestamps.
double wallClock() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CloudService::CloudService(Settings settings, Later later)
    : settings_(std::move(settings)), later_(std::move(later)), faults_(settings_.faults) {}

// With no site file configured this succeeds and loads nothing, so REST answers "not found" and
// there are no location answers.
platform::Result<void> CloudService::loadSite() {
    if (settings_.siteFile.empty()) return {};
    std::error_code ignored;
    // The stat comes before the load, so a file changed during the load will not match the
    // recorded time and size and is read again at the next REST query. Stat errors are ignored
    // here.
    const auto time = std::filesystem::last_write_time(settings_.siteFile, ignored);
    const auto size = std::filesystem::file_size(settings_.siteFile, ignored);
    auto site = sim::SiteFile::load(settings_.siteFile);
    if (!site) return site.error();
    // The parse happens without the lock; only the swap in blocks readers.
    std::unique_lock lock(siteMutex_);
    siteFileTime_ = time;
    siteFileSize_ = size;
    site_.emplace(std::move(*site));
    // The locator is built from site_ itself, after site_ holds the file, never from the
    // temporary.
    locator_.emplace(*site_);
    return {};
}

void CloudService::setEndpoints(std::string terminatorId, std::uint16_t udpPort,
                                const std::string& imageBase) {
    {
        std::unique_lock siteLock(siteMutex_);
        // REST answers need the site. Without one, rest_ stays empty and onRest replies 404.
        // siteMutex_ is released before mutex_ is taken, keeping the lock order.
        if (site_) rest_.emplace(*site_, imageBase, settings_.rest);
    }
    std::lock_guard lock(mutex_);
    terminatorId_ = std::move(terminatorId);
    udpPort_ = udpPort;
}

void CloudService::install(FrameDispatch& dispatch) {
    dispatch.setHandler(std::string(cloud::ep_subject::kRest),
                        [this](Connection& c, const cloud::EpFrameView& f) { onRest(c, f); });
    dispatch.setHandler(std::string(cloud::ep_subject::kRequest),
                        [this](Connection& c, const cloud::EpFrameView& f) {
                            // shared_from_this keeps the connection alive inside delayed or held
                            // answers after the frame handler returns.
                            onLocationRequest(c.shared_from_this(), f.handle, f.payload, false);
                        });
    dispatch.setHandler(std::string(cloud::ep_subject::kUdpSetup),
                        [this](Connection& c, const cloud::EpFrameView& f) { onUdpSetup(c, f); });
    dispatch.setHandler(std::string(cloud::ep_subject::kTelemetry),
                        [this](Connection&, const cloud::EpFrameView& f) { onTelemetry(f); });
}

void CloudService::setFaults(const Faults& faults) {
    // Held answers are moved out under the lock and sent after it is released, so sendFrame never
    // runs with mutex_ held.
    std::deque<HeldAnswer> released;
    {
        std::lock_guard lock(mutex_);
        // The window's clock restarts only when the window itself changes, so re-sending the same
        // faults does not reopen an ongoing silence.
        if (faults.restSilentWindow != faults_.restSilentWindow) {
            restSilentWindowSet_ = std::chrono::steady_clock::now();
        }
        if (!faults.locationHeld) released.swap(held_);
        faults_ = faults;
    }
    for (const auto& held : released) {
        // An answer whose connection has since closed is dropped.
        if (const auto connection = held.connection.lock()) {
            connection->sendFrame(cloud::ep_subject::kRequest, held.handle, held.answer);
        }
    }
}

CloudService::Faults CloudService::faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

CloudService::Counts CloudService::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

void CloudService::countEnrolment() {
    std::lock_guard lock(mutex_);
    ++counts_.enrolments;
}

json CloudService::clientsOnMaps(const std::set<std::string>& maps) const {
    json clients = json::array();
    std::lock_guard lock(mutex_);
    for (const auto& [key, client] : clients_) {
        auto connection = client.connection.lock();
        if (!connection || !maps.contains(client.mapId)) continue;
        clients.push_back({{"id", client.veskId},
                           {"map_id", client.mapId},
                           {"connected", connection->isOpen()},
                           {"udp", client.udpFrom.has_value()}});
    }
    return clients;
}

CloudService::Client& CloudService::clientOf(Connection& connection) {
    // Expired records go first, so a new connection that reuses a freed address gets a fresh
    // record rather than an old client's map, id and aad.
    std::erase_if(clients_, [](const auto& entry) { return entry.second.connection.expired(); });
    auto [it, inserted] = clients_.try_emplace(&connection);
    if (inserted) {
        it->second.connection = connection.weak_from_this();
        // Ids start at 1 and are never reused; they go into each answer's opaque string.
        it->second.id = nextClient_++;
    }
    return it->second;
}

// ---- REST ----

void CloudService::reloadSiteFileIfChanged() {
    // Only a site loaded at start-up is ever reloaded; a failed stat or a failed parse keeps the
    // current site.
    if (!site_) return;
    std::error_code error;
    const auto time = std::filesystem::last_write_time(settings_.siteFile, error);
    if (error) return;
    const auto size = std::filesystem::file_size(settings_.siteFile, error);
    if (error) return;
    {
        std::shared_lock lock(siteMutex_);
        if (time == siteFileTime_ && size == siteFileSize_) return;
    }
    auto site = sim::SiteFile::load(settings_.siteFile);
    if (!site) return;  // half written, say: the next query tries again
    std::unique_lock lock(siteMutex_);
    // The same object: the REST answers keep their reference to it, and their client record.
    *site_ = std::move(*site);
    locator_.emplace(*site_);
    siteFileTime_ = time;
    siteFileSize_ = size;
}

void CloudService::onRest(Connection& connection, const cloud::EpFrameView& frame) {
    reloadSiteFileIfChanged();
    Faults faults;
    std::string currentMap;
    {
        std::lock_guard lock(mutex_);
        ++counts_.restQueries;
        faults = faults_;
        // The client's last located map is read under the lock and passed to the REST answer.
        currentMap = clientOf(connection).mapId;
        bool silent = faults.restSilent;
        if (const auto& window = faults.restSilentWindow) {
            const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                               restSilentWindowSet_)
                                     .count();
            // The window is half-open. For example, with {from 5, to 10}, a query 7 s after the
            // window was set goes unanswered, while one at exactly 10 s is answered.
            silent = silent || (since >= window->from && since < window->to);
        }
        if (silent) {
            ++counts_.restQueriesSilenced;
            return;
        }
    }
    json reply;
    {
        std::shared_lock siteLock(siteMutex_);
        reply = rest_ ? rest_->answer(frame.payloadText(), currentMap)
                      : SiteRest::error(404, "Not found.");
    }
    // The cast wraps, so with restWrongHandle a query on handle 255 gets its reply on handle 0.
    const auto handle = static_cast<std::uint8_t>(frame.handle + (faults.restWrongHandle ? 1 : 0));
    connection.sendFrame(cloud::ep_subject::kRest, handle,
                         faults.restMalformedJson ? std::string("{\"status\": ") : reply.dump());
}

// ---- location ----

void CloudService::onLocationRequest(const std::shared_ptr<Connection>& connection,
                                     std::uint8_t handle, cloud::ByteView payload, bool viaUdp) {
    const auto body = requestText(payload);
    const json request = body ? platform::readOutsideJson(*body) : json();
    // Uploads are recorded and never answered, and they do not count as location requests. The
    // first payload byte being 0x01 is recorded as the compressed flag.
    if (request.is_object() && isUploadTopic(stringAt(request, "Topic", ""))) {
        recordUpload({std::string(cloud::ep_subject::kRequest), handle, viaUdp,
                      !payload.empty() && payload[0] == 0x01, request},
                     body->size());
        return;
    }
    Faults faults;
    {
        std::lock_guard lock(mutex_);
        ++(viaUdp ? counts_.udpLocationRequests : counts_.locationRequests);
        faults = faults_;
    }
    // A body that did not parse as an object is counted but not answered, and neither is a request
    // the locator could not place.
    if (faults.locationSilent || !request.is_object()) return;
    const auto estimate = [&]() -> std::optional<Estimate> {
        std::shared_lock siteLock(siteMutex_);
        if (!locator_) return std::nullopt;
        return locator_->locate(beamsOfRequest(request));
    }();
    if (!estimate) return;

    AnswerContext context;
    context.now = wallClock();
    {
        std::lock_guard lock(mutex_);
        context.terminatorId = terminatorId_;
        // Each located request moves the client to the estimate's map and, when it names a VeskID,
        // makes it eligible for pushed messages.
        Client& client = clientOf(*connection);
        client.mapId = estimate->mapId;
        if (const auto id = request.find("VeskID"); id != request.end() && id->is_string()) {
            client.veskId = id->get<std::string>();
        }
        context.sequence = nextSequence_++;
        // Client id, request handle and global sequence number. For example, client 3 asking on
        // handle 7 as the 42nd answer gets "3:7:42".
        context.opaque = std::to_string(client.id) + ":" + std::to_string(handle) + ":" +
                         std::to_string(context.sequence);
    }
    std::string answer = faults.locationMalformedJson
                             ? std::string("{\"MapName\": ")
                             : locationResponse(request, *estimate, context).dump();
    const auto replyHandle =
        static_cast<std::uint8_t>(handle + (faults.locationWrongHandle ? 1 : 0));
    {
        // The hold as it is now: a setFaults that ended it while this answer was made has sent
        // what it held, and this answer goes out as any other.
        std::lock_guard lock(mutex_);
        // This reads faults_ again rather than the earlier snapshot. Once 1024 answers are
        // waiting, further ones are dropped without being counted as answers.
        if (faults_.locationHeld && held_.size() >= kMaxHeldLocationAnswers) return;
        ++counts_.locationAnswers;
        if (faults_.locationHeld) {
            held_.push_back({connection, replyHandle, std::move(answer)});
            return;
        }
    }
    if (faults.locationDelaySeconds <= 0.0) {
        connection->sendFrame(cloud::ep_subject::kRequest, replyHandle, answer);
        return;
    }
    if (!later_) return;
    // At most a day (and a delay that is no number, none): beyond, the clock's count would
    // overflow.
    const double delay = std::min(faults.locationDelaySeconds, kLongestLocationDelaySeconds);
    later_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(std::isnan(delay) ? 0.0 : delay)),
           [connection, replyHandle, answer] {
               connection->sendFrame(cloud::ep_subject::kRequest, replyHandle, answer);
           });
}

// ---- uploads ----

bool CloudService::isUploadTopic(const std::string& topic) {
    // This is a substring match, so any topic containing one of these words, prefixed or suffixed,
    // counts as an upload.
    for (const char* kind : {"walk-about", "static-collection", "ondemand-location-zone"}) {
        if (topic.find(kind) != std::string::npos) return true;
    }
    return false;
}

void CloudService::onTelemetry(const cloud::EpFrameView& frame) {
    const bool compressed = !frame.payload.empty() && frame.payload[0] == 0x01;
    const auto text = requestText(frame.payload);
    json body = text ? platform::readOutsideJson(*text) : json();
    // Text that is not JSON is kept as a JSON string. A missing text yields a null body, which is
    // not discarded, so this dereference only happens when text is set.
    if (body.is_discarded()) body = *text;
    recordUpload({std::string(frame.subject), frame.handle, false, compressed, std::move(body)},
                 text ? text->size() : 0);
}

std::vector<std::string> CloudService::sdkLogEntriesOf(const Upload& upload) {
    // An SDK-log upload carries the store's entries at its top level under their decimal keys.
    std::vector<std::string> entries;
    // Only topics starting with "sdk-logs" qualify; a body that is not an object carries no
    // entries.
    if (!upload.body.is_object() || stringAt(upload.body, "Topic", "").find("sdk-logs") != 0)
        return entries;
    for (const auto& [key, entry] : upload.body.items()) {
        // Only keys made entirely of digits are entries; "Topic" and other fields are skipped.
        if (key.empty() || key.find_first_not_of("0123456789") != std::string::npos) continue;
        entries.push_back(key + "\n" + entry.dump());
    }
    return entries;
}

void CloudService::recordUpload(Upload upload, std::size_t textBytes) {
    std::lock_guard lock(mutex_);
    ++counts_.uploads;
    // The store never hands out a key twice, so an entry seen again was uploaded twice.
    for (auto& entry : sdkLogEntriesOf(upload)) {
        ++counts_.sdkLogEntries;
        // Each copy is kept in the multiset, so an entry received three times counts as two
        // duplicates.
        if (sdkLogEntriesSeen_.count(entry) != 0) ++counts_.duplicateSdkLogEntries;
        sdkLogEntriesSeen_.insert(std::move(entry));
    }
    journal_.push_back(std::move(upload));
    journalSizes_.push_back(textBytes);
    journalBytes_ += textBytes;
    // The byte cap never evicts the last upload. With a 100-byte limit, uploads of 60 then 60
    // bytes evict the first; a single 150-byte upload is kept alone.
    while (journal_.size() > kMaxJournal ||
           (journalBytes_ > settings_.journalBytes && journal_.size() > 1)) {
        for (const auto& entry : sdkLogEntriesOf(journal_.front())) {
            // Erasing by iterator removes one copy of the entry, so duplicates still in the
            // journal keep counting.
            if (const auto it = sdkLogEntriesSeen_.find(entry); it != sdkLogEntriesSeen_.end())
                sdkLogEntriesSeen_.erase(it);
        }
        journal_.pop_front();
        journalBytes_ -= journalSizes_.front();
        journalSizes_.pop_front();
    }
}

std::vector<CloudService::Upload> CloudService::uploads() const {
    std::lock_guard lock(mutex_);
    return {journal_.begin(), journal_.end()};
}

// ---- UDP ----

void CloudService::onUdpSetup(Connection& connection, const cloud::EpFrameView& frame) {
    // Without authentication the frame gets no reply at all.
    if (!connection.isAuthenticated()) return;  // the channel's key goes to clients it knows
    json answer;
    {
        std::lock_guard lock(mutex_);
        if (faults_.udpSetupRefused) {
            answer = {{"error", "UDP is not available"}, {"version", 1}};
        } else {
            Client& client = clientOf(connection);
            // A new setup replaces the aad, so only the most recent setup's aad matches later test
            // datagrams.
            client.aad = randomBytes(kAadBytes);
            answer = {{"aad", cloud::OCRA::base64StringFromData(client.aad)},
                      {"address", settings_.udpAddress + ":" + std::to_string(udpPort_)},
                      {"Protocol", 2},
                      {"version", 1}};
        }
    }
    connection.sendFrame(cloud::ep_subject::kUdpSetup, frame.handle, answer.dump());
}

void CloudService::onDatagram(cloud::ByteView datagram, const std::string& sender) {
    const auto parsed = parseClientFrame(datagram);
    std::shared_ptr<Connection> connection;
    bool answerTest = false;
    {
        std::lock_guard lock(mutex_);
        ++counts_.udpDatagrams;
        // Datagrams that fail to parse are still counted.
        if (!parsed) return;
        const auto& frame = *parsed;
        std::erase_if(clients_,
                      [](const auto& entry) { return entry.second.connection.expired(); });
        if (frame.subject == cloud::ep_subject::kUdpTest) {
            // The test carries the connection's aad right after its JSON text.
            for (auto& [key, client] : clients_) {
                const auto& aad = client.aad;
                // The aad is compared against the payload's last aad.size() bytes. The first
                // client that matches records the sender address, and later requests from that
                // address are attributed to it.
                if (aad.empty() || frame.payload.size() < aad.size() ||
                    !std::equal(aad.begin(), aad.end(),
                                frame.payload.end() - static_cast<long>(aad.size()))) {
                    continue;
                }
                client.udpFrom = sender;
                connection = client.connection.lock();
                ++counts_.udpTests;
                answerTest = !faults_.udpTestUnanswered;
                break;
            }
        } else if (frame.subject == cloud::ep_subject::kRequest) {
            for (auto& [key, client] : clients_) {
                // Requests from an address that no test has bound are dropped.
                if (client.udpFrom == sender) connection = client.connection.lock();
            }
        }
    }
    if (!connection) return;
    const auto& frame = *parsed;
    if (frame.subject == cloud::ep_subject::kUdpTest) {
        if (answerTest) {
            connection->sendFrame(cloud::ep_subject::kUdpTest, frame.handle,
                                  json{{"version", 3}, {"reply", true}, {"udp", "ok"}}.dump());
        }
        return;
    }
    onLocationRequest(connection, frame.handle, frame.payload, true);
}

// ---- client messages ----

std::size_t CloudService::pushToClients(const std::function<json(const Client&)>& message) {
    std::vector<std::pair<std::shared_ptr<Connection>, json>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [key, client] : clients_) {
            auto connection = client.connection.lock();
            // Only clients that have sent a VeskID in a location request are reached. The messages
            // are built under mutex_ and sent afterwards on handle 0.
            if (connection && connection->isOpen() && !client.veskId.empty()) {
                targets.emplace_back(std::move(connection), message(client));
            }
        }
    }
    for (const auto& [connection, body] : targets) {
        connection->sendFrame(cloud::ep_subject::kClientMessage, 0, body.dump());
    }
    return targets.size();
}

std::size_t CloudService::pushZoneEvent(const std::string& zoneId, bool entered) {
    // The shared site lock is held while pushToClients takes mutex_, which matches the
    // siteMutex_-before-mutex_ order.
    std::shared_lock siteLock(siteMutex_);
    if (!site_) return 0;
    const json* zone = nullptr;
    if (const auto all = site_->document().find("site_zones"); all != site_->document().end()) {
        for (const auto& [siteId, zones] : all->items()) {
            for (const auto& candidate : zones) {
                // If several zones share the id, the last one found is used.
                if (stringAt(candidate, "id", "") == zoneId) zone = &candidate;
            }
        }
    }
    if (zone == nullptr) return 0;
    // "Extra" falls back to the zone id when the zone has no string name.
    const json message = {{"Extra", stringAt(*zone, "name", zoneId)},
                          {"zone_id", zoneId},
                          {"map_id", stringAt(*zone, "map_id", "")},
                          {"event", entered ? "enter" : "exit"}};
    return pushToClients([&](const Client& client) {
        return json{{"type", "zone-event"}, {"recipient", client.veskId}, {"message", message}};
    });
}

std::size_t CloudService::pushProximityEvent(const std::string& virtualBeaconId,
                                             const std::string& direction) {
    std::shared_lock siteLock(siteMutex_);
    if (!site_) return 0;
    const sim::PlacedVirtualBeacon* beacon = nullptr;
    // As with zones, the last beacon with a matching id wins.
    for (const auto& candidate : site_->virtualBeacons()) {
        if (candidate.id == virtualBeaconId) beacon = &candidate;
    }
    if (beacon == nullptr) return 0;
    const json message = {{"Extra", beacon->name}, {"vbID", beacon->id}, {"direction", direction}};
    return pushToClients([&](const Client& client) {
        return json{{"type", "zone-event-vb"}, {"recipient", client.veskId}, {"message", message}};
    });
}

}  // namespace vesk::terminator
