/*
 * Routes what the cloud session delivers to an event bus, posted to by reply type, and to a weakly
 * held delegate that is asked through implements() before every call. Each webSocket callback
 * forwards its body unchanged to one receive method, so the routing can also run without a
 * session. Untyped replies are steered by restQueryString, typed ones by the type the session
 * passes. One mutex guards the stored properties and is released before any bus or delegate call.
 */
#include "sdk/cloud/rest/vesk_rest_api_manager.h"

#include <utility>

#include "platform/text/outside_json.h"
#include "sdk/services/event_bus.h"
#include "sdk/services/logging/console_logger.h"
#include "sdk/services/models/map.h"

namespace vesk::cloud {

using DelegateOp = VeskRestApiManagerDelegate::Op;

// The three required operations are added after the optional list, so implements() is true for
// them whatever a subclass passes.
VeskRestApiManagerDelegate::VeskRestApiManagerDelegate(std::initializer_list<DelegateOp> optional)
    : ops_(optional) {
    ops_.add(DelegateOp::DidReceiveRestResponseForType);
    ops_.add(DelegateOp::DidReceiveLocationResponse);
    ops_.add(DelegateOp::DidReceiveNotificationResponse);
}

VeskRestApiManager::VeskRestApiManager()
    : VeskWebSocketManagerDelegate({VeskWebSocketManagerDelegate::Op::DidReceiveMessage,
                                    VeskWebSocketManagerDelegate::Op::DidReceiveClientMsg,
                                    VeskWebSocketManagerDelegate::Op::DidReceiveRestResponse,
                                    VeskWebSocketManagerDelegate::Op::DidReceiveRestResponseAndType,
                                    VeskWebSocketManagerDelegate::Op::DidFailWithMessage,
                                    VeskWebSocketManagerDelegate::Op::DidFailRestQuery}) {}

// Plain new because the constructor is private, which std::make_shared cannot reach; ownership by
// a shared_ptr from the start lets weak_from_this() in setWebDelegate yield a live pointer.
std::shared_ptr<VeskRestApiManager> VeskRestApiManager::create() {
    return std::shared_ptr<VeskRestApiManager>(new VeskRestApiManager());
}

std::shared_ptr<VeskWebSocketManager> VeskRestApiManager::veskWebSocketManager() const {
    std::lock_guard lock(mutex_);
    return session_;
}

std::shared_ptr<VeskRestApiManagerDelegate> VeskRestApiManager::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void VeskRestApiManager::setDelegate(std::weak_ptr<VeskRestApiManagerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<services::VeskCommonDelegateManager>
VeskRestApiManager::veskCommonDelegateManagerInstance() const {
    std::lock_guard lock(mutex_);
    return bus_;
}

void VeskRestApiManager::setVeskCommonDelegateManagerInstance(
    std::shared_ptr<services::VeskCommonDelegateManager> bus) {
    std::lock_guard lock(mutex_);
    bus_ = std::move(bus);
}

nlohmann::json VeskRestApiManager::beaconUUIDList() const {
    std::lock_guard lock(mutex_);
    return beaconUUIDList_;
}

void VeskRestApiManager::setBeaconUUIDList(nlohmann::json list) {
    std::lock_guard lock(mutex_);
    beaconUUIDList_ = std::move(list);
}

// Holds the last untyped "sites" reply, an empty object until one arrives; typed "sites" replies
// do not update it.
nlohmann::json VeskRestApiManager::siteList() const {
    std::lock_guard lock(mutex_);
    return siteList_;
}

std::string VeskRestApiManager::restQueryString() const {
    std::lock_guard lock(mutex_);
    return restQueryString_;
}

void VeskRestApiManager::setRestQueryString(std::string query) {
    std::lock_guard lock(mutex_);
    restQueryString_ = std::move(query);
}

bool VeskRestApiManager::isNotificationFromEP(const nlohmann::json& object) {
    return object.is_object() && object.contains("message") && object.contains("recipient");
}

// A failed read gives a discarded value; that, and a top-level number, string, boolean or null,
// give nothing, so "42" or "true" are not replies.
std::optional<nlohmann::json> VeskRestApiManager::decode(const std::string& body) {
    auto value = platform::readOutsideJson(body);
    if (value.is_discarded() || !(value.is_object() || value.is_array())) return std::nullopt;
    return value;
}

void VeskRestApiManager::receiveLocationMessage(const platform::ReceivedJson& body) {
    const nlohmann::json* response = body.container();
    // When container() is null or VSKMap does not accept it as a map object, the message is
    // dropped without a log.
    if (!response || !services::VSKMap::isMapObject(*response)) return;
    if (auto d = delegate(); d && d->implements(DelegateOp::DidReceiveLocationResponse)) {
        d->didReceiveLocationResponse(*response);
    }
}

void VeskRestApiManager::receiveClientMessage(const platform::ReceivedJson& body) {
    if (auto d = delegate(); d && d->implements(DelegateOp::DidReceiveNotificationResponse)) {
        // The pointer goes through unchanged, null included.
        d->didReceiveNotificationResponse(body.container());
    }
}

void VeskRestApiManager::receiveRestResponse(const std::string& body) {
    const auto reply = decode(body);
    if (!reply) {
        services::VSKLogger::error(
            "didReceiveRestResponse: Cannot decode message from REST response");
        return;
    }
    const auto d = delegate();
    // A map object is a location response and goes only to the delegate; any other decoded reply
    // is steered by restQueryString.
    if (services::VSKMap::isMapObject(*reply)) {
        if (d && d->implements(DelegateOp::DidReceiveLocationResponse))
            d->didReceiveLocationResponse(*reply);
        return;
    }
    // Read once so the bus and the delegate see the same query even if setRestQueryString runs
    // meanwhile on another thread.
    const std::string query = restQueryString();
    const auto bus = veskCommonDelegateManagerInstance();
    if (query == "sites") {
        {
            // The lock is scoped to the store so it is not held during the bus call; the mutex is
            // not recursive, and a listener reading siteList() would otherwise block.
            std::lock_guard lock(mutex_);
            siteList_ = *reply;
        }
        if (bus) bus->siteInformationReceived(*reply);
    } else if (query == "beacons") {
        if (bus) bus->beaconInformationReceived(*reply);
    } else if (query == "maps") {
        if (bus) bus->mapInformationReceived(*reply);
    } else {
        // Any other query, the empty default included, ends here: neither bus nor delegate hears
        // of the reply.
        return;
    }
    // Reached only for sites, beacons and maps, after the bus was posted or skipped for want of a
    // bus.
    if (d && d->implements(DelegateOp::DidReceiveRestResponseForRestQuery)) {
        d->didReceiveRestResponseForRestQuery(*reply, query);
    }
}

void VeskRestApiManager::receiveRestResponseOfType(const std::string& body,
                                                   const std::string& type) {
    const auto reply = decode(body);
    if (!reply) {
        services::VSKLogger::error(
            "didReceiveRestResponse: Cannot decode message from REST response");
        // An undecodable reply is reported as a failed query of its type, so the delegate still
        // learns how that query ended.
        tellRestQueryFailed(type);
        return;
    }
    // Posted only for the seven known types; an unknown type or a missing bus skips this step.
    if (const auto bus = veskCommonDelegateManagerInstance()) {
        if (type == "sites") {
            bus->siteInformationReceived(*reply);
        } else if (type == "beacons") {
            bus->beaconInformationReceived(*reply);
        } else if (type == "maps") {
            bus->mapInformationReceived(*reply);
        } else if (type == "vbeacons") {
            bus->virtualBeaconInformationReceived(*reply);
        } else if (type == "update-self") {
            bus->clientUpdateReceived(*reply);
        } else if (type == "self") {
            bus->clientInformationReceived(*reply);
        } else if (type == "site_search") {
            bus->siteSearchInformationReceived(*reply);
        }
    }
    // Every decoded typed reply reaches the delegate, known type or not, after the bus.
    if (auto d = delegate(); d && d->implements(DelegateOp::DidReceiveRestResponseForType)) {
        d->didReceiveRestResponseForType(*reply, type);
    }
}

void VeskRestApiManager::webSocketDidReceiveMessage(VeskWebSocketManager&,
                                                    const platform::ReceivedJson& body) {
    receiveLocationMessage(body);
}

void VeskRestApiManager::webSocketDidReceiveClientMsg(VeskWebSocketManager&,
                                                      const platform::ReceivedJson& body) {
    receiveClientMessage(body);
}

void VeskRestApiManager::webSocketDidReceiveRestResponse(VeskWebSocketManager&,
                                                         const std::string& body) {
    receiveRestResponse(body);
}

void VeskRestApiManager::webSocketDidReceiveRestResponseAndType(VeskWebSocketManager&,
                                                                const std::string& body,
                                                                const std::string& type) {
    receiveRestResponseOfType(body, type);
}

void VeskRestApiManager::webSocketDidFailWithMessage(VeskWebSocketManager&,
                                                     const std::string& text) {
    if (auto d = delegate(); d && d->implements(DelegateOp::DidSeeFailureMessagesInWebSocket)) {
        d->didSeeFailureMessagesInWebSocket(text);
    }
}

void VeskRestApiManager::webSocketDidFailRestQueryOfType(VeskWebSocketManager&,
                                                         const std::string& type) {
    // A query the session failed takes the same path as an undecodable typed reply.
    tellRestQueryFailed(type);
}

void VeskRestApiManager::tellRestQueryFailed(const std::string& type) {
    if (auto d = delegate(); d && d->implements(DelegateOp::DidFailRestQueryForType)) {
        d->didFailRestQueryForType(type);
    }
}

}  // namespace vesk::cloud
