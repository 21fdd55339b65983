/*
 * Reads the argument list into DemoOptions with boost::program_options, then checks the values
 * itself and returns the first problem as a one-line error. parseCommandLine builds the option
 * descriptions, which also render as the help text, parses, returns the help early if asked, then
 * validates duration, silence window, the required cloud options, the URL scheme, the terminator
 * pid and the connect timeout in that order. parseWindow and the number helper parse numbers
 * strictly for --silence.
 */
#include "tools/demo/demo_options.h"

#include <boost/program_options.hpp>
#include <cmath>
#include <sstream>

namespace vesk::demo {

namespace po = boost::program_options;

namespace {

// The whole text must be consumed: "5s" fails because only one of two characters is used; "inf"
// and "nan" parse but are rejected as not finite; no digits or out of range throws and is caught.
std::optional<double> number(const std::string& text) {
    std::size_t used = 0;
    try {
        const double value = std::stod(text, &used);
        if (used != text.size() || !std::isfinite(value)) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::pair<double, double>> parseWindow(const std::string& text) {
    // Splits at the first colon, so "1:2:3" fails because "2:3" is not a number.
    const auto colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const auto from = number(text.substr(0, colon));
    const auto to = number(text.substr(colon + 1));
    // "10:30" gives (10, 30); "30:10", "5:5" and a negative start are rejected.
    if (!from || !to || *from < 0.0 || *to <= *from) return std::nullopt;
    return std::pair{*from, *to};
}

platform::Result<ParsedCommandLine> parseCommandLine(const std::vector<std::string>& arguments) {
    po::options_description described(
        "Usage: vesk-demo --cloud URL --ca FILE --org ID --secret SECRET [options]\n\n"
        "Runs the SDK as an app would, on a simulated phone walking through a site, against a "
        "cloud\n(scripts/demo starts a stand-in cloud and passes these). Options");
    described.add_options()("help", "print this help and exit")(
        "site", po::value<std::string>(), "site file of the walk (default: the sample office)")(
        "seed", po::value<std::uint32_t>()->default_value(1), "seed of the walk and the radio")(
        "duration", po::value<double>(), "seconds to walk (default about two minutes)")(
        "silence", po::value<std::string>(),
        "FROM:TO seconds: the stand-in cloud leaves location requests unanswered")(
        "cloud", po::value<std::string>(), "WebSocket URL of the cloud (wss://HOST:PORT/ws)")(
        "ca", po::value<std::string>(), "CA certificate the cloud's certificate chains to")(
        "org", po::value<std::string>(), "organisation id")("secret", po::value<std::string>(),
                                                            "organisation secret")(
        "terminator-pid", po::value<long>(),
        "process id of the stand-in cloud, which --silence switches (scripts/demo passes it)")(
        "svg", po::value<std::string>(), "write a picture of the run to this SVG file")(
        "connect-timeout", po::value<double>()->default_value(15.0),
        "seconds to wait for the first connection")("quiet", "no line per second")(
        "console", "print the SDK's console lines on standard error");
    // Rendered before parsing so --help can return it without any other option.
    std::ostringstream help;
    help << described;

    // parse_command_line expects a program name first; the pointers borrow the strings of
    // `arguments`, which outlive the call.
    std::vector<const char*> argv{"vesk-demo"};
    for (const auto& a : arguments) argv.push_back(a.c_str());
    po::variables_map values;
    try {
        po::store(po::parse_command_line(static_cast<int>(argv.size()), argv.data(), described),
                  values);
        po::notify(values);
    } catch (const po::error& e) {
        // Unknown options, missing values and unconvertible values such as "--seed abc" all arrive
        // here as po::error.
        return platform::makeError(std::string(e.what()) + " (see --help)");
    }
    ParsedCommandLine parsed;
    // Help wins over everything, even missing required options.
    if (values.count("help") != 0) {
        parsed.help = help.str();
        return parsed;
    }

    DemoOptions o;
    if (values.count("site") != 0) o.site = values["site"].as<std::string>();
    // Safe without a count check because --seed has a default.
    o.seed = values["seed"].as<std::uint32_t>();
    if (values.count("duration") != 0) {
        o.duration = values["duration"].as<double>();
        o.durationGiven = true;
        // Written as a negated comparison so a NaN also fails.
        if (!(o.duration > 0.0) || o.duration > 86400.0) {
            return platform::makeError("--duration must be between 0 and 86400 seconds");
        }
    }
    if (values.count("silence") != 0) {
        o.silence = parseWindow(values["silence"].as<std::string>());
        if (!o.silence) {
            return platform::makeError("--silence takes FROM:TO in seconds, FROM before TO");
        }
    }
    // Checked after --duration and --silence, so their errors are reported first.
    for (const char* required : {"cloud", "ca", "org", "secret"}) {
        if (values.count(required) == 0) {
            return platform::makeError(std::string("--") + required +
                                       " is missing (scripts/demo starts a stand-in cloud and "
                                       "passes --cloud, --ca, --org and --secret)");
        }
    }
    o.cloud = values["cloud"].as<std::string>();
    o.ca = values["ca"].as<std::string>();
    o.org = values["org"].as<std::string>();
    o.secret = values["secret"].as<std::string>();
    if (o.cloud.rfind("wss://", 0) != 0 && o.cloud.rfind("ws://", 0) != 0) {
        return platform::makeError("--cloud must be a WebSocket URL (wss://HOST:PORT/PATH)");
    }
    if (values.count("terminator-pid") != 0) {
        const long pid = values["terminator-pid"].as<long>();
        // Rejects 0, 1 and negative values.
        if (pid <= 1) return platform::makeError("--terminator-pid must be a process id");
        o.terminatorPid = static_cast<pid_t>(pid);
    }
    // The silence window cannot be applied without a process to switch.
    if (o.silence && !o.terminatorPid) {
        return platform::makeError(
            "--silence needs the stand-in cloud that scripts/demo starts (--terminator-pid)");
    }
    if (values.count("svg") != 0) o.svg = values["svg"].as<std::string>();
    o.connectTimeout = values["connect-timeout"].as<double>();
    // The negated form rejects NaN as well as zero and negatives.
    if (!(o.connectTimeout > 0.0)) return platform::makeError("--connect-timeout must be positive");
    o.quiet = values.count("quiet") != 0;
    o.console = values.count("console") != 0;
    parsed.options = std::move(o);
    return parsed;
}

}  // namespace vesk::demo
