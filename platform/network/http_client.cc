/*
 * Runs HTTP requests concurrently on one background thread that drives a libcurl multi handle.
 * send checks a request, queues a Transfer under the Shared mutex and wakes the thread. run turns
 * queued transfers into easy handles, performs them and passes each finished one to finish, which
 * posts its completion to the options' queue or calls it directly. Cookies and TLS sessions live
 * in one share handle, and TLS connections verify against a TrustStore loaded once by the
 * constructor. The destructor sets the stopping flag, wakes the thread and joins it; the thread
 * cancels every transfer still pending before it exits.
 */
#include "platform/network/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <map>
#include <string_view>

#include "platform/base/guarded.h"
#include "platform/network/trust_store.h"
#include "platform/text/ascii.h"

namespace vesk::platform {
namespace {

// curl_global_init runs once per process, on the first client's construction, however many clients
// are built.
std::once_flag curlInit;

// Why a request cannot go out as it is, or null. libcurl reads the URL, the method and each header
// line as C strings, so a NUL byte would end them early; a CR or LF would end a header line and
// start another of the sender's choosing.
const char* unsendable(const HttpRequest& request) {
    const auto holdsNul = [](const std::string& text) {
        return text.find('\0') != std::string::npos;
    };
    if (holdsNul(request.url) || holdsNul(request.method))
        return "invalid request: a NUL character in the URL or method";
    for (const auto& [name, value] : request.headers) {
        // The explicit length of 3 is needed because a literal that begins with a NUL would
        // otherwise be read as empty. Searching name and value joined checks both with one scan.
        if ((name + value).find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos)
            return "invalid request: a NUL, CR or LF character in a header";
    }
    return nullptr;
}

// The most redirects one request follows (the phone's URL session follows more; a handful covers
// a CDN's hops).
constexpr long kMaxRedirects = 5;
// Holds the process-wide client behind shared and setShared; it is created on first use.
Guarded<std::shared_ptr<HttpClient>>& sharedClient() {
    static Guarded<std::shared_ptr<HttpClient>> client;
    return client;
}

// Hands the client's trust store to a new TLS connection (libcurl's SSL_CTX callback), in place
// of the store libcurl would otherwise build from the CA file on every connection.
CURLcode useTrustStore(CURL*, void* sslContext, void* trust) {
    X509_STORE* store = static_cast<TrustStore*>(trust)->acquire();
    // A null store fails the connection setup with an error, so no connection goes ahead without
    // roots.
    if (!store) return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(sslContext), store);  // takes the reference
    return CURLE_OK;
}

// Strips leading and trailing whitespace. For example, " text/html\r\n" becomes "text/html", which
// also drops the CRLF that ends each header line.
std::string trim(std::string text) {
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    return text;
}

}  // namespace

// Does a linear scan and returns the first match; a missing header and an empty value both give an
// empty string.
std::string HttpResponse::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (asciiEqualsIgnoringCase(key, name)) return value;
    }
    return {};
}

// Holds one request's state from send until its completion runs. It owns the easy handle and the
// header list and frees them when destroyed, so it must be out of the multi handle before it is
// dropped.
struct HttpClient::Transfer {
    HttpRequest request;
    Completion completion;
    HttpResponse response;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    bool tooLarge = false;

    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (headerList) curl_slist_free_all(headerList);
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        const std::size_t limit = transfer->request.maxBodyBytes;
        // Here limit minus min(limit, body size) is the room left, without unsigned underflow. For
        // example, with limit 100, body 90 and a chunk of 20, the room is 10, so the chunk is
        // refused and run reports kBodyTooLarge.
        if (limit != 0 && size * count > limit - std::min(limit, transfer->response.body.size())) {
            transfer->tooLarge = true;
            return 0;  // ends the transfer with a write error
        }
        transfer->response.body.append(data, size * count);
        return size * count;
    }

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        std::string line(data, size * count);
        // Each response begins with a status line such as "HTTP/1.1 301", so clearing here keeps
        // only the final answer's headers. Lines without a colon, such as the blank line that ends
        // the headers, are skipped.
        if (line.rfind("HTTP/", 0) == 0) {
            transfer->response.headers.clear();  // a new answer (after a redirect or 100 Continue)
        } else if (auto colon = line.find(':'); colon != std::string::npos) {
            transfer->response.headers.emplace_back(trim(line.substr(0, colon)),
                                                    trim(line.substr(colon + 1)));
        }
        return size * count;
    }
};

// Only incoming and stopping are read by callers' threads, always under mutex; running is touched
// only by run. shared_.get() is the user data of the share lock callbacks.
struct HttpClient::Shared {
    std::mutex mutex;
    std::deque<std::unique_ptr<Transfer>> incoming;
    bool stopping = false;
    CURLM* multi = nullptr;
    CURLSH* share = nullptr;
    std::mutex shareMutex;  // libcurl's share interface needs the caller to lock
    // Keyed by easy handle, so that a done message from libcurl finds its transfer.
    std::map<CURL*, std::unique_ptr<Transfer>> running;
    // The trusted roots every TLS connection of this client verifies against; null when libcurl's
    // TLS library takes no SSL_CTX callback (libcurl then loads the roots itself).
    std::shared_ptr<TrustStore> trust;
};

// The trust store is built only when libcurl's TLS library is OpenSSL, because useTrustStore
// treats the context as an OpenSSL SSL_CTX. It uses the PEM from the options, or else the CA file
// and path libcurl was built with. Otherwise it stays null.
HttpClient::HttpClient(Options options)
    : options_(std::move(options)), shared_(std::make_shared<Shared>()) {
    std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    shared_->multi = curl_multi_init();
    shared_->share = curl_share_init();
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
    curl_share_setopt(
        shared_->share, CURLSHOPT_LOCKFUNC,
        +[](CURL*, curl_lock_data, curl_lock_access, void* self) {
            static_cast<Shared*>(self)->shareMutex.lock();
        });
    curl_share_setopt(
        shared_->share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data, void* self) {
            static_cast<Shared*>(self)->shareMutex.unlock();
        });
    const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
    if (curl && (curl->features & CURL_VERSION_SSL) && curl->ssl_version &&
        std::string_view(curl->ssl_version).starts_with("OpenSSL/")) {
        if (!options_.trustedRootsPem.empty()) {
            shared_->trust = TrustStore::fromPem(options_.trustedRootsPem);
        } else if (curl->cainfo || curl->capath) {
            // The system's roots, from where libcurl looks for them by default.
            shared_->trust = TrustStore::fromFiles(curl->cainfo ? curl->cainfo : "",
                                                   curl->capath ? curl->capath : "");
        }
    }
    // The thread starts last, once every member that run reads is set up.
    thread_ = std::thread([this] { run(); });
}

HttpClient::~HttpClient() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
    }
    // The wakeup makes curl_multi_poll return at once instead of after up to a second. The join
    // must come before the cleanups, because run still uses the multi handle while it cancels.
    curl_multi_wakeup(shared_->multi);
    thread_.join();
    curl_multi_cleanup(shared_->multi);
    curl_share_cleanup(shared_->share);
}

std::shared_ptr<HttpClient> HttpClient::shared() {
    return sharedClient().with([](std::shared_ptr<HttpClient>& client) {
        // Lazily builds a default client. After setShared replaces it, holders of the old pointer
        // keep that client alive.
        if (!client) client = std::make_shared<HttpClient>(Options{});
        return client;
    });
}

void HttpClient::setShared(std::shared_ptr<HttpClient> client) {
    sharedClient().set(std::move(client));
}

void HttpClient::send(HttpRequest request, Completion completion) {
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->completion = std::move(completion);
    // An unsendable request finishes at once on the caller's thread, or on the completion queue
    // when one is set.
    if (const char* problem = unsendable(transfer->request)) {
        HttpResponse refused;
        refused.error = problem;
        finish(std::move(transfer), std::move(refused));
        return;
    }
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->stopping) {
            // push_back moves from transfer and leaves it null. So if transfer is still non-null
            // below, stopping was set and the request is cancelled rather than left unanswered.
            shared_->incoming.push_back(std::move(transfer));
        }
    }
    if (transfer) {
        HttpResponse cancelled;
        cancelled.error = "cancelled";
        finish(std::move(transfer), std::move(cancelled));
        return;
    }
    // Ends run's poll, so the new transfer starts without waiting for the poll's time-out.
    curl_multi_wakeup(shared_->multi);
}

std::vector<std::string> HttpClient::cookies() const {
    std::vector<std::string> result;
    // A temporary easy handle attached to the share handle reads the shared cookie jar, which
    // shareMutex guards through the lock callbacks. If init or getinfo fails, the result is empty.
    CURL* easy = curl_easy_init();
    if (!easy) return result;
    curl_easy_setopt(easy, CURLOPT_SHARE, shared_->share);
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &list) == CURLE_OK) {
        for (curl_slist* item = list; item; item = item->next) result.emplace_back(item->data);
        curl_slist_free_all(list);
    }
    curl_easy_cleanup(easy);
    return result;
}

void HttpClient::finish(std::unique_ptr<Transfer> transfer, HttpResponse response) {
    // The completion is taken out first, so the Transfer's handle and header list are freed before
    // it runs. An empty completion means nothing is called.
    auto completion = std::make_shared<Completion>(std::move(transfer->completion));
    transfer.reset();
    if (!*completion) return;
    if (options_.completionQueue) {
        options_.completionQueue->post([completion, response = std::move(response)]() mutable {
            (*completion)(std::move(response));
        });
    } else {
        (*completion)(std::move(response));
    }
}

void HttpClient::run() {
    for (;;) {
        std::deque<std::unique_ptr<Transfer>> starting;
        bool stopping;
        {
            // Queued transfers and the stopping flag are read under one lock. Once stopping is
            // seen, send queues nothing more, so every transfer is either cancelled here or was
            // answered earlier.
            std::lock_guard lock(shared_->mutex);
            starting.swap(shared_->incoming);
            stopping = shared_->stopping;
        }
        if (stopping) {
            for (auto& [easy, transfer] : shared_->running) {
                // Each handle leaves the multi handle before finish destroys the Transfer that
                // owns it.
                curl_multi_remove_handle(shared_->multi, easy);
                HttpResponse cancelled;
                cancelled.error = "cancelled";
                finish(std::move(transfer), std::move(cancelled));
            }
            shared_->running.clear();
            for (auto& transfer : starting) {
                HttpResponse cancelled;
                cancelled.error = "cancelled";
                finish(std::move(transfer), std::move(cancelled));
            }
            return;
        }

        for (auto& transfer : starting) {
            CURL* easy = curl_easy_init();
            transfer->easy = easy;
            const HttpRequest& request = transfer->request;
            curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
            // GET is the default and POST follows from the body below; naming either would keep
            // the method across a redirect that asks for a GET.
            if (request.method != "GET" && request.method != "POST")
                curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
            // Redirects are followed, a few at most and only to HTTPS addresses.
            curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
            // A redirect to any other scheme ends the transfer with an error, after at most
            // kMaxRedirects hops.
            curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
            // A POST or PUT with an empty body still sends a zero-length body. POSTFIELDS points
            // into request.body without copying, and that stays valid because the Transfer owns
            // the request until it finishes.
            if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(request.body.size()));
                curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
            }
            for (const auto& [name, value] : request.headers) {
                // curl_slist_append copies the line, so the temporary string may go.
                transfer->headerList =
                    curl_slist_append(transfer->headerList, (name + ": " + value).c_str());
            }
            if (transfer->headerList)
                curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headerList);
            // The time-out counts what the server does, not the whole exchange (see HttpRequest).
            curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                             std::max(1L, std::lround(request.timeoutSeconds * 1000.0)));
            // Abandons the exchange once fewer than 1 byte per second moves over the low-speed
            // time. For example, timeoutSeconds 2.5 gives a 2500 ms connect limit and 3 s here;
            // zero or less still gives 1 ms and 1 s.
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                             std::max(1L, std::lround(std::ceil(request.timeoutSeconds))));
            // Stops libcurl from using signals, for example for DNS time-outs, which would be
            // unsound on this worker thread.
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
            curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
            // The client's own store is used only if it exists and libcurl accepts both callback
            // options. Otherwise the callback is cleared, and either the PEM blob, which libcurl
            // copies, or libcurl's default roots apply.
            const bool ownStore =
                shared_->trust &&
                curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &useTrustStore) == CURLE_OK &&
                curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, shared_->trust.get()) == CURLE_OK;
            if (ownStore) {
                // libcurl loads no roots of its own; the callback installs the client's store.
                curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
                curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
            } else {
                curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, nullptr);
                if (!options_.trustedRootsPem.empty()) {
                    curl_blob blob{const_cast<char*>(options_.trustedRootsPem.data()),
                                   options_.trustedRootsPem.size(), CURL_BLOB_COPY};
                    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
                }
            }
            curl_easy_setopt(easy, CURLOPT_SHARE, shared_->share);
            // With the share handle, cookies set on one transfer are sent by later ones.
            curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // switch the cookie engine on
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
            // The pointer stays valid when the unique_ptr moves into running, because the Transfer
            // object itself does not move.
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
            curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
            curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
            curl_multi_add_handle(shared_->multi, easy);
            shared_->running.emplace(easy, std::move(transfer));
        }

        int active = 0;
        curl_multi_perform(shared_->multi, &active);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(shared_->multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            const CURLcode result = message->data.result;
            auto it = shared_->running.find(easy);
            curl_multi_remove_handle(shared_->multi, easy);
            // Handles that are not in running are skipped after removal.
            if (it == shared_->running.end()) continue;
            std::unique_ptr<Transfer> transfer = std::move(it->second);
            shared_->running.erase(it);
            HttpResponse response = std::move(transfer->response);
            if (result == CURLE_OK) {
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
            } else {
                response.status = 0;
                // On failure the status is 0. An oversized body becomes kBodyTooLarge, and the
                // partial body is discarded.
                response.error = transfer->tooLarge ? kBodyTooLarge : curl_easy_strerror(result);
                if (transfer->tooLarge) response.body.clear();
            }
            finish(std::move(transfer), std::move(response));
        }
        // Waits up to 1000 ms for socket activity or a wakeup, so libcurl's timers are serviced at
        // least once a second.
        curl_multi_poll(shared_->multi, nullptr, 0, 1000, nullptr);
    }
}

}  // namespace vesk::platform
