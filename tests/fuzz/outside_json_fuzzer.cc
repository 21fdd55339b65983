// The one reader of outside JSON against the JSON library on the same bytes: the reader refuses
// whatever the library refuses, and any text that holds a NUL byte (the library takes one for the
// end of the text); what both read is the same value; what the library reads within the depth
// limit, the reader reads too; and what the reader gives is never nested beyond the limit and reads
// back as itself once written.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/text/outside_json.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using nlohmann::json;

// Levels of arrays and objects, the outermost value being level 1 (0 for a scalar).
std::size_t depthOf(const json& value) {
    if (!value.is_structured()) return 0;
    std::size_t deepest = 0;
    for (const auto& item : value) deepest = std::max(deepest, depthOf(item));
    return deepest + 1;
}

void compare(std::string_view text) {
    using vesk::platform::readOutsideJson;
    const json read = readOutsideJson(text);
    const bool libraryReads = json::accept(text);
    const bool holdsNul = text.find('\0') != std::string_view::npos;
    if (!libraryReads) {
        VESK_FUZZ_CHECK(read.is_discarded(), "the reader took text the library refuses");
    }
    if (holdsNul) {
        VESK_FUZZ_CHECK(read.is_discarded(), "the reader took text that holds a NUL byte");
    }
    if (libraryReads && !holdsNul && vesk::platform::jsonDepthWithin(text)) {
        VESK_FUZZ_CHECK(!read.is_discarded(), "the reader refused JSON within the depth limit");
    }
    if (read.is_discarded()) return;
    VESK_FUZZ_CHECK(depthOf(read) <= vesk::platform::kMaxJsonDepth, "a value nested too deep");
    VESK_FUZZ_CHECK(read == json::parse(text, nullptr, false),
                    "the reader and the library read different values");
    const std::string written = read.dump(-1, ' ', false, json::error_handler_t::replace);
    VESK_FUZZ_CHECK(readOutsideJson(written) == read, "a value does not read back as itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vesk::fuzz::runOnThreadStack([&] { compare(text); });
    return 0;
}
