// The demo app's delegate of the central manager and its listener on the SDK's event bus: they
// record positions, requests and link events in a RunRecord and print the events as they happen.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "sdk/central/vsk_central_manager_delegate.h"
#include "sdk/services/common_delegate_protocol.h"
#include "tools/demo/run_record.h"

namespace vesk::demo {

// What the delegate needs of the app: the walk's clock and truth, and where event lines go.
struct DemoContext {
    std::function<double()> now;                     // seconds since the walk began
    std::function<sim::TruePosition(double)> truth;  // where the phone truly was at t
    std::function<void(const std::string&)> event;   // prints one event line
    RunRecord* record = nullptr;
};

class DemoDelegate final : public central::VSKCentralManagerDelegate {
public:
    explicit DemoDelegate(DemoContext context);

    void managerReceivedLogMessageForCode(central::VSKCentralManager&, const std::string& message,
                                          std::int32_t code) override;
    void managerDidErrorOccurWithTypeAndDetails(central::VSKCentralManager&, std::int32_t type,
                                                const std::string& details) override;
    void veskManagerDidConnect(central::VSKCentralManager&, bool connected) override;
    void veskManagerAlert(central::VSKCentralManager&, const std::string& alert) override;
    void veskManagerDidUpdateLocationInMapsWithSourceAt(central::VSKCentralManager&,
                                                        services::Coordinate2D location,
                                                        const std::vector<services::VSKMap>* maps,
                                                        std::int32_t source,
                                                        services::VeskDate date) override;
    void veskManagerDidUpdateRelativeLocationInMapsAt(central::VSKCentralManager&,
                                                      const services::VSKPoint& point,
                                                      const std::vector<services::VSKMap>& maps,
                                                      services::VeskDate date) override;
    void veskManagerDidLocateWithProbabilityAndRadiusAt(central::VSKCentralManager&,
                                                        double probability, double radius,
                                                        const std::string& date) override;
    void veskManagerDidUpdateDRRelativeLocationInMapsAt(
        central::VSKCentralManager&, const nlohmann::json& estimate,
        const std::vector<services::VSKMap>& maps, std::optional<services::VeskDate> date) override;

    // Whether the link has ever come up, and is up now.
    bool everConnected() const { return everConnected_; }
    bool connected() const { return connected_; }
    // Connection attempts the manager has reported ("Connecting...").
    std::int64_t connectionAttempts() const { return attempts_; }

private:
    // The fix reported at this very instant (RunRecord::fixAt).
    Fix& fixNow();

    DemoContext c_;
    bool everConnected_ = false;
    bool connected_ = false;
    std::int64_t attempts_ = 0;
    std::optional<std::pair<std::int32_t, std::string>> lastError_;
    std::string lastStatus_;
    std::set<std::string> siteNotices_;
};

// The floor-plan downloads the manager makes: their outcome is shown (a failed download leaves the
// map uncached, and the manager fetches the map again with every answer).
class DemoMapDataSource final : public central::VSKCentralManagerMapDataSource {
public:
    explicit DemoMapDataSource(DemoContext context);
    void veskCentralManagerDownloadMapWithInfo(central::VSKCentralManager&,
                                               const std::string& info) override;

private:
    DemoContext c_;
};

// Requests and answers as the SDK's event bus reports them, and a refused authentication.
class DemoBusListener final : public services::VeskCommonDelegateProtocol {
public:
    explicit DemoBusListener(DemoContext context);

    void managerDidUpdateConnectionStats(services::VeskCommonDelegateManager&,
                                         const nlohmann::json& stats) override;
    void managerDidSendLocationRequestAtTimeAndSequenceNumberAndRequestSeqNumAndWebsocketCounter(
        services::VeskCommonDelegateManager&, const services::VeskLocationRequestPayload& request,
        services::VeskDate sentAt, std::int32_t handle, std::int64_t requestSeqNum,
        std::int64_t websocketCounter) override;
    void managerDidReceiveLocationResponseAndHandle(services::VeskCommonDelegateManager&,
                                                    const platform::ReceivedJson& response,
                                                    std::int32_t handle) override;
    void managerDidUpdateTimedOutRequestsCount(services::VeskCommonDelegateManager&,
                                               std::int64_t count) override;

    // The authentication status that ended the attempt ("SERVER_OCRA_AUTH_FAILED", ...), if the
    // cloud refused it.
    const std::optional<std::string>& refusal() const { return refusal_; }

private:
    DemoContext c_;
    std::optional<std::string> refusal_;
};

}  // namespace vesk::demo
