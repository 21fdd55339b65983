// HTTPS requests on libcurl, with time-outs and verification on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/runtime/queue.h"

namespace vesk::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::string body;
    // How long the exchange may wait on the server, in seconds (the phone's default for URL
    // requests is 60): connecting, the TLS handshake included, must end within it; then the
    // exchange is abandoned once no byte has moved either way (the request, the answer) for that
    // long, counted in whole seconds and noticed up to five seconds late (libcurl's speed check,
    // which averages over the last few seconds). A large answer from a slow but steady server is
    // not cut however long it takes.
    double timeoutSeconds = 60.0;
    // The largest body accepted, in bytes; a longer answer is abandoned with the error
    // kBodyTooLarge. 0: no limit.
    std::size_t maxBodyBytes = 0;
};

// The error of an answer whose body exceeded the request's maxBodyBytes.
inline constexpr const char* kBodyTooLarge = "answer body larger than the limit";

struct HttpResponse {
    // The HTTP status, or 0 when no answer arrived (see `error`).
    long status = 0;
    HttpHeaders headers;
    std::string body;
    // Empty when an answer arrived; otherwise what went wrong (resolve, connect, TLS, time-out).
    std::string error;

    // The first header of that name, compared without regard to case.
    std::string header(const std::string& name) const;
};

// HTTPS and HTTP requests on libcurl, run concurrently on one thread of the client's own; each
// completion runs on the completion queue given at creation (or on that thread). Certificates and
// host names are always verified; the trusted roots are loaded once per client (see TrustStore)
// and TLS sessions are resumed between its connections. Cookies that answers set are kept for the
// client's lifetime and sent with later requests, as a shared cookie store does. Redirects are
// followed, up to five and only to https addresses (another redirect completes with an error); the
// answer is the last one's.
class HttpClient {
public:
    struct Options {
        // Runs the completions; null runs them on the client's own thread.
        QueuePtr completionQueue;
        // PEM text of extra trusted roots (a loopback test server's CA, say). When set it is the
        // only trust anchor, as with curl's CA blob.
        std::string trustedRootsPem;
    };

    explicit HttpClient(Options options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The process's shared client (no completion queue, system trust store).
    static std::shared_ptr<HttpClient> shared();
    static void setShared(std::shared_ptr<HttpClient> client);

    using Completion = std::function<void(HttpResponse)>;
    // Starts the request and returns at once. The completion is called exactly once, also when the
    // client is destroyed first (with the error "cancelled").
    void send(HttpRequest request, Completion completion);

    // The cookies kept so far, in curl's cookie-list form
    // ("domain\tflag\tpath\tsecure\texpiry\tname\tvalue").
    std::vector<std::string> cookies() const;

private:
    struct Transfer;
    struct Shared;
    void run();
    void finish(std::unique_ptr<Transfer> transfer, HttpResponse response);

    Options options_;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace vesk::platform
