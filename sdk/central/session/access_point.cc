// The client's MAC address from the access point's local device-information page.
#include "platform/network/http_client.h"
#include "sdk/central/core/central_manager.h"
#include "sdk/central/session/access_point_page.h"
#include "sdk/cloud/enrolment/rest_api.h"
#include "sdk/services/identity/device_info_storage.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::central {

namespace {

// The name on which the organisation's access points answer on the local network.
constexpr const char* kAccessPointInfoHost = "vesk-ap.local";

// Runs as the completion of the page fetch. A transport error or an empty body is logged and
// nothing is stored. Otherwise every parse error is logged, and a MAC is saved only when the page
// held a valid one.
void storeClientMac(const std::string& host, const platform::HttpResponse& response,
                    const services::LogCaller& caller) {
    using services::VeskLogEvent;
    if (!response.error.empty()) {
        VeskLogEvent::logErrorMessage(
            "Could not fetch device info from AP at domain '" + host + "'", caller);
        return;
    }
    if (response.body.empty()) {
        VeskLogEvent::logErrorMessage("Empty device info returned from AP at domain '" + host + "'",
                                      caller);
        return;
    }
    const AccessPointPage page = parseAccessPointPage(response.body);
    // Errors are logged even when a valid MAC is also returned, because the parser keeps reading
    // past bad lines.
    for (const std::string& error : page.errors) VeskLogEvent::logErrorMessage(error, caller);
    if (!page.clientMac) return;
    VeskLogEvent::logVerboseMessage(
        "Locally storing client MAC address '" + *page.clientMac + "' fetched from AP", caller);
    services::VeskDeviceInfoStorage::saveClientMAC(*page.clientMac);
}

}  // namespace

// The work is posted to the default-priority global queue, so the caller does not wait; the weak
// pointer lets the task end quietly if the manager is gone. A MAC already in storage skips the
// fetch, so fetching repeats only until one is saved. When the platform supplies an
// accessPointPage hook it is used instead of the REST API, and both get the same completion.
void Session::fetchDeviceInfoFromAP() {
    std::weak_ptr<CentralManager> weak = m_.weak_from_this();
    m_.runtime().globalQueue(platform::GlobalPriority::Default)->post([weak] {
        auto self = weak.lock();
        if (!self) return;
        const services::LogCaller caller = self->logCaller();
        if (const auto mac = services::VeskDeviceInfoStorage::getClientMAC()) {
            services::VeskLogEvent::logVerboseMessage(
                "Already saved client MAC '" + *mac + "' locally; skip fetching again", caller);
            return;
        }
        const std::string host = kAccessPointInfoHost;
        // Host and caller are captured by value because the completion runs after this task has
        // returned.
        auto completion = [host, caller](platform::HttpResponse response) {
            storeClientMac(host, response, caller);
        };
        if (self->platform().accessPointPage) {
            self->platform().accessPointPage(host, std::move(completion));
            return;
        }
        cloud::VSKRestAPI::sharedInstance()->getDeviceInfoFromAPOnComplete(host,
                                                                           std::move(completion));
    });
}

}  // namespace vesk::central
