// TemporaryDefaults: the process's user defaults in a file of the test's own while it lives.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/storage/key_value_store.h"

namespace vesk::sensing::testing {

class TemporaryDefaults {
public:
    // The file name carries the process id and the current test's name, so parallel runs and other
    // tests each get their own; it must be built while a test runs, and previous_ is captured
    // before the swap below.
    TemporaryDefaults()
        : file_(std::filesystem::temp_directory_path() /
                ("vesk_sensing_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".plist")),
          previous_(platform::KeyValueStore::standard()) {
        // A file left by an earlier run with the same name would otherwise open with its old
        // contents.
        std::filesystem::remove(file_);
        platform::KeyValueStore::setStandard(platform::KeyValueStore::open(file_));
    }
    ~TemporaryDefaults() {
        // The earlier store goes back before the file is deleted.
        platform::KeyValueStore::setStandard(previous_);
        std::filesystem::remove(file_);
    }
    TemporaryDefaults(const TemporaryDefaults&) = delete;
    TemporaryDefaults& operator=(const TemporaryDefaults&) = delete;

    std::shared_ptr<platform::KeyValueStore> store() const {
        return platform::KeyValueStore::standard();
    }

private:
    std::filesystem::path file_;
    std::shared_ptr<platform::KeyValueStore> previous_;
};

}  // namespace vesk::sensing::testing
