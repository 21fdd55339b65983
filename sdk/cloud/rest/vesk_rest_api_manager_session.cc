// The router's binding to its cloud session; the routing itself needs no session.
#include <utility>

#include "sdk/cloud/rest/vesk_rest_api_manager.h"
#include "sdk/cloud/session/vesk_web_socket_manager.h"

namespace vesk::cloud {

std::shared_ptr<VeskRestApiManager> VeskRestApiManager::initWithWebSocketManager(
    std::shared_ptr<VeskWebSocketManager> session) {
    auto router = create();
    router->setWebDelegate(std::move(session));
    return router;
}

void VeskRestApiManager::setWebDelegate(std::shared_ptr<VeskWebSocketManager> session) {
    if (session) session->setDelegate(weak_from_this());
    std::lock_guard lock(mutex_);
    session_ = std::move(session);
}

}  // namespace vesk::cloud
