// The organisation's beacon lists from the site device lists: first loads, the newer-beacons check,
// the hand-over to the scanner and the 6-hour refresh.
#include <algorithm>
#include <utility>

#include "sdk/central/engine/central_engine.h"
#include "sdk/central/site_data/app_calls.h"
#include "sdk/central/site_data/beacon_lists.h"
#include "sdk/central/site_data/site_data.h"
#include "sdk/cloud/session/vesk_web_socket_manager.h"
#include "sdk/sensing/filter_list_manager.h"
#include "sdk/sensing/location_manager.h"
#include "sdk/services/event_bus.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::central {

namespace {

using Op = VSKCentralManagerDelegateOp;
using D = VSKCentralManagerDelegate;

constexpr double kRefreshInterval = 21600.0;  // 6 hours

nlohmann::json macDictionaryJson(const MacDictionary& macs) { return macs; }

// Merges a device list into the lists held in `qble`, `macs` and `thirdParty`, where they lie
// (copying the lists in hand for each site's list would cost the organisation's whole lists per
// site). The locks are taken in this order, and nowhere in another.
void mergeInPlace(const nlohmann::json& deviceList, Locked<QBLEList>& qble,
                  Locked<MacDictionary>& macs, Locked<ThirdPartyBeacons>& thirdParty,
                  Locked<std::vector<std::string>>* beaconArray) {
    qble.with([&](QBLEList& list) {
        macs.with([&](MacDictionary& dictionary) {
            thirdParty.with([&](ThirdPartyBeacons& beacons) {
                checkIfBeaconDetailsExists(deviceList, dictionary, list, beacons);
            });
        });
        if (beaconArray) beaconArray->set(keysOf(list));
    });
}

std::vector<sensing::ThirdPartyBeacon> thirdPartyList(Locked<ThirdPartyBeacons>& beacons) {
    return beacons.with([](const ThirdPartyBeacons& list) { return list.list(); });
}

void clearNewerBeaconsCheck(CentralFields& f) {
    f.updateqBLEList.set({});
    f.updateMacAddressDictionary.set({});
    f.updateThirdPartyBeacons.set({});
    f.updateDeviceLists.set(nlohmann::json::array());
}

}  // namespace

void SiteData::restBeaconsResponse(const nlohmann::json& deviceList) {
    std::string text;
    try {
        text = deviceList.dump();
    } catch (const nlohmann::json::exception&) {
        services::VeskLogEvent::logErrorMessage("Error storing map", m_.logCaller());
        return;
    }
    if (CentralEngine* engine = m_.engine()) engine->StoreSiteDevices(text);
}

void SiteData::restBeaconResponseNotCheckingForNewerBeacons() {
    auto& f = m_.fields();
    if (f.siteCount >= 1) {
        const nlohmann::json deviceList = f.restQueryResponse.get();
        m_.veskFilterListManager()->procuredBeaconResponseAndOrgID(deviceList, f.venueId.get());
        mergeInPlace(deviceList, f.qBLEList, f.kztMacAddressDictionary, f.thirdPartyBeacons,
                     &f.beaconArray);
        --f.siteCount;
    }
    if (f.siteCount <= 0) finishFirstLoad();
}

void SiteData::deviceListMissing() {
    auto& f = m_.fields();
    // Only a list that was awaited counts; a surplus one that did not come changes nothing.
    if (f.siteCount < 1) return;
    --f.siteCount;
    deviceListUnanswered_ = true;
    if (f.isCheckingForNewerBeacons) {
        newerBeaconsCheckIncomplete_ = true;
        if (f.siteCount > 0) return;
        tellAppReceiveLog(m_, "Beacon Array obtained from Rest API 2");
        finishNewerBeaconsCheck();
    } else if (f.siteCount == 0) {
        // The lists of the sites that answered go to the scanner: a site that did not answer is
        // loaded by the refresh that this brings forward.
        finishFirstLoad();
    }
}

void SiteData::finishFirstLoad() {
    auto& f = m_.fields();
    const nlohmann::json qble =
        f.qBLEList.with([](const QBLEList& list) { return qbleListJson(list); });
    services::VeskLogEvent::logVerboseMessage(
        "Beacon information obtained " + boundedJsonText(qble), m_.logCaller());
    tellAppReceiveLog(m_, "Beacon Array obtained from Rest API");
    if (appImplements(m_, Op::ReceivedLogMessageForCode)) {
        tellAppLog("Received initial beacons from API", kLogCodeSiteData);
        m_.uploads().logVerboseMessage(
            "-Received initial beacons from API:\n" +
            boundedJsonText(macDictionaryJson(f.kztMacAddressDictionary.get())) + "\n" +
            boundedJsonText(qble));
    }
    convertToUUIDAndStartSending();
    loadEnded();
}

void SiteData::restBeaconResponseCheckingForNewerBeacons() {
    auto& f = m_.fields();
    tellAppLog("Received new beacons from API", kLogCodeSiteData);
    bool merged = false;
    if (f.siteCount >= 1) {
        nlohmann::json deviceList = f.restQueryResponse.get();
        if (deviceList.is_array()) {
            mergeInPlace(deviceList, f.updateqBLEList, f.updateMacAddressDictionary,
                         f.updateThirdPartyBeacons, nullptr);
            f.updateDeviceLists.with(
                [&](nlohmann::json& lists) { lists.push_back(std::move(deviceList)); });
        } else {
            // An error answer tells nothing of the site's devices: compared with the lists in
            // hand, the site would seem to have none left.
            newerBeaconsCheckIncomplete_ = true;
        }
        --f.siteCount;
        merged = true;
    }
    if (f.siteCount > 0) return;
    tellAppReceiveLog(m_, "Beacon Array obtained from Rest API 2");
    if (!merged) return;
    finishNewerBeaconsCheck();
}

void SiteData::finishNewerBeaconsCheck() {
    auto& f = m_.fields();
    loadEnded();
    if (std::exchange(newerBeaconsCheckIncomplete_, false)) {
        services::VeskLogEvent::logWarnMessage(
            "Not every site's device list came: the beacon lists in hand stay until the next "
            "check",
            m_.logCaller());
        clearNewerBeaconsCheck(f);
        return;
    }
    const QBLEList update = f.updateqBLEList.get();
    if (update.empty()) {
        // Nothing came back: the lists in hand stay.
        clearNewerBeaconsCheck(f);
        return;
    }
    (void)convertToUUID(keysOf(update), m_.logCaller());
    if (update == f.qBLEList.get() &&
        f.updateMacAddressDictionary.get() == f.kztMacAddressDictionary.get()) {
        clearNewerBeaconsCheck(f);
        return;
    }
    services::VeskLogEvent::logVerboseMessage(
        "Beacon information updated " + boundedJsonText(qbleListJson(update)), m_.logCaller());
    applyCheckedLists();
}

// A changed list found by the check replaces the lists in hand as a first load builds them: the
// qBLE list, the access-point MAC dictionary, the third party list and the filter table.
void SiteData::applyCheckedLists() {
    auto& f = m_.fields();
    const QBLEList update = f.updateqBLEList.get();
    f.beaconArray.set(keysOf(update));
    f.qBLEList.set(update);
    f.kztMacAddressDictionary.set(f.updateMacAddressDictionary.get());
    f.thirdPartyBeacons.set(f.updateThirdPartyBeacons.get());
    const auto table = m_.veskFilterListManager();
    table->clearFilterHash();
    table->clearFilterHashKey();
    table->setListOfQBLEs(std::nullopt);
    const std::string venue = f.venueId.get();
    for (const auto& deviceList : f.updateDeviceLists.get()) {
        table->procuredBeaconResponseAndOrgID(deviceList, venue);
    }
    clearNewerBeaconsCheck(f);
    f.isCheckingForNewerBeacons = false;
    convertToUUIDAndStartSending();
}

void SiteData::convertToUUIDAndStartSending() {
    auto& f = m_.fields();
    f.beaconArray.set(convertToUUID(f.beaconArray.get(), m_.logCaller()));
    const QBLEList qble = f.qBLEList.get();
    m_.tellAppOnMain(Op::DidUpdateBeaconListAt, &D::veskManagerDidUpdateBeaconListAt,
                     beaconListForApp(qble), m_.now());
    const services::VeskQBLEList scannerList = scannerQBLEList(qble);
    const auto scanner = m_.beaconManagerInstance();
    if (scanner) {
        scanner->setQBleList(scannerList);
        scanner->setKztMacList(f.kztMacAddressDictionary.get());
    }
    services::VeskLogEvent::logVerboseMessage(
        "Setting QBLE List " + boundedJsonText(qbleListJson(qble)), m_.logCaller());
    if (const auto bus = m_.bus()) bus->setBeaconList(scannerList);
    m_.dropLocationManager();
    if (!f.isUnitTesting) m_.locationManagerInstance()->start();
    if (scanner) {
        // The scanner gets a copy: it keeps the transmit powers it learns in its own list.
        scanner->setThirdPartyBeacons(thirdPartyList(f.thirdPartyBeacons));
        scanner->restartBeaconList();
    }
    f.shouldWait = false;
    f.didJustCheckBeacon = true;
    m_.session().resumeLocationUpdates();
    if (!f.isCheckingForNewerBeacons.exchange(true)) {
        // After the request timer's own start, which ends a refresh timer it finds.
        std::weak_ptr<CentralManager> weak = m_.weak_from_this();
        m_.runtime().globalQueue(platform::GlobalPriority::Background)->post([weak] {
            if (auto self = weak.lock()) self->siteData().compareBeaconTimer();
        });
    }
}

void SiteData::beaconListUpdateAndStartSending() {
    auto& f = m_.fields();
    const QBLEList qble = f.qBLEList.get();
    const auto scanner = m_.beaconManagerInstance();
    if (scanner) {
        scanner->setQBleList(scannerQBLEList(qble));
        scanner->setKztMacList(f.kztMacAddressDictionary.get());
    }
    services::VeskLogEvent::logVerboseMessage(
        "Setting QBLE List " + boundedJsonText(qbleListJson(qble)), m_.logCaller());
    m_.dropLocationManager();
    if (!f.isUnitTesting) m_.locationManagerInstance()->start();
    if (scanner) {
        scanner->setThirdPartyBeacons(thirdPartyList(f.thirdPartyBeacons));
        scanner->restartBeaconList();
    }
    f.shouldWait = false;
    m_.session().resumeLocationUpdates();
}

void SiteData::compareBeaconTimer() { (void)armBeaconTimer(0.0, std::nullopt); }

bool SiteData::armBeaconTimer(double delay, std::optional<std::uint64_t> after) {
    auto& f = m_.fields();
    return f.beaconListRefreshTimer.with([&](platform::TimerPtr& timer) {
        if (after && *after != f.beaconListRefreshGeneration) return false;
        armBeaconTimerLocked(timer, delay);
        return true;
    });
}

void SiteData::armBeaconTimerLocked(platform::TimerPtr& timer, double delay) {
    auto& f = m_.fields();
    std::weak_ptr<CentralManager> weak = m_.weak_from_this();
    const std::uint64_t generation = ++f.beaconListRefreshGeneration;
    f.beaconListRefreshDue.set(m_.runtime().clock().monotonic() + delay);
    if (timer) timer->cancel();
    // One tick per timer: each tick arms the next, so a re-arm keeps the 6-hour pace.
    timer = m_.runtime().makeOneShotTimer(
        m_.runtime().makeQueue(CentralManager::queueLabel("BeaconUpdateTimer")), delay,
        [weak, generation] {
            if (auto self = weak.lock()) self->siteData().refreshTick(generation);
        });
}

void SiteData::loadEnded() {
    if (std::exchange(deviceListUnanswered_, false)) {
        refreshSoon();
    } else {
        m_.fields().beaconListRetryPause = 0.0;
    }
}

void SiteData::refreshSoon() {
    auto& f = m_.fields();
    const double last = f.beaconListRetryPause;
    const double pause =
        last <= 0.0 ? kRefreshRetryFirstPause : std::min(last * 2.0, kRefreshRetryLongestPause);
    f.beaconListRetryPause = pause;
    f.beaconListRefreshOwed = true;
    services::VeskLogEvent::logWarnMessage(
        "Site data came without every reply: the site list and device lists are asked again in " +
            std::to_string(static_cast<int>(pause)) + " s",
        m_.logCaller());
    const double soon = m_.runtime().clock().monotonic() + pause;
    f.beaconListRefreshTimer.with([&](platform::TimerPtr& timer) {
        const auto due = f.beaconListRefreshDue.get();
        if (due && *due <= soon) return;
        if (!timer && due) {
            // Paused with the request timer: the next start arms it for this time.
            f.beaconListRefreshDue.set(soon);
            return;
        }
        armBeaconTimerLocked(timer, pause);
    });
}

void SiteData::pauseBeaconTimer() {
    auto& f = m_.fields();
    f.beaconListRefreshTimer.with([&](platform::TimerPtr& timer) {
        ++f.beaconListRefreshGeneration;
        if (timer) timer->cancel();
        timer = nullptr;
    });
}

void SiteData::resumeBeaconTimer() {
    auto& f = m_.fields();
    const auto due = f.beaconListRefreshDue.get();
    if (!due || f.beaconListRefreshTimer.get()) return;
    (void)armBeaconTimer(std::max(0.0, *due - m_.runtime().clock().monotonic()), std::nullopt);
}

void SiteData::refreshTick(std::uint64_t generation) {
    auto& f = m_.fields();
    const auto session = m_.currentWebSocketManager();
    const bool connected = session && session->isConnected();
    // A refresh that is owed and cannot be asked for at this tick (one to skip, or no link) comes
    // after the retry pause rather than the full interval.
    const bool owedLater = f.beaconListRefreshOwed && (f.didJustCheckBeacon || !connected);
    const double next = owedLater
                            ? std::max<double>(f.beaconListRetryPause, kRefreshRetryFirstPause)
                            : kRefreshInterval;
    if (!armBeaconTimer(next, generation)) return;
    if (f.didJustCheckBeacon.exchange(false)) return;
    compareBeaconList();
    // The check needs device lists to compare: the site list brings one per site.
    if (!connected) return;
    f.beaconListRefreshOwed = false;
    std::weak_ptr<CentralManager> weak = m_.weak_from_this();
    m_.mainQueue()->post([weak] {
        if (auto self = weak.lock()) self->siteData().getSiteDictionary();
    });
}

void SiteData::compareBeaconList() { m_.fields().isCheckingForNewerBeacons = true; }

}  // namespace vesk::central
