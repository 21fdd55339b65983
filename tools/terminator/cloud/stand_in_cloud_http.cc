// The stand-in cloud's HTTPS service (enrolment, admin log-in and statistics, floor plans) and the
// access point's device-information page.
#include <openssl/rand.h>

#include <boost/beast/http/field.hpp>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/text/hex.h"
#include "platform/text/outside_json.h"
#include "tools/terminator/cloud/stand_in_cloud.h"

namespace vesk::terminator {

namespace http = boost::beast::http;
using nlohmann::json;

namespace {

// Prefixes matched against the target without its query; the verify, sites and floorplan paths
// carry an escaped token, site id or file path after the prefix.
constexpr std::string_view kVerifyPath = "/api/v1/mobile/verify/";
constexpr std::string_view kLoginPath = "/api/v1/login";
constexpr std::string_view kSitesPath = "/api/v1/sites/";
constexpr std::string_view kStatsSuffix = "/stats/sdkclients";
constexpr std::string_view kFloorplans = "/floorplans/";

// The text with every %XX decoded; nothing when an escape is broken.
std::optional<std::string> percentDecoded(std::string_view text) {
    // Only %XX escapes are decoded and '+' stays as it is: "a%2Fb" gives "a/b", while "ab%4" and
    // "%zz" give nothing.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Two characters must follow the '%'; with i at the last or second-to-last index the
        // escape is cut off.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = platform::hexDigitValue(text[i + 1]);
        const int low = platform::hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // E.g. "%41" gives 4 * 16 + 1 = 65.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// 16 random bytes as 32 lowercase hex characters; an empty string if the generator fails.
std::string randomToken() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    std::string out;
    char pair[3];
    for (unsigned char b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        out += pair;
    }
    return out;
}

// The value of cookie `name` in the request's Cookie header fields.
std::string cookieOf(const HttpRequest& request, std::string_view name) {
    // Every Cookie field is searched, its pairs split on ';' with leading spaces trimmed, and the
    // first pair whose name matches wins: "a=1; sessionid=xyz" gives "xyz"; no match gives an
    // empty string.
    for (const auto& field : request) {
        if (field.name() != http::field::cookie) continue;
        std::string_view rest = field.value();
        while (!rest.empty()) {
            const auto end = std::min(rest.find(';'), rest.size());
            std::string_view pair = rest.substr(0, end);
            while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
            const auto equals = pair.find('=');
            if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
                return std::string(pair.substr(equals + 1));
            }
            // end + 1 skips the ';'; at the last pair the min empties rest and ends the loop.
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
    }
    return {};
}

HttpResponse jsonResponse(const HttpRequest& request, unsigned status, const json& body) {
    return makeResponse(request, status, body.dump());
}

HttpResponse detail(const HttpRequest& request, unsigned status, const char* text) {
    return jsonResponse(request, status, {{"detail", text}});
}

}  // namespace

HttpResponse StandInCloud::onHttps(const HttpRequest& request) {
    // The site lock is held for the whole request, so site and its document stay the same
    // throughout; mutex_ is taken only after it, in the order the header sets.
    const auto siteLock = service_.lockSite();
    const sim::SiteFile* const site = service_.site();
    const std::string_view target = request.target();
    const std::string_view path = target.substr(0, target.find('?'));
    const bool post = request.method() == http::verb::post;
    const bool get = request.method() == http::verb::get;

    if (path.starts_with(kVerifyPath)) {
        if (!post) return detail(request, 405, "Method not allowed.");
        // A broken escape gives no code, which ends as "Unknown token" below.
        const auto code = percentDecoded(path.substr(kVerifyPath.size()));
        const json body = platform::readOutsideJson(request.body());
        // Every POST to the verify path is counted, whether it then succeeds or not.
        service_.countEnrolment();
        // The fault switch refuses before the body or the token are checked.
        if (service_.faults().enrolmentRefused) return detail(request, 403, "Enrolment refused.");
        std::lock_guard lock(mutex_);
        if (!body.is_object() || !body.contains("device_id") || !body["device_id"].is_string()) {
            return detail(request, 400, "A device_id is required.");
        }
        const auto known =
            code ? options_.enrolmentCodes.find(*code) : options_.enrolmentCodes.end();
        // The token must name an org id and that org must have a secret; either missing answers
        // the same 404.
        if (known == options_.enrolmentCodes.end()) return detail(request, 404, "Unknown token.");
        const auto secret = options_.organisations.find(known->second);
        if (secret == options_.organisations.end()) return detail(request, 404, "Unknown token.");
        // The name defaults to the org id and is replaced by the site file's organisation name
        // only when the site belongs to this organisation.
        std::string name = known->second;
        if (site != nullptr && site->organisationId() == known->second) {
            const auto& document = site->document();
            if (const auto org = document.find("organisation");
                org != document.end() && org->is_object()) {
                if (const auto n = org->find("name"); n != org->end() && n->is_string()) {
                    name = n->get<std::string>();
                }
            }
        }
        return jsonResponse(
            request, 200, {{"name", name}, {"org_id", known->second}, {"secret", secret->second}});
    }
    if (path == kLoginPath) {
        if (!post) return detail(request, 405, "Method not allowed.");
        const json body = platform::readOutsideJson(request.body());
        const bool refused = service_.faults().loginRefused;
        std::lock_guard lock(mutex_);
        // A missing or non-string field reads as an empty string.
        const auto text = [&](const char* key) -> std::string {
            return body.is_object() && body.contains(key) && body[key].is_string()
                       ? body[key].get<std::string>()
                       : std::string();
        };
        const auto account = options_.adminAccounts.find(text("email"));
        // An empty stored password is refused even when the request sends an empty one.
        if (refused || account == options_.adminAccounts.end() ||
            account->second != text("password") || account->second.empty()) {
            return detail(request, 401, "Invalid credentials.");
        }
        const std::string session = randomToken();
        const std::string csrf = randomToken();
        // If the new id equals one in use, its old entry in the use list goes before the map entry
        // is overwritten, so each id appears in sessionUses_ once.
        if (const auto same = sessions_.find(session); same != sessions_.end()) {
            sessionUses_.erase(same->second.use);
        }
        sessions_[session] = {csrf, sessionUses_.insert(sessionUses_.end(), session)};
        // sessionUses_ runs from unused longest to just used, so the front goes first; e.g. with
        // 64 allowed, the 65th log-in ends the front session.
        while (sessionUses_.size() > options_.limits.adminSessions) {
            sessions_.erase(sessionUses_.front());
            sessionUses_.pop_front();
        }
        HttpResponse response = jsonResponse(request, 200, {{"email", account->first}});
        // The CSRF cookie stays readable by scripts; only the session cookie is HttpOnly.
        response.insert(http::field::set_cookie, "csrftoken=" + csrf + "; Path=/; Secure");
        response.insert(http::field::set_cookie,
                        "sessionid=" + session + "; Path=/; Secure; HttpOnly");
        return response;
    }
    // The length check needs at least one character of site id between prefix and suffix;
    // "/api/v1/sites//stats/sdkclients" falls through to the final 404.
    if (path.starts_with(kSitesPath) && path.ends_with(kStatsSuffix) &&
        path.size() > kSitesPath.size() + kStatsSuffix.size()) {
        if (!get) return detail(request, 405, "Method not allowed.");
        const auto siteId = percentDecoded(
            path.substr(kSitesPath.size(), path.size() - kSitesPath.size() - kStatsSuffix.size()));
        // The session id comes from the cookie first, then from a "sessionid" header; the CSRF
        // token comes from the "csrftoken" header first, then from the cookie.
        std::string session = cookieOf(request, "sessionid");
        if (session.empty()) session = std::string(request["sessionid"]);
        std::string csrf = std::string(request["csrftoken"]);
        if (csrf.empty()) csrf = cookieOf(request, "csrftoken");
        std::lock_guard lock(mutex_);
        const auto known = sessions_.find(session);
        // Both must match one stored session, so a session id alone is refused.
        if (known == sessions_.end() || known->second.csrf != csrf) {
            return detail(request, 403, "Authentication credentials were not provided.");
        }
        // Moving its entry to the back marks the session as just used, last in line for eviction.
        sessionUses_.splice(sessionUses_.end(), sessionUses_, known->second.use);
        std::set<std::string> maps;
        bool siteKnown = false;
        // A site counts as known when some floor carries its id; no site file, a broken escape or
        // no such floor all answer 404.
        if (site != nullptr && siteId) {
            for (const auto& floor : site->floors()) {
                if (floor.siteId == *siteId) {
                    maps.insert(floor.mapId);
                    siteKnown = true;
                }
            }
        }
        if (!siteKnown) return detail(request, 404, "Not found.");
        const json clients = service_.clientsOnMaps(maps);
        return jsonResponse(
            request, 200, {{"site_id", *siteId}, {"count", clients.size()}, {"clients", clients}});
    }
    if (path.starts_with(kFloorplans)) {
        if (!get) return detail(request, 405, "Method not allowed.");
        const auto relative = percentDecoded(path.substr(kFloorplans.size()));
        // Nothing when there is no site, the escape is broken or the site has no such image.
        const auto file = site != nullptr && relative ? site->imageFile(*relative) : std::nullopt;
        if (!file) return detail(request, 404, "Not found.");
        std::ifstream in(*file, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        // A file that does not open answers 404 as well.
        if (!in) return detail(request, 404, "Not found.");
        // Only ".png" gets an image type; anything else is sent as octet-stream.
        return makeResponse(request, 200, bytes.str(),
                            file->extension() == ".png" ? "image/png" : "application/octet-stream");
    }
    return detail(request, 404, "Not found.");
}

HttpResponse StandInCloud::onAccessPointPage(const HttpRequest& request) {
    const auto siteLock = service_.lockSite();
    const sim::SiteFile* const site = service_.site();
    // Used when there is no site file or no device of type "ap"; otherwise the first such device's
    // id replaces the MAC.
    std::string apMac = "02-00-00-00-00-00";
    std::string model = "AP";
    if (site != nullptr) {
        for (const auto& device : site->devices()) {
            if (device.type != "ap") continue;
            apMac = device.id;
            break;
        }
    }
    std::string clientMac;
    {
        std::lock_guard lock(mutex_);
        // Taken after the site lock, in the same order as onHttps.
        clientMac = options_.clientMac;
    }
    std::string userAgent(request[http::field::user_agent]);
    // Colons are removed from the user agent, so its "Client UA:" line keeps a single colon.
    std::erase(userAgent, ':');
    const std::string page = "AP Name: Vesk stand-in AP\nAP MAC: " + apMac +
                             "\nAP Model: " + model +
                             "\nAP FW: 1.0.0\nClient IP: 127.0.0.1\nClient MAC: " + clientMac +
                             "\nClient UA: " + userAgent + "\n";
    return makeResponse(request, 200, page, "text/plain");
}

}  // namespace vesk::terminator
