/*
 * Tests how a WebSocket URL is parsed into an address, an effective port, a Host field and an
 * origin, how the handshake accept key is derived, and how the cloud environment table is looked
 * up and changed. The parsing cases show that the scheme sets the default port and the origin's
 * scheme. The environment test changes a table that lives for the whole process, so it resets the
 * table before and after use; that keeps its edits from reaching other tests.
 */
#include "sdk/cloud/transport/web_socket_url.h"

#include <gtest/gtest.h>

#include "sdk/cloud/transport/cloud_environments.h"

namespace vesk::cloud {
namespace {

TEST(WebSocketUrl, PartsOriginAndHostField) {
    struct Case {
        const char* url;
        const char* address;
        std::uint16_t port;
        const char* hostField;
        const char* origin;
    };
    // The Host field and origin keep a port only when the URL writes one: ep.vesk.cloud:443 keeps
    // :443, while the same host with no port gives just the name and still reaches 443 through
    // effectivePort. A bracketed IPv6 host is stored bare as ::1 and bracketed again in the Host
    // field and origin. The scheme matches in any case, and wss or https give an https origin.
    const Case cases[] = {
        {"wss://ep.vesk.cloud:443/ws", "ep.vesk.cloud", 443, "ep.vesk.cloud:443",
         "https://ep.vesk.cloud:443/"},
        {"wss://ep.vesk.cloud/ws", "ep.vesk.cloud", 443, "ep.vesk.cloud", "https://ep.vesk.cloud/"},
        {"WSS://127.0.0.1:8443/anything?x=1", "127.0.0.1", 8443, "127.0.0.1:8443",
         "https://127.0.0.1:8443/"},
        {"ws://host:80/ws", "host", 80, "host:80", "http://host:80/"},
        {"https://h/ws", "h", 443, "h", "https://h/"},
        {"wss://[::1]:9000/ws", "::1", 9000, "[::1]:9000", "https://[::1]:9000/"},
    };
    for (const Case& c : cases) {
        const auto url = parseWebSocketUrl(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(url->address, c.address) << c.url;
        EXPECT_EQ(url->effectivePort(), c.port) << c.url;
        EXPECT_EQ(url->hostField(), c.hostField) << c.url;
        EXPECT_EQ(KQ_origin(*url), c.origin) << c.url;
    }
}

TEST(WebSocketUrl, RefusesWhatIsNotAnAbsoluteUrlWithAHost) {
    // The texts refused here are empty, lack a scheme, have an empty host, give a port over 65535,
    // or are not a URL at all.
    for (const char* text :
         {"", "ep.vesk.cloud/ws", "wss:///ws", "wss://host:99999/ws", "not a url"}) {
        EXPECT_FALSE(parseWebSocketUrl(text)) << text;
    }
}

TEST(WebSocketUrl, AcceptKeyRule) {
    // The example key of the WebSocket standard (RFC 6455, section 1.3).
    EXPECT_EQ(stringBySHA1ThenBase64Encoding(
                  "dGhlIHNhbXBsZSBub25jZQ==258EAFA5-E914-47DA-95CA-C5AB0DC85B11"),
              "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(CloudEnvironments, LookupByContainedUrlInTableOrder) {
    // Resetting first puts back the built-in table, so lookups here do not depend on what earlier
    // tests did; the final reset does the same for later tests.
    VeskCloudEnvironments::reset();
    EXPECT_EQ(VeskCloudEnvironments::forSocketUrl("wss://ep.staging.vesk.cloud:443/ws")->caResource,
              "client-staging-CA-cert");
    EXPECT_FALSE(VeskCloudEnvironments::forSocketUrl("wss://elsewhere:443/ws"));
    VeskCloudEnvironments::set({"loopback", "wss://127.0.0.1:1234/ws", "loopback-ca"});
    EXPECT_EQ(VeskCloudEnvironments::forSocketUrl("wss://127.0.0.1:1234/ws")->name, "loopback");
    // Calling set with a name the table already holds changes that entry and adds none, which
    // front() shows.
    VeskCloudEnvironments::set({"production", "wss://other:443/ws", "client-production-CA-cert"});
    EXPECT_EQ(VeskCloudEnvironments::all().front().url, "wss://other:443/ws");  // replaced in place
    VeskCloudEnvironments::reset();
    // Once reset, entries added by set are gone and the built-in four remain.
    EXPECT_FALSE(VeskCloudEnvironments::named("loopback"));
    EXPECT_EQ(VeskCloudEnvironments::all().size(), 4u);
}

}  // namespace
}  // namespace vesk::cloud
