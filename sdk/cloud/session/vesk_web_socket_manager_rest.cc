// The cloud session's typed REST queries: the handle-to-type table and the two query forms.
#include <string>

#include "sdk/cloud/session/vesk_web_socket_manager.h"
#include "sdk/services/logging/console_logger.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::cloud {

void VeskWebSocketManager::sendRESTQueryAndType(std::string_view path, std::string type) {
    const RestHandleTable::Entry entry = restTable_.enter(std::move(type));
    if (entry.displaced) failDisplacedRestQuery(*entry.displaced, entry.handle);
    EpSend message = EpSend::text(EpSender::RESTPayload, path);
    message.restHandle = entry.handle;
    forward(message);
}

void VeskWebSocketManager::sendFullRESTQueryAndType(const nlohmann::json& query, std::string type) {
    const RestHandleTable::Entry entry = restTable_.enter(std::move(type));
    if (entry.displaced) failDisplacedRestQuery(*entry.displaced, entry.handle);
    EpSend message{EpSender::FullRESTPayload};
    message.document = &query;
    message.restHandle = entry.handle;
    forward(message);
}

void VeskWebSocketManager::failDisplacedRestQuery(const std::string& type, std::uint8_t handle) {
    const std::string text = "REST query \"" + type + "\" failed: its handle " +
                             std::to_string(handle) +
                             " was taken by a newer query before its reply came";
    services::VSKLogger::error(text);
    services::VeskLogEvent::logErrorMessage(text, this);
    // Delegates hear of it on the main queue, as of every other failure text; the query's type
    // follows, so that whoever awaits its reply stops awaiting it.
    main_->post([weak = weak_from_this(), text, type] {
        auto self = weak.lock();
        if (!self) return;
        const auto delegate = self->delegate_.get().lock();
        if (!delegate) return;
        if (delegate->implements(VeskWebSocketManagerDelegate::Op::DidFailWithMessage)) {
            delegate->webSocketDidFailWithMessage(*self, text);
        }
        if (delegate->implements(VeskWebSocketManagerDelegate::Op::DidFailRestQuery)) {
            delegate->webSocketDidFailRestQueryOfType(*self, type);
        }
    });
}

}  // namespace vesk::cloud
