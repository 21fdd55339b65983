// CloudFixture: a stand-in cloud on loopback with one organisation, and bare clients of it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "tests/tools/terminator/cloud/ep_test_client.h"
#include "tools/terminator/cloud/stand_in_cloud.h"

namespace vesk::terminator::testing {

inline const std::filesystem::path kOfficeSiteFile = VESK_SIM_SITES_DIR "/office.json";
inline constexpr const char* kTestOrg = "5e1f0c3a-0000-4000-8000-00000000aaaa";
inline constexpr const char* kTestSecret = "the organisation's secret";
// The client id is the organisation followed by ".phone", the "ORG.DEVICE" form that hello()
// takes.
inline const std::string kTestClientId = std::string(kTestOrg) + ".phone";

// Waits (at most kGenerousWait) until `done` holds.
template <class Condition>
bool eventually(Condition done) {
    // kGenerousWait caps the wait and is never a timing: a condition that never holds makes this
    // return false instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Polls every 5 ms; `done` is checked again only after each sleep.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class CloudFixture : public ::testing::Test {
protected:
    void SetUp() override { start({}); }

    void start(StandInCloud::Limits limits) {
        // The old cloud is destroyed before the new one is built, so a test that calls start again
        // with other limits never has two at once.
        cloud_.reset();
        StandInCloud::Options options;
        options.siteFile = kOfficeSiteFile;
        options.organisations[kTestOrg] = kTestSecret;
        options.limits = limits;
        cloud_ = std::make_unique<StandInCloud>(options);
        auto started = cloud_->start();
        // ASSERT_TRUE returns only from start, so the calling test goes on unless it checks for a
        // fatal failure.
        ASSERT_TRUE(started) << started.error().message;
    }

    std::unique_ptr<EpTestClient> connect(int receiveBufferBytes = 0) {
        // A receiveBufferBytes of 0 leaves the socket's default; a small value makes a client that
        // does not read fill up sooner.
        auto client = std::make_unique<EpTestClient>(cloud_->port(), receiveBufferBytes);
        EXPECT_TRUE(client->isOpen());
        return client;
    }

    bool authenticate(EpTestClient& client) {
        // The certificate goes into the computed answer, so it has to be the one the cloud's
        // terminator serves.
        return client.authenticate(kTestClientId, kTestSecret,
                                   cloud_->terminator().certificates().serverCertificatePem);
    }

    std::unique_ptr<StandInCloud> cloud_;
};

}  // namespace vesk::terminator::testing
