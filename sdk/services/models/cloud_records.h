// Small records of the cloud's zones, assets, clients and users.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "sdk/services/models/uuid.h"

// Small records of the cloud's zones, assets, clients, device clients and users, kept for the app.
// Lists are JSON arrays as the cloud sends them; null until set.
namespace vesk::services {

// A zone record: an optional id plus client and asset lists. The setters take their argument by
// value and move it in, so passing an rvalue avoids a copy.
class VSKZone {
public:
    const std::optional<std::string>& zoneId() const { return zoneId_; }
    void setZoneId(std::optional<std::string> zoneId) { zoneId_ = std::move(zoneId); }
    // A default-constructed json is null, so is_null() tells whether the list was ever set.
    const nlohmann::json& clientList() const { return clientList_; }
    void setClientList(nlohmann::json clientList) { clientList_ = std::move(clientList); }
    const nlohmann::json& assetList() const { return assetList_; }
    void setAssetList(nlohmann::json assetList) { assetList_ = std::move(assetList); }

private:
    std::optional<std::string> zoneId_;
    nlohmann::json clientList_;
    nlohmann::json assetList_;
};

// An asset record: an optional name and a zone list, both empty until set.
class VSKAsset {
public:
    const std::optional<std::string>& assetName() const { return assetName_; }
    void setAssetName(std::optional<std::string> assetName) { assetName_ = std::move(assetName); }
    const nlohmann::json& zoneList() const { return zoneList_; }
    void setZoneList(nlohmann::json zoneList) { zoneList_ = std::move(zoneList); }

private:
    std::optional<std::string> assetName_;
    nlohmann::json zoneList_;
};

// A user record with an optional name, permissions and associated clients; every field starts
// empty (no name, null JSON).
class VSKUser {
public:
    const std::optional<std::string>& userName() const { return userName_; }
    void setUserName(std::optional<std::string> userName) { userName_ = std::move(userName); }
    const nlohmann::json& userPermissions() const { return userPermissions_; }
    void setUserPermissions(nlohmann::json userPermissions) {
        userPermissions_ = std::move(userPermissions);
    }
    const nlohmann::json& clientsAssociated() const { return clientsAssociated_; }
    void setClientsAssociated(nlohmann::json clientsAssociated) {
        clientsAssociated_ = std::move(clientsAssociated);
    }

private:
    std::optional<std::string> userName_;
    nlohmann::json userPermissions_;
    nlohmann::json clientsAssociated_;
};

// A client record holding a UUID, an embedded user record and a zone list. The user record is held
// by value, so each client owns its own copy.
class VSKClient {
public:
    const std::optional<Uuid>& clientUUID() const { return clientUUID_; }
    // The UUID is a small value type, so it is copied rather than moved.
    void setClientUUID(std::optional<Uuid> clientUUID) { clientUUID_ = clientUUID; }
    // The returned reference points into this client and is replaced by the next
    // setUserInformation().
    const std::optional<VSKUser>& userInformation() const { return userInformation_; }
    void setUserInformation(std::optional<VSKUser> userInformation) {
        // Moving the optional in avoids copying the user's name and JSON members.
        userInformation_ = std::move(userInformation);
    }
    const nlohmann::json& zoneList() const { return zoneList_; }
    void setZoneList(nlohmann::json zoneList) { zoneList_ = std::move(zoneList); }

private:
    std::optional<Uuid> clientUUID_;
    std::optional<VSKUser> userInformation_;
    nlohmann::json zoneList_;
};

// A device client record holding an organisation name, an organisation ID and a name. Each is an
// optional string that stays empty until set.
class VSKDeviceClient {
public:
    const std::optional<std::string>& orgName() const { return orgName_; }
    void setOrgName(std::optional<std::string> orgName) { orgName_ = std::move(orgName); }
    const std::optional<std::string>& orgID() const { return orgID_; }
    void setOrgID(std::optional<std::string> orgID) { orgID_ = std::move(orgID); }
    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> name) { name_ = std::move(name); }

private:
    std::optional<std::string> orgName_;
    std::optional<std::string> orgID_;
    std::optional<std::string> name_;
};

}  // namespace vesk::services
