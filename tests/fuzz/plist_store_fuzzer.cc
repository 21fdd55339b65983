// The user-defaults store as it is read at launch: an XML property list from the app's data
// directory, which anything that can write there may have corrupted.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/storage/key_value_store.h"
#include "platform/storage/plist_codec.h"
#include "tests/fuzz/fuzz_support.h"

using namespace vesk::platform;

namespace {

// What the store writes it reads back unchanged: after one write, writing what was read gives the
// same text (compared as text, so that a NaN real compares too).
void checkRoundTrip(const std::string& xml) {
    const auto read = fromXmlPropertyList(xml);
    if (!read) return;
    const auto written = toXmlPropertyList(*read);
    if (!written) return;
    const auto readAgain = fromXmlPropertyList(*written);
    VESK_FUZZ_CHECK(readAgain.ok(), "a written property list cannot be read");
    const auto writtenAgain = toXmlPropertyList(*readAgain);
    VESK_FUZZ_CHECK(writtenAgain == written, "a written property list does not read back");
}

const std::filesystem::path& storeFile() {
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("vesk_plist_store_fuzzer_" + std::to_string(::getpid()) + ".plist");
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string xml(reinterpret_cast<const char*>(data), size);
    vesk::fuzz::runOnThreadStack([&xml] {
        checkRoundTrip(xml);

        // Opening the store over the same bytes never fails, whatever the file holds.
        { std::ofstream(storeFile(), std::ios::binary | std::ios::trunc) << xml; }
        auto store = KeyValueStore::open(storeFile());
        VESK_FUZZ_CHECK(store != nullptr, "the store did not open");
        (void)store->value("vesk_sdk_app_state");
        (void)store->integer("vesk_sdk_app_state");
        store.reset();
        std::filesystem::remove(storeFile());
    });
    return 0;
}
