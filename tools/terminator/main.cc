// vesk-terminator: the stand-in cloud as a process of its own.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/program_options.hpp>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/terminator/cloud/stand_in_cloud.h"

namespace po = boost::program_options;
using vesk::terminator::StandInCloud;

namespace {

// "KEY=VALUE" texts into a map; false (with the text in `bad`) when one lacks its "=".
bool readPairs(const std::vector<std::string>& texts, std::map<std::string, std::string>& out,
               std::string& bad) {
    for (const auto& text : texts) {
        const auto equals = text.find('=');
        // A text with no key, such as "=x", is refused like one with no "=".
        if (equals == std::string::npos || equals == 0) {
            bad = text;
            return false;
        }
        // Only the first "=" splits, so "a=b=c" maps "a" to "b=c"; a repeated key keeps its last
        // value.
        out[text.substr(0, equals)] = text.substr(equals + 1);
    }
    return true;
}

// The seconds a whole text spells: a finite number from 0 to a day; nothing for anything else
// ("5x", "nan", "-1", "1e9").
std::optional<double> delaySeconds(const std::string& text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    // from_chars reads as much as it can; at != end then catches trailing text such as "5x".
    const auto [at, error] = std::from_chars(text.data(), end, value);
    // The range test is written as a negation so that NaN, which fails every comparison, is
    // refused too: "nan", "-1" and "1e9" all yield nothing.
    if (text.empty() || error != std::errc() || at != end || !(value >= 0.0 && value <= 86400.0))
        return std::nullopt;
    return value;
}

// "FROM:TO": seconds after the start, FROM before TO, each as delaySeconds reads it.
std::optional<StandInCloud::Faults::Window> windowSeconds(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const auto from = delaySeconds(text.substr(0, colon));
    const auto to = delaySeconds(text.substr(colon + 1));
    // "10:20" gives the window 10 to 20; "20:10" and "5:5" are refused because FROM must be
    // strictly less than TO.
    if (!from || !to || !(*from < *to)) return std::nullopt;
    return StandInCloud::Faults::Window{*from, *to};
}

// Sets the fault switch `name`; false when there is none of that name.
bool setFault(StandInCloud::Faults& faults, const std::string& name) {
    // Maps each option name to the bool member it sets, so one lookup serves every plain switch.
    const std::map<std::string, bool StandInCloud::Faults::*> switches = {
        {"rest-silence", &StandInCloud::Faults::restSilent},
        {"rest-wrong-handle", &StandInCloud::Faults::restWrongHandle},
        {"rest-malformed-json", &StandInCloud::Faults::restMalformedJson},
        {"location-silence", &StandInCloud::Faults::locationSilent},
        {"location-wrong-handle", &StandInCloud::Faults::locationWrongHandle},
        {"location-malformed-json", &StandInCloud::Faults::locationMalformedJson},
        {"udp-setup-refused", &StandInCloud::Faults::udpSetupRefused},
        {"udp-test-unanswered", &StandInCloud::Faults::udpTestUnanswered},
        {"enrolment-refused", &StandInCloud::Faults::enrolmentRefused},
        {"login-refused", &StandInCloud::Faults::loginRefused},
    };
    const auto it = switches.find(name);
    if (it == switches.end()) return false;
    // Switches only turn on; several --fault options add up.
    faults.*(it->second) = true;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using Texts = std::vector<std::string>;
    po::options_description options("Usage: vesk-terminator [options]\n\nOptions");
    options.add_options()("help", "print this help and exit")(
        "port", po::value<std::uint16_t>()->default_value(0),
        "TCP port of the WebSocket on 127.0.0.1 (0: any free port)")(
        "state-dir", po::value<std::string>(),
        "directory where the CA certificate is written as ca.pem and ca.der")(
        "organisation", po::value<Texts>()->composing(),
        "ID=SECRET: an organisation that may authenticate (repeatable)")(
        "site", po::value<std::string>(), "site file that REST and location answers come from")(
        "udp-port", po::value<std::uint16_t>()->default_value(0), "UDP port of the channel")(
        "https-port", po::value<std::uint16_t>()->default_value(0),
        "TCP port of the HTTPS service (enrolment, admin, floor plans)")(
        "ap-port", po::value<std::uint16_t>()->default_value(0),
        "TCP port of the access point's plain HTTP page")(
        "enrolment-code", po::value<Texts>()->composing(),
        "CODE=ORGANISATION-ID: an SDK token or invite code that enrols (repeatable)")(
        "admin", po::value<Texts>()->composing(),
        "EMAIL=PASSWORD: an admin account that may log in (repeatable)")(
        "client-mac", po::value<std::string>(), "the access point page's Client MAC")(
        "fault", po::value<Texts>()->composing(),
        "switch a fault on (repeatable): rest-silence, rest-silence=FROM:TO (seconds after the "
        "start), rest-wrong-handle, rest-malformed-json, location-silence, location-wrong-handle, "
        "location-malformed-json, location-delay=SECONDS, udp-setup-refused, "
        "udp-test-unanswered, enrolment-refused, login-refused");
    // A parse error or an unknown option prints the usage to stderr and exits with status 2, the
    // status every bad-argument path here uses.
    po::variables_map values;
    try {
        po::store(po::parse_command_line(argc, argv, options), values);
        po::notify(values);
    } catch (const po::error& e) {
        std::cerr << "vesk-terminator: " << e.what() << "\n" << options << "\n";
        return 2;
    }
    if (values.count("help") != 0) {
        std::cout << options << "\n";
        return 0;
    }

    StandInCloud::Options settings;
    settings.port = values["port"].as<std::uint16_t>();
    settings.udpPort = values["udp-port"].as<std::uint16_t>();
    settings.httpsPort = values["https-port"].as<std::uint16_t>();
    settings.apPort = values["ap-port"].as<std::uint16_t>();
    // Options that are absent leave the defaults of StandInCloud::Options in place.
    if (values.count("site") != 0) settings.siteFile = values["site"].as<std::string>();
    if (values.count("client-mac") != 0)
        settings.clientMac = values["client-mac"].as<std::string>();
    std::string bad;
    // An absent option counts as success. On failure, readPairs leaves the offending text in `bad`
    // for the message below.
    const auto pairs = [&](const char* name, std::map<std::string, std::string>& out) {
        return values.count(name) == 0 || readPairs(values[name].as<Texts>(), out, bad);
    };
    if (!pairs("organisation", settings.organisations) ||
        !pairs("enrolment-code", settings.enrolmentCodes) ||
        !pairs("admin", settings.adminAccounts)) {
        std::cerr << "vesk-terminator: expected KEY=VALUE, got \"" << bad << "\"\n";
        return 2;
    }
    if (values.count("fault") != 0) {
        for (const auto& name : values["fault"].as<Texts>()) {
            // The two valued faults are matched by prefix and their value is cut after the "=" (15
            // and 13 characters). A value that does not parse falls through to the unknown-fault
            // error instead of being ignored.
            if (name.starts_with("location-delay=")) {
                if (const auto seconds = delaySeconds(name.substr(15))) {
                    settings.faults.locationDelaySeconds = *seconds;
                    continue;
                }
            } else if (name.starts_with("rest-silence=")) {
                if (const auto window = windowSeconds(name.substr(13))) {
                    // A later rest-silence=FROM:TO replaces an earlier one, since only one window
                    // is kept.
                    settings.faults.restSilentWindow = *window;
                    continue;
                }
            } else if (setFault(settings.faults, name)) {
                continue;
            }
            std::cerr << "vesk-terminator: unknown fault \"" << name << "\"\n";
            return 2;
        }
    }

    // Taken before the ports are printed, so that a signal sent as soon as they are read stops the
    // program in order.
    boost::asio::io_context signals;
    // SIGINT and SIGTERM only stop the io_context; the cloud is stopped after run() returns, on
    // this thread.
    boost::asio::signal_set set(signals, SIGINT, SIGTERM);
    set.async_wait([&signals](const boost::system::error_code&, int) { signals.stop(); });

    StandInCloud cloud(settings);
    // SIGUSR1 leaves location requests unanswered from now on, SIGUSR2 answers them again (the
    // demo's silent window).
    boost::asio::signal_set silence(signals, SIGUSR1, SIGUSR2);
    // The handler re-arms itself after each signal so every SIGUSR1 and SIGUSR2 is seen. It reads
    // the current faults and changes only locationSilent, so the other faults set at start stay as
    // they were. An error, such as the wait being cancelled, ends the chain.
    std::function<void(const boost::system::error_code&, int)> onSilence =
        [&](const boost::system::error_code& error, int signal) {
            if (error) return;
            auto faults = cloud.faults();
            faults.locationSilent = signal == SIGUSR1;
            cloud.setFaults(faults);
            silence.async_wait(onSilence);
        };
    silence.async_wait(onSilence);
    // Runtime failures exit with status 1, unlike the argument errors above.
    if (auto started = cloud.start(); !started) {
        std::cerr << "vesk-terminator: " << started.error().message << "\n";
        return 1;
    }
    std::string error;
    // The CA is written only after start() succeeds.
    if (values.count("state-dir") != 0 && !cloud.terminator().writeCertificateAuthority(
                                              values["state-dir"].as<std::string>(), &error)) {
        std::cerr << "vesk-terminator: " << error << "\n";
        return 1;
    }
    // std::endl flushes, so a parent reading stdout sees the ports at once; a port given as 0
    // prints the one actually bound.
    std::cout << "listening on 127.0.0.1:" << cloud.port() << "\n"
              << "udp on 127.0.0.1:" << cloud.udpPort() << "\n"
              << "https on 127.0.0.1:" << cloud.httpsPort() << "\n"
              << "access point page on 127.0.0.1:" << cloud.apPort() << std::endl;
    // The pending signal waits keep run() busy until a stop signal calls signals.stop().
    signals.run();
    cloud.stop();
    return 0;
}
