// Command-line flags as the engine process reads them from its arguments (and the library's load
// from the host's): an argument list of NUL-separated texts.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "utils/flag/flag_set.h"

using namespace vesk::utils::flag;

namespace {

std::vector<std::string> splitArguments(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.emplace_back();
        } else {
            arguments.back() += static_cast<char>(data[i]);
        }
    }
    return arguments;
}

// A set with a flag of every kind, writing its messages and usage to `sink`.
struct Flags {
    explicit Flags(std::ostream& sink) : set("engine", ErrorHandling::ContinueOnError) {
        set.SetOutput(&sink);
        set.Bool("v", false, "verbose");
        set.Int("port", 8080, "port");
        set.Int64("limit", -1, "limit");
        set.Uint("workers", 4, "workers");
        set.Uint64("bytes", 1u << 20, "bytes");
        set.String("env", "dev", "environment");
        set.Float64("ratio", 0.5, "ratio");
        set.Duration("timeout", std::chrono::seconds(5), "timeout");
        set.Strings("zk", {"zk1:2181"}, "servers");
    }
    FlagSet set;
};

// A flag's shown value is text it accepts, and shows again the same way.
void checkShownValueReadsBack(FlagSet& set, const std::string& name) {
    const Flag* flag = set.Lookup(name);
    VESK_FUZZ_CHECK(flag != nullptr, "a defined flag is missing");
    const std::string shown = flag->Value->String();
    VESK_FUZZ_CHECK(!flag->Value->Set(shown).has_value(), "a flag refuses its own shown value");
    VESK_FUZZ_CHECK(flag->Value->String() == shown, "a flag's shown value changes when set again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> arguments = splitArguments(data, size);
    std::ostringstream sink;

    Flags full(sink);
    (void)full.set.Parse(arguments);
    full.set.Visit([](const Flag&) {});
    for (const char* name : {"v", "port", "limit", "workers", "bytes", "env", "ratio", "timeout"})
        checkShownValueReadsBack(full.set, name);
    full.set.PrintDefaults();

    Flags partial(sink);
    (void)partial.set.PartialParse(arguments);
    (void)partial.set.Args();
    return 0;
}
