/*
 * Turns the app's position corrections into cloud messages. Each public entry first stores the
 * correction in the manager's fields, so it is kept even when the link is not ready. It then
 * builds a message with message() and hands it to send(). send() serialises under the fields'
 * lock, then picks deflated bytes or text and the UDP channel or the WebSocket session.
 */
#include "sdk/central/app_location/app_modified_location.h"

#include <mutex>

#include "sdk/central/core/central_manager.h"
#include "sdk/central/request/request_builder.h"
#include "sdk/central/request/request_tick.h"
#include "sdk/central/response/position_math.h"
#include "sdk/central/uploads/message_topics.h"
#include "sdk/cloud/session/vesk_web_socket_manager.h"
#include "sdk/cloud/udp/vsk_udp_manager.h"
#include "sdk/services/compression/compressor.h"
#include "sdk/services/logging/console_logger.h"

namespace vesk::central {

using json = nlohmann::json;

// The coordinate is stored whole; x and y are derived from the map origin only for the message, so
// with the link down only appLocation changes.
void AppModifiedLocation::sendAppModifiedLocation(services::Coordinate2D coordinate) {
    m_.fields().appLocation.set(coordinate);
    if (!isLinkReady(m_)) return;
    const auto origin = m_.fields().mapOrigin.get();
    send(message(coordinate, position_math::xFromOrigin(origin, coordinate),
                 position_math::yFromOrigin(origin, coordinate)));
}

void AppModifiedLocation::sendAppModifiedLocationXY(double x, double y) {
    auto& f = m_.fields();
    // Kept in appMapCorrection, apart from appLocation; this form of the message carries no
    // latitude or longitude.
    f.appMapCorrection.set(services::Point2D{x, y});
    if (!isLinkReady(m_)) return;
    // std::nullopt leaves Latitude, Longitude and EstimateLatLong out of the message.
    send(message(std::nullopt, x, y));
}

json AppModifiedLocation::message(const std::optional<services::Coordinate2D>& coordinate, double x,
                                  double y) {
    auto& f = m_.fields();
    // An unset topic is passed on as an empty string.
    json message = m_.requestBuilder().basicInformationToSendToCloudWithTopic(
        replacedInTopic(f.topic.get().value_or(""), "mobile-client", "ondemand-location-zone"));
    message["Type"] = "BLE";
    // MapName appears only when a map ID is set.
    if (const auto map = f.mapID.get()) message["MapName"] = *map;
    message["UniqueId"] = f.uniqueID.get();
    if (coordinate) {
        message["Latitude"] = coordinate->latitude;
        message["Longitude"] = coordinate->longitude;
    }
    // Estimate is in every message; for a geographic correction it holds the x and y derived from
    // the map origin.
    message["Estimate"] = {{"X", x}, {"Y", y}};
    if (coordinate) {
        message["EstimateLatLong"] = {{"Latitude", coordinate->latitude},
                                      {"Longitude", coordinate->longitude}};
    }
    return message;
}

void AppModifiedLocation::send(const json& message) {
    auto& f = m_.fields();
    // Never between a tick's requests.
    std::lock_guard lock(f.lock);
    const std::string text = RequestBuilder::serialise(message);
    // Empty serialised text is logged and dropped; the stored correction stays.
    if (text.empty()) {
        services::VSKLogger::info("Empty message");
        return;
    }
    // Micro-location-only mode returns after serialising but before compressing, so nothing is
    // handed over.
    if (f.shouldDoJustMicroLocation) return;
    std::optional<services::Bytes> payload;
    // A set payload means compressed: the ...Data senders take the deflated bytes, the others the
    // text.
    if (f.shouldCompressData) payload = services::VSKCompressor::deflate(text);
    // UDP is used only when isUsingUDP holds and a UDP manager exists; a null manager falls
    // through to the WebSocket session.
    if (const auto channel = f.isUsingUDP ? m_.udpManager() : nullptr) {
        if (payload) {
            channel->sendAppModifiedLocationData(*payload);
        } else {
            channel->sendAppModifiedLocation(text);
        }
        return;
    }
    // With no current session the message is dropped.
    if (const auto session = m_.currentWebSocketManager()) {
        if (payload) {
            session->sendAppModifiedLocationData(*payload);
        } else {
            session->sendAppModifiedLocation(text);
        }
    }
}

}  // namespace vesk::central
