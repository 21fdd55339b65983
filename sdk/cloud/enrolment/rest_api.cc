/*
 * Talks to the cloud's admin REST API. A shared instance holds the admin base URL chosen by
 * environment letter and, after a password login, the CSRF and session values taken from
 * Set-Cookie headers. Requests go through the shared HTTP client with a timeout and a body-size
 * cap. The statistics call sends the stored values as header fields, and the access-point call
 * reads a device's page over plain HTTP. setEnv must run before login or site requests, since an
 * unset host leaves each URL a bare path.
 */
#include "sdk/cloud/enrolment/rest_api.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "platform/text/bounded_text.h"
#include "sdk/cloud/enrolment/cloud_hosts.h"
#include "sdk/cloud/enrolment/verification_request.h"
#include "sdk/cloud/transport/console_line.h"

namespace vesk::cloud {

namespace {

// Guards only the shared slot; each instance's own fields use its mutex_.
std::mutex sharedMutex;
std::shared_ptr<VSKRestAPI>& sharedSlot() {
    static std::shared_ptr<VSKRestAPI> instance;
    return instance;
}

// Header field names compare case-insensitively, so "set-cookie" matches too; strings of different
// lengths fail at once.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

}  // namespace

// Scans every Set-Cookie field, keeps only the name=value part before the first ';' and returns
// the last match, so a later cookie of the same name wins. For example, "sessionid = ab12 ;
// Path=/" gives "ab12". A pair without '=' is skipped, and "name=" yields an empty string, not
// none.
std::optional<std::string> cookieSetBy(const platform::HttpResponse& response,
                                       std::string_view name) {
    std::optional<std::string> value;
    for (const auto& [field, text] : response.headers) {
        if (!equalsIgnoringCase(field, "Set-Cookie")) continue;
        const std::string_view pair = std::string_view(text).substr(0, text.find(';'));
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos) continue;
        if (trimmed(pair.substr(0, equals)) != name) continue;
        value = std::string(trimmed(pair.substr(equals + 1)));
    }
    return value;
}

// Created lazily under the lock. resetSharedInstance() empties the slot so the next call builds a
// new instance, while holders of the old pointer keep theirs alive.
std::shared_ptr<VSKRestAPI> VSKRestAPI::sharedInstance() {
    std::lock_guard lock(sharedMutex);
    auto& instance = sharedSlot();
    if (!instance) instance.reset(new VSKRestAPI());
    return instance;
}

void VSKRestAPI::resetSharedInstance() {
    std::lock_guard lock(sharedMutex);
    sharedSlot().reset();
}

std::optional<std::string> VSKRestAPI::getHostENV(std::string_view letter) {
    return VeskCloudHosts::adminUrl(letter);
}

// An unknown letter, or one without an admin URL such as "K", leaves the current host unchanged
// rather than clearing it.
void VSKRestAPI::setEnv(std::string_view letter) {
    auto url = getHostENV(letter);
    if (!url) return;
    std::lock_guard lock(mutex_);
    host_ = std::move(url);
}

bool VSKRestAPI::isLoggedIn() const {
    std::lock_guard lock(mutex_);
    return isLoggedIn_;
}

std::optional<std::string> VSKRestAPI::host() const {
    std::lock_guard lock(mutex_);
    return host_;
}

std::optional<std::string> VSKRestAPI::csrftoken() const {
    std::lock_guard lock(mutex_);
    return csrftoken_;
}

std::optional<std::string> VSKRestAPI::sessionid() const {
    std::lock_guard lock(mutex_);
    return sessionid_;
}

// Clears to empty strings, not none, so host() still has a value and later URLs start as a bare
// path.
void VSKRestAPI::logout() {
    std::lock_guard lock(mutex_);
    isLoggedIn_ = false;
    host_ = "";
    csrftoken_ = "";
    sessionid_ = "";
}

void VSKRestAPI::loginAndPasswordOnComplete(std::string_view email, std::string_view password,
                                            LoginCompletion completion) {
    // The already-logged-in shortcut applies only when a completion is given; without one, a new
    // login request is sent.
    if (completion && isLoggedIn()) {
        completion(true, "Already logged in successully");
        return;
    }
    platform::HttpRequest request;
    try {
        // nlohmann's dump throws on text that is not valid UTF-8, so a malformed email or password
        // ends in the catch below.
        request.body = nlohmann::json{{"email", email}, {"password", password}}.dump();
    } catch (const nlohmann::json::exception& e) {
        // The password is not shown: only why the body could not be written.
        consoleLine(std::string("cannot create json = ") + e.what());
        if (completion) {
            completion(false, "Error in creating request. Email or pw may not be set correctly");
        }
        return;
    }
    request.method = "POST";
    // The host is read once, under the lock, while the request is built, so a later setEnv does
    // not affect this request.
    request.url = host().value_or("") + "/api/v1/login";
    request.headers = {{"Content-Type", "application/json"}};
    request.timeoutSeconds = 30.0;
    request.maxBodyBytes = kMaxLoginAnswerBytes;
    platform::HttpClient::shared()->send(
        std::move(request), [self = shared_from_this(),
                             completion = std::move(completion)](platform::HttpResponse response) {
            // A transport error marks the session logged out but keeps any earlier cookie values.
            if (!response.error.empty()) {
                {
                    std::lock_guard lock(self->mutex_);
                    self->isLoggedIn_ = false;
                }
                if (completion) completion(false, "");
                return;
            }
            // The answer's header fields carry the session cookies: only the status is shown.
            consoleLine("authenticated? = status = " + std::to_string(response.status));
            const auto csrf = cookieSetBy(response, "csrftoken");
            const auto session = cookieSetBy(response, "sessionid");
            // Success needs a 2xx status and both cookies non-empty. For example, status 200 with
            // only csrftoken set fails, yet that csrftoken is still stored below.
            const bool success = response.status >= 200 && response.status < 300 && csrf &&
                                 session && !csrf->empty() && !session->empty();
            {
                std::lock_guard lock(self->mutex_);
                // Only cookies present in this response replace the stored ones.
                if (csrf) self->csrftoken_ = csrf;
                if (session) self->sessionid_ = session;
                self->isLoggedIn_ = success;
            }
            if (completion)
                completion(success, success ? "Successully login" : "Cannot login to API");
        });
}

void VSKRestAPI::getSDKClientsForSiteIdOnComplete(std::string_view siteId,
                                                  platform::HttpClient::Completion completion) {
    platform::HttpRequest request;
    // The site id is percent-encoded as one segment, so it cannot add path parts or a query.
    request.url = host().value_or("") + "/api/v1/sites/" +
                  enrolment::percentEncodedSegment(siteId) + "/stats/sdkclients";
    consoleLine("url = " + platform::boundedText(request.url));
    request.method = "GET";
    request.timeoutSeconds = 30.0;
    // The cookie values go out as plain header fields named after the cookies; missing values
    // become empty strings.
    request.headers = {{"csrftoken", csrftoken().value_or("")},
                       {"sessionid", sessionid().value_or("")}};
    request.maxBodyBytes = kMaxStatisticsAnswerBytes;
    platform::HttpClient::shared()->send(std::move(request), std::move(completion));
}

void VSKRestAPI::getDeviceInfoFromAPOnComplete(std::string_view host,
                                               platform::HttpClient::Completion completion) {
    platform::HttpRequest request;
    // The host text is used as given, so it may carry a port or path; the scheme is always plain
    // HTTP.
    request.url = "http://" + std::string(host);
    consoleLine("device info ap url = " + platform::boundedText(request.url));
    request.method = "GET";
    request.timeoutSeconds = 15.0;
    request.maxBodyBytes = kMaxAccessPointPageBytes;
    platform::HttpClient::shared()->send(std::move(request), std::move(completion));
}

}  // namespace vesk::cloud
