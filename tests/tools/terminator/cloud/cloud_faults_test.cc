// The stand-in cloud's fault switches that depend on when a message comes: the REST silence of a
// time window, and the location answers held until the test lets them go. Through the service's
// dispatch on stand-in connections, without sockets.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/cloud/frames/ep_frame.h"
#include "tools/terminator/cloud/cloud_service.h"
#include "tools/terminator/frame_dispatch.h"

namespace vesk::terminator {
namespace {

using nlohmann::json;
using Window = CloudService::Faults::Window;
namespace subject = cloud::ep_subject;

// A client connection as the handlers see it, which records the frames it is sent.
class RecordingConnection final : public Connection {
public:
    struct Frame {
        std::string subject;
        std::uint8_t handle = 0;
        std::string payload;
    };

    void sendFrame(std::string_view about, std::uint8_t handle, std::string_view payload) override {
        std::lock_guard lock(mutex_);
        frames_.push_back({std::string(about), handle, std::string(payload)});
    }
    void close(std::uint16_t, std::string) override {}
    bool isOpen() const override { return true; }
    void markAuthenticated() override {}
    bool isAuthenticated() const override { return true; }
    std::uint16_t negotiatedCipherSuite() override { return 0x1301; }

    std::vector<Frame> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    // The handles of the frames of `about` sent so far, in order.
    std::vector<int> handlesOf(std::string_view about) const {
        std::vector<int> handles;
        for (const auto& frame : frames()) {
            if (frame.subject == about) handles.push_back(frame.handle);
        }
        return handles;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Frame> frames_;
};

class CloudFaults : public ::testing::Test {
protected:
    void SetUp() override {
        CloudService::Settings settings;
        settings.siteFile = VESK_SIM_SITES_DIR "/office.json";
        service_ = std::make_unique<CloudService>(
            settings, [](std::chrono::steady_clock::duration, std::function<void()>) {});
        ASSERT_TRUE(service_->loadSite().ok());
        service_->setEndpoints("vesk-terminator-test", 4444, "https://127.0.0.1:1/floorplans");
        service_->install(dispatch_);
    }

    void query(RecordingConnection& connection, std::uint8_t handle) {
        dispatch_.dispatch(connection, cloud::encodeEpFrame(subject::kRest, handle, "/sites"));
    }
    // A location request that hears the site's first device.
    void request(RecordingConnection& connection, std::uint8_t handle) {
        const auto& device = service_->site()->devices().front();
        const json beam = {{"UUID", device.uuid},
                           {"Major", device.major},
                           {"Minor", device.minors.front()},
                           {"RSSIs", {-60}}};
        const json body = {{"Topic", "location"}, {"VeskID", "phone"}, {"Beacon", {beam}}};
        dispatch_.dispatch(connection,
                           cloud::encodeEpFrame(subject::kRequest, handle, body.dump()));
    }

    FrameDispatch dispatch_;
    std::unique_ptr<CloudService> service_;
    std::shared_ptr<RecordingConnection> client_ = std::make_shared<RecordingConnection>();
};

// A window counts from the setFaults that sets it: a query before it or after it is answered, one
// within it is not. A window set again unchanged keeps its clock.
TEST_F(CloudFaults, AQueryIsLeftUnansweredOnlyWithinTheSilenceWindow) {
    service_->setFaults({.restSilentWindow = Window{3600.0, 7200.0}});
    query(*client_, 1);
    service_->setFaults({.restSilentWindow = Window{0.0, 3600.0}});
    query(*client_, 2);
    // A window already over once the test has waited past its end.
    const Window past{0.0, 0.05};
    service_->setFaults({.restSilentWindow = past});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    query(*client_, 3);
    service_->setFaults({.restSilentWindow = past, .restWrongHandle = true});
    query(*client_, 4);
    EXPECT_EQ(client_->handlesOf(subject::kRest), (std::vector<int>{1, 3, 5}));
    EXPECT_EQ(service_->counts().restQueries, 4u);
    EXPECT_EQ(service_->counts().restQueriesSilenced, 1u);
}

// However long the service has run, a window counts from the setFaults that sets it: once the
// service is older than the window, a query made at once after setting it still falls within it.
// "At once" is measured: a try that the machine made slower than the window tells nothing (the
// window may have ended), and the window is cleared and set again for another.
TEST_F(CloudFaults, ASilenceWindowCountsFromItsSetFaultsNotFromTheStart) {
    using Clock = std::chrono::steady_clock;
    const auto length = std::chrono::milliseconds(100);
    std::this_thread::sleep_for(length);  // the service is older than the window from here on
    const Window window{0.0, std::chrono::duration<double>(length).count()};
    for (int handle = 1; handle <= 10; ++handle) {
        service_->setFaults({});
        const auto silenced = service_->counts().restQueriesSilenced;
        const auto set = Clock::now();
        service_->setFaults({.restSilentWindow = window});
        query(*client_, static_cast<std::uint8_t>(handle));
        if (Clock::now() - set >= length) continue;
        EXPECT_EQ(service_->counts().restQueriesSilenced, silenced + 1);
        return;
    }
    FAIL() << "no query was made within " << length.count() << " ms of setting its window";
}

// Held answers leave, in the order they were made and under their own handles, at the setFaults
// that ends the hold; none for a connection that has gone. Past the cap a request goes unanswered.
TEST_F(CloudFaults, HeldLocationAnswersLeaveInOrderWhenTheHoldEnds) {
    auto gone = std::make_shared<RecordingConnection>();
    service_->setFaults({.locationHeld = true});
    request(*client_, 1);
    request(*gone, 7);
    request(*client_, 2);
    request(*client_, 3);
    EXPECT_TRUE(client_->frames().empty());
    EXPECT_TRUE(gone->frames().empty());
    EXPECT_EQ(service_->counts().locationAnswers, 4u);
    gone.reset();
    // Another fault changed while the hold stays: still held.
    service_->setFaults({.locationWrongHandle = true, .locationHeld = true});
    EXPECT_TRUE(client_->frames().empty());
    service_->setFaults({});
    EXPECT_EQ(client_->handlesOf(subject::kRequest), (std::vector<int>{1, 2, 3}));
    const auto frames = client_->frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(json::accept(frames.front().payload));
    request(*client_, 4);
    EXPECT_EQ(client_->handlesOf(subject::kRequest), (std::vector<int>{1, 2, 3, 4}));

    service_->setFaults({.locationHeld = true});
    const auto answers = service_->counts().locationAnswers;
    for (std::size_t i = 0; i <= CloudService::kMaxHeldLocationAnswers; ++i) {
        request(*client_, static_cast<std::uint8_t>(i));
    }
    EXPECT_EQ(service_->counts().locationAnswers, answers + CloudService::kMaxHeldLocationAnswers);
    service_->setFaults({});
    EXPECT_EQ(client_->handlesOf(subject::kRequest).size(),
              4u + CloudService::kMaxHeldLocationAnswers);
}

}  // namespace
}  // namespace vesk::terminator
