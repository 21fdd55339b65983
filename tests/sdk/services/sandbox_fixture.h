// SandboxTest: a private app sandbox, user defaults and clock per test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/runtime/virtual_runtime.h"
#include "platform/storage/key_value_store.h"
#include "platform/storage/paths.h"
#include "sdk/services/logging/log_event.h"
#include "sdk/services/logging/sdk_logger.h"

namespace vesk::services::testing {

// A private app sandbox per test: its own directories, its own user defaults (coalescing their
// writes on the virtual runtime, as the process store does; a restart writes them out), a virtual
// clock for log timestamps, and the logger back in its start-of-process state.
class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = std::filesystem::temp_directory_path() /
                ("vesk-core-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" +
                 info->name());
        std::filesystem::remove_all(root_);
        platform::Paths::setRoot(root_);
        openDefaults();
        VeskLogEvent::setClock(&runtime_.clock());
        VeskSDKLogger::resetProcessState();
    }

    void TearDown() override {
        VeskLogEvent::setClock(nullptr);
        VeskSDKLogger::resetProcessState();
        platform::KeyValueStore::setStandard(nullptr);
        defaults_.reset();
        std::filesystem::remove_all(root_);
    }

    std::filesystem::path defaultsFile() const { return root_ / "data" / "user-defaults.plist"; }

    // Opens the user defaults afresh over the same file, as a new process would.
    void openDefaults() {
        defaults_.reset();
        platform::KeyValueStore::setStandard(nullptr);
        defaults_ = platform::KeyValueStore::open(defaultsFile(), &runtime_);
        platform::KeyValueStore::setStandard(defaults_);
    }

    // A restart of the process: new user defaults over the same file and a logger in its start
    // state.
    void restartProcess() {
        openDefaults();
        VeskSDKLogger::resetProcessState();
    }

    std::filesystem::path root_;
    platform::VirtualRuntime runtime_;
    std::shared_ptr<platform::KeyValueStore> defaults_;
};

}  // namespace vesk::services::testing
