// VSKRestAPI: the admin API client (log-in with its session cookies, SDK-client statistics) and
// the access point's device-information page.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/network/http_client.h"

namespace vesk::cloud {

// One shared instance. Requests run on the shared HTTP client and complete on its thread. The
// log-in keeps the answer's "csrftoken" and "sessionid" cookies; neither they nor the password are
// ever logged. Thread-safe: the fields are read and written under one lock.
class VSKRestAPI : public std::enable_shared_from_this<VSKRestAPI> {
public:
    using LoginCompletion = std::function<void(bool success, std::string message)>;

    // The largest answer body read, per request: the log-in answer is read for its cookies only,
    // the statistics list one record per client of a site, the access point's page is a small
    // information page. A longer answer ends its request with platform::kBodyTooLarge.
    static constexpr std::size_t kMaxLoginAnswerBytes = 64 * 1024;
    static constexpr std::size_t kMaxStatisticsAnswerBytes = 8 * 1024 * 1024;
    static constexpr std::size_t kMaxAccessPointPageBytes = 256 * 1024;

    static std::shared_ptr<VSKRestAPI> sharedInstance();
    // Tests: the next sharedInstance() makes a fresh instance.
    static void resetSharedInstance();

    // `host` becomes the admin base URL of the letter, when the letter has one.
    void setEnv(std::string_view letter);
    static std::optional<std::string> getHostENV(std::string_view letter);

    // "POST <host>/api/v1/login" with {"email", "password"}, 30 s. Succeeds only on a 2xx status
    // whose answer sets both cookies with non-empty values ("Successully login"); otherwise
    // "Cannot login to API", or the empty text when no answer came. With a completion while
    // logged in, answers "Already logged in successully" and sends nothing.
    void loginAndPasswordOnComplete(std::string_view email, std::string_view password,
                                    LoginCompletion completion = {});
    // Logged out, with empty host and cookies; sends nothing.
    void logout();
    // "GET <host>/api/v1/sites/<site id>/stats/sdkclients" with the two kept values in header
    // fields "csrftoken" and "sessionid"; the completion gets the raw outcome.
    void getSDKClientsForSiteIdOnComplete(std::string_view siteId,
                                          platform::HttpClient::Completion completion);
    // Plain "GET http://<host>" with a 15 s time-out; the completion gets the raw outcome.
    void getDeviceInfoFromAPOnComplete(std::string_view host,
                                       platform::HttpClient::Completion completion);

    bool isLoggedIn() const;
    std::optional<std::string> host() const;
    // The kept cookie values (for the statistics request and tests; never logged).
    std::optional<std::string> csrftoken() const;
    std::optional<std::string> sessionid() const;

private:
    VSKRestAPI() = default;

    mutable std::mutex mutex_;
    std::optional<std::string> host_;
    bool isLoggedIn_ = false;
    std::optional<std::string> csrftoken_;
    std::optional<std::string> sessionid_;
};

// The value of cookie `name` among the answer's Set-Cookie header fields, if it sets it.
std::optional<std::string> cookieSetBy(const platform::HttpResponse& response,
                                       std::string_view name);

}  // namespace vesk::cloud
