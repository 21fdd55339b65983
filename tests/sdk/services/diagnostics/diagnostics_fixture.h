// A diagnostics manager wired as the central manager wires it, over a sandbox, with recorders.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/storage/paths.h"
#include "sdk/services/diagnostics/diagnostics_manager.h"
#include "sdk/services/event_bus.h"
#include "tests/sdk/services/recording_listener.h"
#include "tests/sdk/services/sandbox_fixture.h"

namespace vesk::services::testing {

// Records every report it receives, with its arguments as JSON. Which reports it takes is the set
// given to the constructor (all by default).
class RecordingDelegate : public VeskDiagnosticsSendProtocol {
public:
    using Op = VeskDiagnosticsSendOp;
    struct Call {
        Op op;
        nlohmann::json args;
    };
    static platform::ImplementedOps<Op> allOps() {
        return {
            Op::DidUpdateMetrics,
            Op::DidUpdateLogs,
            Op::DidUpdateDiagnostics,
            Op::DidUpdateSDKLogs,
            Op::DidUpdateLatency,
            Op::DidUpdateUnansweredRequests,
            Op::DidUpdateErrorWithActualXActualYCalculatedXCalculatedYMapIdWithPleInterceptCalculatedMotion};
    }

    explicit RecordingDelegate(platform::ImplementedOps<Op> ops = allOps())
        : VeskDiagnosticsSendProtocol(ops) {}

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<nlohmann::json> argsOf(Op op) const {
        std::vector<nlohmann::json> out;
        for (const auto& call : calls()) {
            if (call.op == op) out.push_back(call.args);
        }
        return out;
    }
    std::vector<Op> ops() const {
        std::vector<Op> out;
        for (const auto& call : calls()) out.push_back(call.op);
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    // Runs inside didUpdateLatency, as a delegate that reads back from the manager would.
    std::function<void()> onLatency;

    void didUpdateMetrics(const nlohmann::json& record) override {
        add(Op::DidUpdateMetrics, record);
    }
    void didUpdateDiagnostics(const nlohmann::json& map) override {
        add(Op::DidUpdateDiagnostics, map);
    }
    void didUpdateSDKLogs(const std::optional<nlohmann::json>& logs) override {
        add(Op::DidUpdateSDKLogs, logs.value_or(nullptr));
    }
    void didUpdateLatency(double ms) override {
        add(Op::DidUpdateLatency, ms);
        if (onLatency) onLatency();
    }
    void didUpdateUnansweredRequests(const std::map<std::int32_t, double>& table) override {
        nlohmann::json args = nlohmann::json::object();
        for (const auto& [handle, ms] : table) args[std::to_string(handle)] = ms;
        add(Op::DidUpdateUnansweredRequests, args);
    }
    void
    didUpdateErrorWithActualXActualYCalculatedXCalculatedYMapIdWithPleInterceptCalculatedMotion(
        double error, double actualX, double actualY, double calculatedX, double calculatedY,
        const std::optional<std::string>& mapId, std::int32_t ple, std::int32_t intercept,
        bool motion) override {
        add(Op::DidUpdateErrorWithActualXActualYCalculatedXCalculatedYMapIdWithPleInterceptCalculatedMotion,
            {error, actualX, actualY, calculatedX, calculatedY, mapId.value_or("(none)"), ple,
             intercept, motion});
    }

private:
    void add(Op op, nlohmann::json args) {
        std::lock_guard lock(mutex_);
        calls_.push_back({op, std::move(args)});
    }

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// The sandbox with the SDK's shipped resources, a bus of its own with a recorder of the
// accounting's posts, and a diagnostics manager wired to both and to a recording delegate.
class DiagnosticsTest : public SandboxTest {
protected:
    using Op = VeskDiagnosticsSendOp;
    using BusOp = VeskCommonDelegateOp;

    void SetUp() override {
        SandboxTest::SetUp();
        platform::Paths::setResourcesDirectory(VESK_RESOURCES_DIR);
        bus_ = std::make_shared<VeskCommonDelegateManager>();
        busRecorder_ = std::make_shared<RecordingListener>(VeskCommonDelegateOpSet{
            BusOp::DidUpdateNetworkLatency,
            BusOp::DidUpdateBackendRTTAndDeviceLatencySeqNumWebsocketNum,
            BusOp::DidUpdateUnansweredRequestsCount, BusOp::DidUpdateTimedOutRequestsCount});
        bus_->addDelegate(busRecorder_);
        delegate_ = std::make_shared<RecordingDelegate>();
        manager_ = makeManager();
    }

    void TearDown() override {
        manager_.reset();
        SandboxTest::TearDown();
    }

    // Created and wired in the central manager's order.
    std::shared_ptr<VeskDiagnosticsManager> makeManager() {
        auto manager = VeskDiagnosticsManager::create(runtime_);
        manager->setDelegate(delegate_);
        manager->setVeskCommonDelegateManagerInstance(bus_);
        bus_->addDelegate(manager);
        return manager;
    }

    // A new process: the old manager goes, the user defaults are reopened, a new manager loads the
    // store.
    void restart() {
        manager_.reset();
        restartProcess();
        manager_ = makeManager();
    }

    std::filesystem::path storeFile() const { return root_ / "documents" / "diagnostics.plist"; }

    // A location request sent now, as the EP senders report it.
    void send(std::int32_t handle, std::int64_t seq = 1, std::int64_t ws = 1) {
        bus_->setLocationRequestAndRequestedTimeAndSequenceNumberAndRequestSeqNumAndWebsocketCounter(
            std::string("{}"), runtime_.clock().now(), handle, seq, ws);
    }

    // A location response at (x, y) whose cloud latency is `cloudMs`.
    static nlohmann::json response(double x, double y, double cloudMs = 0.0) {
        return {{"MapName", "map-1"},
                {"VeskID", "v"},
                {"X", 0},
                {"Y", 0},
                {"Radius", 1},
                {"ReplyPath", "p"},
                {"XFloat", x},
                {"YFloat", y},
                {"Ple", 2},
                {"Intercept", -40},
                {"Motion", true},
                {"InfoFromTerminator", {{"Latency_ms", cloudMs}}}};
    }
    void answer(std::int32_t handle, const nlohmann::json& body) {
        const std::string text = body.dump();
        bus_->locationResponseReceivedAndHandle(platform::ReceivedJson(text), handle);
    }
    void answer(std::int32_t handle) { answer(handle, response(1.0, 2.0)); }

    // The posts of the accounting, as "<op>:<args>".
    std::vector<std::string> busPosts() const {
        std::vector<std::string> out;
        for (const auto& call : busRecorder_->calls()) {
            out.push_back(std::to_string(static_cast<int>(call.op)) + ":" + call.args);
        }
        return out;
    }
    static std::string post(BusOp op, const std::string& args) {
        return std::to_string(static_cast<int>(op)) + ":" + args;
    }

    std::shared_ptr<VeskCommonDelegateManager> bus_;
    std::shared_ptr<RecordingListener> busRecorder_;
    std::shared_ptr<RecordingDelegate> delegate_;
    std::shared_ptr<VeskDiagnosticsManager> manager_;
};

}  // namespace vesk::services::testing
