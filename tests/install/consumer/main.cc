// An app that embeds the installed SDK: a central manager with credentials and a delegate,
// configured against a cloud of its own. It starts nothing (there is no cloud here). It also asks
// for an image at a scale, which links the SDK's image libraries.
#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/storage/paths.h"
#include "sdk/central/vsk_central_manager.h"
#include "sdk/services/helpers/image_at_scale.h"

namespace {

class Delegate final : public vesk::central::VSKCentralManagerDelegate {
public:
    Delegate()
        : VSKCentralManagerDelegate(
              vesk::central::implementedCentralManagerDelegateOps<Delegate>()) {}
    void veskManagerDidConnect(vesk::central::VSKCentralManager&, bool connected) override {
        std::printf("connected: %d\n", connected ? 1 : 0);
    }
};

}  // namespace

int main() {
    const auto root = std::filesystem::temp_directory_path() / "vesk-consumer";
    vesk::platform::Paths::setRoot(root);
    vesk::platform::Paths::setResourcesDirectory(VESK_RESOURCES);
    auto manager = vesk::central::VSKCentralManager::initWithOrgIDAndOrgSecret("org", "secret");
    auto delegate = std::make_shared<Delegate>();
    manager->setDelegate(delegate);
    manager->setHostURL("wss://127.0.0.1:9/ws");
    // Bytes that are no image give no image.
    const vesk::services::VSKImage notAnImage(4, 3, {'n', 'o'});
    // The SDK's version comes from the information dictionary installed with its resources.
    const bool ok = manager->delegate() == delegate && !manager->isRunning() &&
                    vesk::central::VSKCentralManager::getSDKBundleVersion() == VESK_VERSION &&
                    vesk::services::getImageAtScale(notAnImage, 2.0) == nullptr;
    std::printf("Vesk SDK %s, engine %s: %s\n",
                vesk::central::VSKCentralManager::getSDKBundleVersion().value_or("?").c_str(),
                vesk::central::VSKCentralManager::getMobileSDKVersion().c_str(),
                ok ? "ok" : "wrong");
    manager.reset();
    std::filesystem::remove_all(root);
    return ok ? 0 : 1;
}
