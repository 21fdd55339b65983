// Utilities: everything the engine library's load brings up, in order.
#pragma once

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "utils/bus/bus_settings.h"
#include "utils/cloud/cluster_env.h"
#include "utils/cloud/process_env.h"
#include "utils/epterm/reply_writer.h"
#include "utils/flag/flag_set.h"
#include "utils/metric/telemetry.h"
#include "utils/shuffle/shuffle.h"
#include "utils/statsock/local_socket.h"
#include "utils/statsock/registry.h"

namespace vesk::utils {

struct UtilitiesOptions {
    cloud::ClusterSettings cluster;
    statsock::LocalSocketOptions socket;
};

// Everything the utilities bring up while the engine library loads, created in a fixed
// order by the constructor:
//   1. message bus: minimum broker version
//   2. (the command line, given by the caller)
//   3. shuffle: the random generator, seeded from the time of day
//   4. cluster environment and service defaults, with several partial parses
//   5. management socket, its "keys" and the process and runtime values
//   6. telemetry: report queue, metric flags and a partial parse; then the server lists are
//      shuffled, once, so no later parse of the load undoes it
//   7. message-bus producer: the client's metrics switched off
//   8. reply writer: its five metrics
// A parse error or the -version flag during the load never ends the host process: the
// message is written (with the usage, the first time) and logged once, and the load goes on
// with the values it has.
class Utilities {
public:
    Utilities(cloud::ProcessEnv& env, flag::FlagSet& commandLine, statsock::Registry& registry,
              const metric::Clock& clock, UtilitiesOptions options = {});
    Utilities(const Utilities&) = delete;
    Utilities& operator=(const Utilities&) = delete;

    bus::BusSettings bus;
    flag::FlagSet& commandLine;
    std::unique_ptr<shuffle::Shuffler> shuffler;
    std::unique_ptr<cloud::ClusterEnv> cluster;
    statsock::Registry& registry;
    std::unique_ptr<metric::Telemetry> telemetry;
    std::unique_ptr<epterm::ReplyWriter> replies;
    // Null when the socket could not be opened. Declared last: stopped first.
    std::unique_ptr<statsock::LocalSocket> socket;

private:
    void loadTimeParse();
    void versionShown(int status);

    cloud::ProcessEnv& env_;
    std::vector<std::string> flagArguments_;
    std::set<std::string> loggedFlagErrors_;
    std::atomic<bool> loading_{true};
};

// Runs the load once per process, on the real process and the process-wide command line
// and registry; every call returns the same utilities. Called by the engine library's start.
Utilities& loadUtilities();

}  // namespace vesk::utils
