// A central manager on the virtual runtime with simulated stand-ins, and the test playing the
// cloud.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/app/application.h"
#include "platform/bluetooth/simulated_central_manager.h"
#include "platform/location/simulated_location_manager.h"
#include "platform/motion/simulated_motion.h"
#include "platform/network/simulated_network.h"
#include "platform/runtime/virtual_runtime.h"
#include "platform/storage/key_value_store.h"
#include "platform/storage/paths.h"
#include "sdk/central/core/central_manager.h"
#include "sdk/central/core/sensing_seams.h"
#include "sdk/central/engine/central_engine.h"
#include "sdk/central/vsk_central_manager.h"
#include "sdk/cloud/session/auth_crypto.h"
#include "sdk/cloud/session/auth_handshake.h"
#include "sdk/cloud/session/vesk_web_socket_manager.h"
#include "sdk/sensing/beacon_manager.h"
#include "sdk/services/event_bus.h"
#include "sdk/services/logging/log_event.h"
#include "sdk/services/logging/sdk_logger.h"
#include "tests/sdk/central/call_log.h"
#include "tests/sdk/cloud/session/session_harness.h"
#include "tests/sdk/services/recording_listener.h"

namespace vesk::central::testing {

using cloud::testing_support::FakeTransport;
using Op = VSKCentralManagerDelegateOp;

// Written into the standard defaults under "vesk_uuid" in SetUp, so every test starts with this
// device identifier already stored.
inline constexpr const char* kDeviceUuid = "0e1f0000-aaaa-bbbb-cccc-123456789abc";
inline constexpr const char* kOrg = "0123456789abcdef0123456789abcdef";
// The same secret that makeManager passes and from which helloResponse derives the key text, so
// both sides of the handshake in authenticate use one key.
inline constexpr const char* kSecret = "organisation-secret";

// Records the delegate callbacks that the session and facade make, in order, as "name:args".
class RecordingDelegate final : public VSKCentralManagerDelegate {
public:
    // Hands the base the op set that implementedCentralManagerDelegateOps computes for this class.
    RecordingDelegate()
        : VSKCentralManagerDelegate(implementedCentralManagerDelegateOps<RecordingDelegate>()) {}

    // Each override appends one entry tagged with a short prefix that callsStarting can filter on;
    // for example, message "hello" with code 7 is recorded as "code:hello:7".
    void managerReceivedLogMessageForCode(VSKCentralManager&, const std::string& message,
                                          std::int32_t code) override {
        add("code:" + message + ":" + std::to_string(code));
    }
    void managerReceivedVerboseLogMessage(VSKCentralManager&, const std::string& m) override {
        add("verbose:" + m);
    }
    // The second string argument is dropped, so only the message is recorded.
    void veskManagerDidUpdateAppMessageDateUpdated(VSKCentralManager&, const std::string& m,
                                                   const std::string&) override {
        add("appMessage:" + m);
    }
    void managerReceiveLogMessage(VSKCentralManager&, const std::string& m) override {
        add("log:" + m);
    }
    void veskManagerDidConnect(VSKCentralManager&, bool connected) override {
        // Records "didConnect:YES" for true and "didConnect:NO" for false.
        add(std::string("didConnect:") + (connected ? "YES" : "NO"));
    }
    void veskManagerAlert(VSKCentralManager&, const std::string& alert) override {
        add("alert:" + alert);
    }
    void managerDidErrorOccurWithTypeAndDetails(VSKCentralManager&, std::int32_t type,
                                                const std::string& details) override {
        add("error:" + std::to_string(type) + ":" + details);
    }

    std::vector<std::string> calls() const { return log_.calls(); }
    // The calls whose text starts with `prefix`.
    std::vector<std::string> callsStarting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& c : calls()) {
            // rfind starting at position 0 can match only at the start, so this is a prefix test:
            // with prefix "log:", the entry "log:x" matches but "verbose:log:x" does not.
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        }
        return out;
    }
    void clear() { log_.clear(); }

private:
    void add(std::string call) { log_.add(std::move(call)); }
    CallLog log_;
};

// An engine that records which operations ran.
class RecordingEngine final : public CentralEngine {
public:
    // Each operation records its name and returns a fixed value. The stores, InitializeDR and
    // GetUseLE report true, while DetectMotion always reports false.
    bool InitializeDR() override { return add("InitializeDR"), true; }
    bool StoreSiteDevices(std::string_view) override { return add("StoreSiteDevices"), true; }
    bool StoreMapInfo(std::string_view) override { return add("StoreMapInfo"), true; }
    // Echoes its input, so the estimate equals the text it was given.
    std::string GetLocationEstimate(std::string_view r) override {
        add("GetLocationEstimate");
        return std::string(r);
    }
    void StoreEpResponse(std::string_view response, std::int64_t latencyMs) override {
        add("StoreEpResponse");
        // Keeps the arguments as well as the call name, so tests can check the exact response and
        // latency.
        storedResponses.push_back({std::string(response), latencyMs});
    }
    bool DetectMotion() override { return add("DetectMotion"), false; }
    void StoreWayfindingPath(std::string_view p) override {
        // The path is folded into the call text, for example "StoreWayfindingPath:abc".
        add("StoreWayfindingPath:" + std::string(p));
    }
    void ClearWayfindingPath() override { add("ClearWayfindingPath"); }
    bool GetUseLE() override { return add("GetUseLE"), true; }
    // SetUseLE(true) records "SetUseLE:1".
    void SetUseLE(bool use) override { add(std::string("SetUseLE:") + (use ? "1" : "0")); }

    // Public, so tests read the order of operations directly.
    std::vector<std::string> calls;
    // What StoreEpResponse was given: the response text and the latency.
    std::vector<std::pair<std::string, std::int64_t>> storedResponses;

private:
    void add(std::string call) { calls.push_back(std::move(call)); }
};

// A micro-location seam that only records "start" and "stop"; platform() hands this one instance
// to the manager unless realSensingManagers_ is set.
class RecordingMicroLocation final : public MicroLocationSeam {
public:
    void startMicroLocation() override { calls.push_back("start"); }
    void stopMicroLocation() override { calls.push_back("stop"); }
    std::vector<std::string> calls;
};

class CentralTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The root is unique per process and test name, for example
        // "vesk-central-4242-MakesASession", so concurrent runs and separate tests never share
        // files.
        root_ = std::filesystem::temp_directory_path() /
                ("vesk-central-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Removes leftovers from an earlier run with the same pid and test before Paths is pointed
        // at the folder.
        std::filesystem::remove_all(root_);
        platform::Paths::setRoot(root_);
        defaults_ = platform::KeyValueStore::open(root_ / "defaults.plist");
        // Makes the test's store the process-wide standard, so code that reads the standard
        // defaults sees the value set on the next line.
        platform::KeyValueStore::setStandard(defaults_);
        defaults_->set("vesk_uuid", kDeviceUuid);
        // Log events take their time from the virtual clock; TearDown clears the clock again
        // before runtime_ is destroyed.
        services::VeskLogEvent::setClock(&runtime_.clock());
        // Resets the process-wide singletons so that no state from a previous test carries over.
        services::VeskSDKLogger::resetProcessState();
        platform::Application::shared().reset();
        CentralManager::process().reset();
        // listener_ records every bus delivery for busCalls.
        bus_->addDelegate(listener_);
    }
    void TearDown() override {
        // The manager is released first, and the runtime is then drained, so tasks queued during
        // shutdown still run while the fakes exist.
        manager_.reset();
        runtime_.runUntilIdle();
        platform::Application::shared().reset();
        CentralManager::process().reset();
        services::VeskLogEvent::setClock(nullptr);
        // Clears the global standard store before dropping the harness's own reference to it.
        platform::KeyValueStore::setStandard(nullptr);
        defaults_.reset();
        std::filesystem::remove_all(root_);
    }

    // Each call builds a fresh CentralPlatform, but every seam in it leads to the same
    // harness-owned fakes.
    CentralPlatform platform() {
        CentralPlatform p;
        p.runtime = &runtime_;
        p.bus = bus_;
        // The URL is ignored. Each request makes a new FakeTransport and keeps it, so transport()
        // reaches the newest one and earlier ones stay inspectable.
        p.cloudTransport = [this](const std::string&) {
            transports_.push_back(std::make_shared<FakeTransport>());
            return transports_.back();
        };
        p.beaconManager = [this] {
            return sensing::VeskBeaconManager::create(runtime_, adapter_->factory());
        };
        p.reachability = network_->factory();
        p.locationManager = locationService_->factory();
        p.motion = motionSensors_->factory();
        p.engine = engine_;
        if (!realSensingManagers_) p.microLocation = [this] { return microLocation_; };
        // Records each host asked for and answers at once with accessPointAnswer_.
        p.accessPointPage = [this](const std::string& host, platform::HttpClient::Completion done) {
            accessPointHosts_.push_back(host);
            done(accessPointAnswer_);
        };
        return p;
    }

    // A manager with credentials, the recording delegate set.
    void makeManager() {
        manager_ = VSKCentralManager::initWithOrgIDAndOrgSecret(kOrg, kSecret, platform());
        manager_->setDelegate(delegate_);
        // Runs the tasks queued by construction and setDelegate, so a test starts from a settled
        // manager.
        runtime_.runUntilIdle();
    }
    // The downcast relies on the object made by initWithOrgIDAndOrgSecret being a CentralManager;
    // it gives tests access to the internal state.
    CentralManager& impl() { return static_cast<CentralManager&>(*manager_); }
    CentralFields& fields() { return impl().fields(); }
    std::shared_ptr<cloud::VeskWebSocketManager> session() {
        return impl().currentWebSocketManager();
    }
    // Requires at least one transport to have been requested, since it dereferences the last
    // element of transports_.
    FakeTransport& transport() { return *transports_.back(); }

    // Plays the cloud through the current session's transport: open, both pings, the mutual
    // authentication with the organisation's secret, and the verdict.
    void authenticate(bool accepted = true) {
        auto s = session();
        // ASSERT_TRUE in a void helper returns only from the helper; the calling test continues
        // unless it checks HasFatalFailure.
        ASSERT_TRUE(s);
        FakeTransport& t = transport();
        // The fake's state is set to OPEN before transportDidOpen, so it already agrees with the
        // event.
        t.state = cloud::KQReadyState::OPEN;
        s->transportDidOpen(t);
        runtime_.runUntilIdle();
        // The first ping is answered at the transport level with a fixed payload; the second is
        // answered as a "pong" frame on the next delivery.
        s->transportDidReceivePong(t, cloud::Bytes{'C', 'l', 'i', 'e', 'n', 't', ' ', 'P', 'i', 'n',
                                                   'g', ' ', 'M', 'e', 's', 's', 'a', 'g', 'e'});
        runtime_.runUntilIdle();
        deliver(*s, t, "pong", 0, "Connecting to Vesk Cloud");
        // By now the client must have sent its hello, whose fields helloResponse needs.
        ASSERT_FALSE(t.sentOf("hello").empty());
        // Sends the server's half of the mutual authentication, followed by the verdict;
        // accepted=false sends {"authed": false}.
        deliver(*s, t, "ep-auth", 0, helloResponse(t).dump());
        deliver(*s, t, "ep-auth", 0, accepted ? R"({"authed": true})" : R"({"authed": false})");
    }
    // The transport of the current session ends, as when the server closes it.
    void closeLink() {
        auto s = session();
        ASSERT_TRUE(s);
        // The transport is marked closed first, then a clean close with code 1000 is reported.
        transport().state = cloud::KQReadyState::CLOSED;
        s->transportDidClose(transport(), 1000, std::string("bye"), true);
        runtime_.runUntilIdle();
    }

    void deliver(cloud::VeskWebSocketManager& s, FakeTransport& t, std::string_view subject,
                 std::uint8_t handle, std::string_view body) {
        // Wraps the body as an ep frame with the given subject and handle, then drains the runtime
        // so the session's reactions finish before the next step.
        s.transportDidReceiveMessage(t, cloud::encodeEpFrame(subject, handle, body));
        runtime_.runUntilIdle();
    }

    // Builds the server's reply to the latest hello. It takes QC, id and counter from the hello,
    // computes RS with serverAnswer, and adds the fixed server challenge and time.
    static nlohmann::json helloResponse(const FakeTransport& t) {
        const auto hello = nlohmann::json::parse(t.sentOf("hello").back());
        // The answer's inputs are views: the texts they view live here.
        const std::string key = cloud::auth_crypto::keyTextForSecret(kSecret);
        const std::string challenge = hello["QC"].get<std::string>();
        const std::string id = hello["id"].get<std::string>();
        const std::string certificate = cloud::auth_crypto::hexOf(t.certificate);
        cloud::auth_handshake::AnswerInputs in;
        in.keyText = key;
        in.counter = hello["counter"].get<std::int64_t>();
        in.clientChallenge = challenge;
        in.serverChallenge = kServerChallenge;
        in.clientId = id;
        // These must agree with the "version" and "suite" values sent in the reply below.
        in.version = 2;
        in.suite = 1;
        in.certificateHex = certificate;
        in.cipherSuite = t.suite;
        in.serverTimeNs = kServerTime;
        // If serverAnswer yields no value, RS is sent as an empty string.
        return {{"QS", kServerChallenge},
                {"RS", cloud::auth_handshake::serverAnswer(in).value_or("")},
                {"datetime_ns", kServerTime},
                {"suite", 1},
                {"version", 2}};
    }

    // Returns the arguments of every recorded bus delivery with this op, in the order they
    // arrived.
    std::vector<std::string> busCalls(services::VeskCommonDelegateOp op) const {
        std::vector<std::string> out;
        for (const auto& call : listener_->calls()) {
            if (call.op == op) out.push_back(call.args);
        }
        return out;
    }

    // The server challenge and the server time are fixed, so the handshake answer is the same in
    // every run.
    static constexpr const char* kServerChallenge =
        "zyxwvutsrqponmlkjihgfedcbaZYXWVUTSRQPONMLKJIHGFEDCBA9876543210z=";
    static constexpr std::int64_t kServerTime = 1767225600000000000;

    std::filesystem::path root_;
    std::shared_ptr<platform::KeyValueStore> defaults_;
    // Declared before motionSensors_, whose initialiser uses it; members are initialised in
    // declaration order.
    platform::VirtualRuntime runtime_;
    std::shared_ptr<services::VeskCommonDelegateManager> bus_ =
        std::make_shared<services::VeskCommonDelegateManager>();
    std::shared_ptr<services::testing::RecordingListener> listener_ =
        std::make_shared<services::testing::RecordingListener>();
    std::shared_ptr<platform::bluetooth::SimulatedAdapter> adapter_ =
        platform::bluetooth::SimulatedAdapter::create();
    std::shared_ptr<platform::SimulatedNetwork> network_ = platform::SimulatedNetwork::create();
    std::shared_ptr<platform::location::SimulatedLocationService> locationService_ =
        platform::location::SimulatedLocationService::create(
            platform::location::AuthorizationStatus::AuthorizedWhenInUse);
    std::shared_ptr<platform::motion::SimulatedMotionSensors> motionSensors_ =
        platform::motion::SimulatedMotionSensors::create(runtime_);
    // Shared into every platform, so tests read the engine's calls after the manager has used it.
    std::shared_ptr<RecordingEngine> engine_ = std::make_shared<RecordingEngine>();
    std::shared_ptr<RecordingMicroLocation> microLocation_ =
        std::make_shared<RecordingMicroLocation>();
    // The manager makes the sensing subsystem's micro-location manager instead of the recording.
    bool realSensingManagers_ = false;
    std::vector<std::string> accessPointHosts_;
    // By default the page lookup fails: status 0, empty body and an error text.
    platform::HttpResponse accessPointAnswer_{0, {}, "", "could not resolve host"};
    std::vector<std::shared_ptr<FakeTransport>> transports_;
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    // Declared last, so it is destroyed before the fakes; TearDown also resets it explicitly.
    std::shared_ptr<VSKCentralManager> manager_;
};

}  // namespace vesk::central::testing
