// vesk-terminator: the stand-in client terminator as a process of its own.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/program_options.hpp>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <string>

#include "tools/terminator/terminator.h"

namespace po = boost::program_options;

int main(int argc, char** argv) {
    po::options_description options("Usage: vesk-terminator [options]\n\nOptions");
    options.add_options()("help", "print this help and exit")(
        "port", po::value<std::uint16_t>()->default_value(0),
        "TCP port on 127.0.0.1 (0: any free port)")(
        "state-dir", po::value<std::string>(),
        "directory where the CA certificate is written as ca.pem and ca.der");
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

    vesk::terminator::Terminator::Options settings;
    settings.port = values["port"].as<std::uint16_t>();
    vesk::terminator::Terminator terminator(settings);
    std::string error;
    if (!terminator.start(&error)) {
        std::cerr << "vesk-terminator: " << error << "\n";
        return 1;
    }
    if (values.count("state-dir") != 0 &&
        !terminator.writeCertificateAuthority(values["state-dir"].as<std::string>(), &error)) {
        std::cerr << "vesk-terminator: " << error << "\n";
        return 1;
    }
    std::cout << "listening on 127.0.0.1:" << terminator.port() << std::endl;

    boost::asio::io_context signals;
    boost::asio::signal_set set(signals, SIGINT, SIGTERM);
    set.async_wait([](const boost::system::error_code&, int) {});
    signals.run();
    terminator.stop();
    return 0;
}
