// VeskDiagnosticsManager: on-device diagnostics and request accounting, a listener of the event
// bus.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/guarded.h"
#include "platform/runtime/runtime.h"
#include "sdk/services/accounting/data_collection.h"
#include "sdk/services/accounting/link_statistics.h"
#include "sdk/services/accounting/request_tables.h"
#include "sdk/services/common_delegate_protocol.h"
#include "sdk/services/diagnostics/beacon_report.h"
#include "sdk/services/diagnostics/diagnostics_send_protocol.h"
#include "sdk/services/diagnostics/diagnostics_store.h"

namespace vesk::services {

class DeferredCalls;

// Collects diagnostics from the event bus and reports them to its delegate (the central manager):
//
// - stored counters (answered requests and latency averages, app use and battery drop, connection
//   up-time), kept in "diagnostics.plist" in the documents directory, which starts from the
//   default list shipped in the resources directory;
// - the organisation's beacons grouped by UUID, once the beacon lists of all sites have arrived;
// - the SDK log entries at each connection-statistics event;
// - request accounting: the requests sent and not yet answered, those that went 5 s unanswered,
//   the device latency of each answer with the link-statistics record, and the accuracy of the
//   cloud's positions during data collection.
//
// The central manager creates it (again whenever its organisation is set anew) and wires it:
//
//     auto diagnostics = VeskDiagnosticsManager::create(runtime);
//     diagnostics->setDelegate(self);
//     diagnostics->setVeskCommonDelegateManagerInstance(bus);
//     bus->addDelegate(diagnostics);
//     bus->setVeskIDOrgIDOrgSecret(veskID, orgID, orgSecret);
//
// then calls writeToFile() when it disconnects from the cloud and sets isSocketStillUp as its
// WebSocket connects and disconnects. The bus holds the manager weakly, so a replaced one stops
// listening.
//
// The manager has no thread of its own; every operation runs on its caller's thread. All its state
// is guarded by one lock, which is never held while the delegate or the bus is called: reports are
// made after the state change, in the order described, on the thread of the post that caused them.
class VeskDiagnosticsManager final : public VeskCommonDelegateProtocol {
public:
    // A request unanswered for this long (milliseconds) has timed out.
    static constexpr double kRequestTimeoutMs = 5000.0;

    // Loads the stored counters (readFromFile). `runtime` supplies the clock and must outlive the
    // manager.
    static std::shared_ptr<VeskDiagnosticsManager> create(
        platform::Runtime& runtime, VeskDiagnosticsPaths paths = VeskDiagnosticsPaths::standard());
    VeskDiagnosticsManager(platform::Runtime& runtime, VeskDiagnosticsPaths paths);
    ~VeskDiagnosticsManager() override;

    // Wiring. The delegate is held weakly, the bus strongly.
    void setDelegate(const std::shared_ptr<VeskDiagnosticsSendProtocol>& delegate);
    std::shared_ptr<VeskDiagnosticsSendProtocol> delegate() const;
    void setVeskCommonDelegateManagerInstance(std::shared_ptr<VeskCommonDelegateManager> bus);
    std::shared_ptr<VeskCommonDelegateManager> veskCommonDelegateManagerInstance() const;
    // Whether the central manager's WebSocket is up; kept for it, read by nothing here.
    void setIsSocketStillUp(bool up) { isSocketStillUp_.store(up); }
    bool isSocketStillUp() const { return isSocketStillUp_.load(); }

    // The store.
    // The stored counters as the files hold them now (the store, else the shipped default).
    std::optional<nlohmann::json> readFromFile() const;
    // Writes the counters, with the table of unanswered requests under "UnansweredRequests"
    // (handles as decimal texts), to the store atomically. False when nothing was written: no
    // counters are loaded, or the write failed (the previous file then stays).
    bool writeToFile();
    // Reloads the counters from the files; unreadable files leave no counters.
    void printInformation();
    // The counters, as writeToFile() would write them; nullopt when none are loaded.
    std::optional<nlohmann::json> getDiagnostics() const;

    // App-use and connection statistics. Nothing in the SDK calls these; the app may.
    // Opens an app use when the stored app state is active or inactive and none is open; closes it
    // (setTimeInForeground) when the state is background.
    void checkIfAppInForeground();
    // Closes the open app use: adds its whole seconds, its battery drop and one use to the counters
    // and writes them. Does nothing unless the use has both a start and an end.
    void setTimeInForeground();
    // Folds the battery drop since the use began into the per-use mean.
    void setBatteryLevelUsage();
    // Folds the connection between the two dates below into the mean up-time and writes the
    // counters; does nothing unless both are set.
    void calculateSocketUpTime();
    void setSocketConnected(std::optional<VeskDate> date);
    void setSocketDisconnected(std::optional<VeskDate> date);

    // Request accounting.
    // Counts every request that has now gone kRequestTimeoutMs unanswered as timed out, once, with
    // a debug log line each. Runs after each request entry.
    void timeoutRequest();
    // Records one answered request: the latency averages, then the link-statistics record to the
    // delegate (which resets the ping loss, its duration and the request-loss percentage), the
    // network latency and the latencies on the bus, and the latency to the delegate.
    void setAverageLatencyAndCloudLatencyAndSeqNumAndWebsocketNum(double latencyMs,
                                                                  double cloudLatencyMs,
                                                                  std::int64_t seqNum,
                                                                  std::int64_t websocketNum);

    // Kept for callers; they do nothing.
    static void setQRCode(const nlohmann::json& /*code*/) {}
    void setVeskID(const std::string& /*veskID*/) {}
    void setOrgIdOrgSecret(const std::string& /*orgId*/, const std::string& /*orgSecret*/) {}
    void configureBeaconList(const nlohmann::json& /*list*/) {}
    void configureBeaconsNotOnMap(const nlohmann::json& /*list*/) {}
    void setLastTimeConnected(const nlohmann::json& /*value*/) {}
    void setLastTimeConnectionDown(const nlohmann::json& /*value*/) {}
    void setLastTimeRequest(const nlohmann::json& /*value*/) {}
    void setLastTimeResponse(const nlohmann::json& /*value*/) {}
    void setLastLocationReceived(const nlohmann::json& /*value*/) {}

    // What the manager holds, read under its lock.
    std::int32_t numberOfSites() const;
    VeskBeaconLists beaconLists() const;
    VeskLinkValues linkValues() const;
    std::string orgID() const;
    std::optional<VeskDate> appForegrounded() const;
    std::optional<VeskDate> appBackgrounded() const;
    float startingBatteryLevel() const;
    // Handle -> send time (ms since 1970) of each request not yet answered.
    std::map<std::int32_t, double> unansweredRequests() const;
    std::int64_t timedOutRequestCount() const;
    std::int64_t totalNumberOfAnsweredRequestsInThisSession() const;
    bool isDataCollectionOn() const;
    bool isStopAndGoDataCollectionMode() const;
    double staticX() const;
    double staticY() const;
    std::vector<double> errorArray() const;
    struct Walk {
        double velocity = 0.0;
        double startX = 0.0;
        double startY = 0.0;
        double endX = 0.0;
        double endY = 0.0;
    };
    Walk lastWalk() const;

    // Listener operations of the event bus.
    void managerPingTestResultsAndTime(VeskCommonDelegateManager& manager, double lossRatio,
                                       double seconds) override;
    void managerDidUpdateConnectionStats(VeskCommonDelegateManager& manager,
                                         const nlohmann::json& connectionStats) override;
    void managerDidReceiveLocationResponseAndHandle(VeskCommonDelegateManager& manager,
                                                    const platform::ReceivedJson& response,
                                                    std::int32_t handle) override;
    void managerDidReceiveSiteInformation(VeskCommonDelegateManager& manager,
                                          const nlohmann::json& reply) override;
    void managerDidReceiveBeaconInformation(VeskCommonDelegateManager& manager,
                                            const nlohmann::json& reply) override;
    void managerDidReceiveSiteSearchInformation(VeskCommonDelegateManager& manager,
                                                const nlohmann::json& reply) override;
    void managerDidReceiveNotificationInformation(VeskCommonDelegateManager& manager,
                                                  const nlohmann::json& notification) override;
    void managerDidUpdateUnansweredRequestPercentage(VeskCommonDelegateManager& manager,
                                                     double percentage) override;
    void managerDidUpdateConsecutiveUnansweredRequestPercentage(VeskCommonDelegateManager& manager,
                                                                double percentage) override;
    void managerDidSetVeskIDOrgIDOrgSecret(VeskCommonDelegateManager& manager,
                                           const std::string& veskID, const std::string& orgID,
                                           const std::string& orgSecret) override;
    void managerDidSendLocationRequestAtTimeAndSequenceNumberAndRequestSeqNumAndWebsocketCounter(
        VeskCommonDelegateManager& manager, const VeskLocationRequestPayload& request,
        VeskDate sentAt, std::int32_t handle, std::int64_t requestSeqNum,
        std::int64_t websocketCounter) override;
    void managerDidUpdateLocationRequestDate(VeskCommonDelegateManager& manager,
                                             VeskDate date) override;
    void managerDidUpdateLocationResponseDate(VeskCommonDelegateManager& manager,
                                              VeskDate date) override;
    void managerDidUpdateDeadReckoningCounter(VeskCommonDelegateManager& manager,
                                              std::int32_t counter) override;
    void managerDidUpdateProtocol(VeskCommonDelegateManager& manager,
                                  const std::string& protocol) override;
    void managerDidUpdateStaticX(VeskCommonDelegateManager& manager, double x) override;
    void managerDidUpdateStaticY(VeskCommonDelegateManager& manager, double y) override;
    void managerIsDataCollectionOnInMode(VeskCommonDelegateManager& manager, bool on,
                                         bool stopAndGo) override;
    void managerDidUpdateVelocityAndStartXStartYAndDestXDestY(VeskCommonDelegateManager& manager,
                                                              double velocity, double startX,
                                                              double startY, double destX,
                                                              double destY) override;

private:
    struct State {
        std::optional<nlohmann::json> diagnostics;
        // Set once a request has been entered: from then on the stored counters carry the table.
        bool storesUnanswered = false;
        std::weak_ptr<VeskDiagnosticsSendProtocol> delegate;
        std::shared_ptr<VeskCommonDelegateManager> bus;

        std::optional<VeskDate> appForegrounded;
        std::optional<VeskDate> appBackgrounded;
        float startingBatteryLevel = 0.0F;
        std::optional<VeskDate> socketConnected;
        std::optional<VeskDate> socketDisconnected;

        std::int32_t numberOfSites = 0;
        VeskBeaconLists beacons;
        std::string orgID;

        VeskLinkValues link;
        VeskRequestTables requests;
        std::int64_t answeredInThisSession = 0;
        VeskDataCollection dataCollection;
        double staticX = 0.0;
        double staticY = 0.0;
        Walk walk;
    };

    // The counters with the unanswered table merged in, as they are written.
    static std::optional<nlohmann::json> storedForm(const State& state);
    bool writeLocked(const State& state) const;
    void closeAppUseLocked(State& state);
    void foldBatteryLocked(State& state);
    void timeOutLocked(State& state, DeferredCalls& calls);
    void recordAnswerLocked(State& state, double latencyMs, double cloudLatencyMs,
                            std::int64_t seqNum, std::int64_t websocketNum, DeferredCalls& calls);
    double nowMs() const;

    platform::Clock& clock_;
    const VeskDiagnosticsPaths paths_;
    std::atomic<bool> isSocketStillUp_{false};
    platform::Guarded<State> state_;
};

}  // namespace vesk::services
