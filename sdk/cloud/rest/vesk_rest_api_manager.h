// VeskRestApiManager: routes the cloud's REST replies, location responses and client messages to
// the event bus and to its delegate.
#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/base/implemented_ops.h"
#include "sdk/cloud/session/vesk_web_socket_manager_delegates.h"

namespace vesk::services {
class VeskCommonDelegateManager;
}

namespace vesk::cloud {

// The router's delegate (the central manager), called on the main queue. The first three
// operations are required; the router still asks implements() before each call.
class VeskRestApiManagerDelegate {
public:
    enum class Op {
        DidReceiveRestResponseForType,
        DidReceiveLocationResponse,
        DidReceiveNotificationResponse,
        DidSeeFailureMessagesInWebSocket,
        DidReceiveRestResponseForRestQuery,
        DidFailRestQueryForType,
    };
    // The required operations are always implemented; list the optional ones a class implements.
    VeskRestApiManagerDelegate(std::initializer_list<Op> optional = {});
    virtual ~VeskRestApiManagerDelegate() = default;
    bool implements(Op op) const { return ops_.has(op); }

    // A decoded REST reply (an array or an object) and the type of its query.
    virtual void didReceiveRestResponseForType(const nlohmann::json& reply,
                                               const std::string& type) = 0;
    // A decoded location response that holds MapName, VeskID, X, Y, Radius and ReplyPath.
    virtual void didReceiveLocationResponse(const nlohmann::json& response) = 0;
    // A decoded client message; null when its text is not JSON. The document is the one the event
    // bus also delivers, valid for the call only.
    virtual void didReceiveNotificationResponse(const nlohmann::json* message) = 0;
    // A failure text of the session.
    virtual void didSeeFailureMessagesInWebSocket(const std::string& /*text*/) {}
    // A reply of the untyped form and the router's restQueryString.
    virtual void didReceiveRestResponseForRestQuery(const nlohmann::json& /*reply*/,
                                                    const std::string& /*restQuery*/) {}
    // A typed query whose reply will not reach didReceiveRestResponseForType: the session failed
    // it (its handle was taken again) or its reply did not decode. Every typed query that the
    // session takes on a connection ends in exactly one of the two calls, until the connection
    // ends.
    virtual void didFailRestQueryForType(const std::string& /*type*/) {}

private:
    platform::ImplementedOps<Op> ops_;
};

// The cloud session's message delegate. Decodes the JSON of REST replies, location responses and
// client messages; posts typed REST replies to the event bus by type ("sites", "beacons", "maps",
// "vbeacons", "update-self", "self", "site_search"; other types are not posted) and then hands
// every reply to its delegate; passes location responses and client messages and the session's
// failure texts on to its delegate. A typed reply that does not decode, and a query the session
// failed, reach the delegate as a failed query of that type. JSON is decoded as the platform reader
// does without options: only an array or an object at the top counts as JSON.
//
// Every operation of the message-delegate protocol runs on the main queue; the properties may be
// set from any thread.
class VeskRestApiManager : public VeskWebSocketManagerDelegate,
                           public std::enable_shared_from_this<VeskRestApiManager> {
public:
    // A router that is the message delegate of `session` (which may be null).
    static std::shared_ptr<VeskRestApiManager> initWithWebSocketManager(
        std::shared_ptr<VeskWebSocketManager> session);
    // A router of no session yet.
    static std::shared_ptr<VeskRestApiManager> create();

    // Keeps `session` and becomes its message delegate; null only drops the session kept.
    void setWebDelegate(std::shared_ptr<VeskWebSocketManager> session);
    std::shared_ptr<VeskWebSocketManager> veskWebSocketManager() const;

    std::shared_ptr<VeskRestApiManagerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<VeskRestApiManagerDelegate> delegate);
    std::shared_ptr<services::VeskCommonDelegateManager> veskCommonDelegateManagerInstance() const;
    void setVeskCommonDelegateManagerInstance(
        std::shared_ptr<services::VeskCommonDelegateManager> bus);

    nlohmann::json beaconUUIDList() const;
    void setBeaconUUIDList(nlohmann::json list);
    nlohmann::json siteList() const;
    std::string restQueryString() const;
    void setRestQueryString(std::string query);

    // True when the object holds both "message" and "recipient".
    static bool isNotificationFromEP(const nlohmann::json& object);
    // The body decoded as the router decodes it: an array or an object, else nothing.
    static std::optional<nlohmann::json> decode(const std::string& body);

    // What the delegate operations below do with a message's body, whichever session delivered it.
    void receiveLocationMessage(const platform::ReceivedJson& body);
    void receiveClientMessage(const platform::ReceivedJson& body);
    void receiveRestResponse(const std::string& body);
    void receiveRestResponseOfType(const std::string& body, const std::string& type);

    // VeskWebSocketManagerDelegate (main queue).
    void webSocketDidReceiveMessage(VeskWebSocketManager& session,
                                    const platform::ReceivedJson& body) override;
    void webSocketDidReceiveClientMsg(VeskWebSocketManager& session,
                                      const platform::ReceivedJson& body) override;
    void webSocketDidReceiveRestResponse(VeskWebSocketManager& session,
                                         const std::string& body) override;
    void webSocketDidReceiveRestResponseAndType(VeskWebSocketManager& session,
                                                const std::string& body,
                                                const std::string& type) override;
    void webSocketDidFailWithMessage(VeskWebSocketManager& session,
                                     const std::string& text) override;
    void webSocketDidFailRestQueryOfType(VeskWebSocketManager& session,
                                         const std::string& type) override;

private:
    void tellRestQueryFailed(const std::string& type);

    VeskRestApiManager();

    mutable std::mutex mutex_;
    std::shared_ptr<VeskWebSocketManager> session_;
    std::weak_ptr<VeskRestApiManagerDelegate> delegate_;
    std::shared_ptr<services::VeskCommonDelegateManager> bus_;
    nlohmann::json beaconUUIDList_ = nlohmann::json::array();
    nlohmann::json siteList_ = nlohmann::json::object();
    std::string restQueryString_;
};

}  // namespace vesk::cloud
