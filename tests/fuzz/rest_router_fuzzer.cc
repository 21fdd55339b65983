// The REST reply router as the cloud session feeds it: location responses, client messages and
// REST replies of the untyped and the typed form, decoded and handed to the event bus (whose
// diagnostics listener copies the beacon and site lists) and to the router's delegate.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/runtime/virtual_runtime.h"
#include "platform/storage/key_value_store.h"
#include "sdk/cloud/rest/vesk_rest_api_manager.h"
#include "sdk/services/alerts/printed_form.h"
#include "sdk/services/diagnostics/diagnostics_manager.h"
#include "sdk/services/event_bus.h"
#include "sdk/services/logging/sdk_logger.h"
#include "tests/fuzz/fuzz_support.h"

using namespace vesk;

namespace {

// What a delegate does with what it is handed: keeps a copy and prints it.
class PrintingDelegate final : public cloud::VeskRestApiManagerDelegate {
public:
    PrintingDelegate()
        : VeskRestApiManagerDelegate(
              {Op::DidSeeFailureMessagesInWebSocket, Op::DidReceiveRestResponseForRestQuery}) {}
    void didReceiveRestResponseForType(const nlohmann::json& reply, const std::string&) override {
        keep(reply);
    }
    void didReceiveLocationResponse(const nlohmann::json& response) override { keep(response); }
    void didReceiveNotificationResponse(const nlohmann::json* message) override {
        if (message) keep(*message);
    }
    void didReceiveRestResponseForRestQuery(const nlohmann::json& reply,
                                            const std::string&) override {
        keep(reply);
    }

private:
    void keep(const nlohmann::json& value) {
        VESK_FUZZ_CHECK(value.is_object() || value.is_array(), "a reply that is no collection");
        const nlohmann::json copy = value;
        (void)services::describeObject(copy);
        (void)copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
};

struct Setting {
    Setting() {
        // SDK log entries stay in memory: the store's writes wait for a runtime that never runs.
        platform::KeyValueStore::setStandard(platform::KeyValueStore::open(
            std::filesystem::temp_directory_path() / "vesk_rest_router_fuzzer_defaults.plist",
            &storeRuntime, 3600.0));
        // A short log, so that it is soon full and each input frees as much as it takes.
        services::VeskSDKLogger::setMaxStoredEntries(64);
        const auto nowhere =
            std::filesystem::temp_directory_path() / "vesk_rest_router_fuzzer_none";
        diagnostics = services::VeskDiagnosticsManager::create(runtime, {nowhere, nowhere});
        bus->addDelegate(diagnostics);
        router->setVeskCommonDelegateManagerInstance(bus);
        router->setDelegate(delegate);
    }
    platform::VirtualRuntime storeRuntime;
    platform::VirtualRuntime runtime;
    std::shared_ptr<services::VeskCommonDelegateManager> bus =
        std::make_shared<services::VeskCommonDelegateManager>();
    std::shared_ptr<services::VeskDiagnosticsManager> diagnostics;
    std::shared_ptr<cloud::VeskRestApiManager> router = cloud::VeskRestApiManager::create();
    std::shared_ptr<PrintingDelegate> delegate = std::make_shared<PrintingDelegate>();
};

// The types of typed replies and the queries of untyped ones; one of each is no known kind.
constexpr const char* kTypes[] = {"sites", "beacons",     "maps",        "vbeacons",
                                  "self",  "update-self", "site_search", "other"};
constexpr const char* kQueries[] = {"sites", "beacons", "maps", ""};

}  // namespace

// The first byte chooses the kind of message, the rest is its body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Setting* setting = nullptr;  // made on the worker's thread and kept
    if (size == 0) return 0;
    const std::uint8_t kind = data[0];
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    vesk::fuzz::runOnThreadStack([&] {
        if (!setting) setting = new Setting;
        auto& router = *setting->router;
        switch (kind % 4) {
            case 0:
                router.receiveLocationMessage(platform::ReceivedJson(body));
                break;
            case 1:
                router.receiveClientMessage(platform::ReceivedJson(body));
                break;
            case 2:
                router.setRestQueryString(kQueries[(kind / 4) % std::size(kQueries)]);
                router.receiveRestResponse(body);
                (void)router.siteList().dump();
                break;
            default:
                router.receiveRestResponseOfType(body, kTypes[(kind / 4) % std::size(kTypes)]);
                break;
        }
    });
    return 0;
}
