/*
 * Builds the library's process-wide utilities in a fixed order: argument capture, cluster
 * environment, local stats socket, telemetry flags, then the reply writer. The command line is
 * parsed partially at load time, through the hook handed to the cluster environment and again
 * after telemetry defines its flags. Each of these parses runs under ContinueOnError, so a bad
 * flag is logged instead of ending the host process. loading_ makes the version hook only log in
 * the same way, and loadUtilities creates the single instance on first use.
 */
#include "utils/load_order.h"

#include <cstdlib>
#include <mutex>
#include <sstream>

#include "utils/flag/command_line.h"
#include "utils/statsock/runtime_values.h"

#ifndef VESK_UTILS_VERSION
// The build may supply the version, commit and build time; otherwise they are empty.
#define VESK_UTILS_VERSION ""
#endif
#ifndef VESK_UTILS_GITCOMMIT
#define VESK_UTILS_GITCOMMIT ""
#endif
#ifndef VESK_UTILS_BUILDTIME
#define VESK_UTILS_BUILDTIME ""
#endif

namespace vesk::utils {

Utilities::Utilities(cloud::ProcessEnv& env, flag::FlagSet& commandLineSet, statsock::Registry& reg,
                     const metric::Clock& clock, UtilitiesOptions options)
    : commandLine(commandLineSet), registry(reg), env_(env) {
    const auto arguments = env_.arguments();
    // Drops the first argument, which loadUtilities uses as the flag set's name; only the rest are
    // parsed as flags.
    if (!arguments.empty()) flagArguments_.assign(arguments.begin() + 1, arguments.end());

    bus.setMinVersion();

    // The shuffler is seeded from the current Unix time in nanoseconds.
    shuffler = std::make_unique<shuffle::Shuffler>(env_.nowUnixNanos());

    cloud::ClusterLoadHooks hooks;
    // These hooks let the cluster environment run the load-time parse and report a shown version
    // without the process ending while loading.
    hooks.partialParse = [this] { loadTimeParse(); };
    hooks.versionExit = [this](int status) { versionShown(status); };
    cluster =
        std::make_unique<cloud::ClusterEnv>(commandLine, env_, options.cluster, std::move(hooks));
    cluster->load();

    auto log = [&env = env_](const std::string& line) { env.log(line); };
    socket = statsock::LocalSocket::open(
        statsock::socketPath(cloud::temporaryDirectory(env_), env_.pid()), registry, log,
        options.socket);
    // The keys listing is published only when the socket opened.
    if (socket) {
        registry.Publish("keys", [&r = registry] { return nlohmann::json(r.keys()); });
    }
    statsock::publishRuntimeValues(registry, arguments);

    telemetry = std::make_unique<metric::Telemetry>(registry, clock);
    telemetry->defineFlags(commandLine, cluster->ENV, cluster->Domain, cluster->HOSTNAME);
    // This parse runs after telemetry defines its flags, so their values are also taken from the
    // arguments.
    loadTimeParse();
    // The last parse set the papi-url flag's value again; the variable still has the last word.
    cluster->applyPapiVariable();
    cluster->shuffleServerLists(*shuffler);

    bus.useNoOpMetrics();

    replies = std::make_unique<epterm::ReplyWriter>(*telemetry, cluster->CMD);
    // From here on, versionShown ends the process through env_ instead of only logging.
    loading_ = false;
}

void Utilities::loadTimeParse() {
    const auto handling = commandLine.errorHandling();
    // Switching to ContinueOnError makes a bad flag return an error instead of ending the process;
    // the caller's handling is restored right after the parse.
    commandLine.Init(commandLine.Name(), flag::ErrorHandling::ContinueOnError);
    // The load parses the same arguments several times, so a bad flag fails every parse after its
    // definition: its message and the usage are written once, and each message is logged once.
    std::ostream& output = commandLine.Output();
    // Once any error has been logged, later parses write into this discarded stream, so the
    // repeated message and usage never reach the real output.
    std::ostringstream repeated;
    if (!loggedFlagErrors_.empty()) commandLine.SetOutput(&repeated);
    const auto error = commandLine.PartialParse(flagArguments_);
    // The stream captured before redirecting is restored whether or not the parse failed.
    commandLine.SetOutput(&output);
    commandLine.Init(commandLine.Name(), handling);
    // insert's second member is true only for a message not seen before, so each distinct error is
    // logged once.
    if (error && loggedFlagErrors_.insert(*error).second) {
        env_.log("flag: " + *error + " (the library keeps loading with the values it has)");
    }
}

void Utilities::versionShown(int status) {
    if (loading_) {
        env_.log("version shown; the library does not end the host process");
        return;
    }
    env_.exit(status);
}

// The environment and the Utilities are created once under call_once and never deleted, so the
// returned reference stays valid for the rest of the process and the exit handler can still use
// it.
Utilities& loadUtilities() {
    static std::once_flag once;
    static Utilities* instance = nullptr;
    std::call_once(once, [] {
        auto* env = new cloud::RealProcessEnv();
        auto arguments = env->arguments();
        flag::setProcessArguments(arguments);
        // The set is named after the first argument, or left unnamed when there is none, and uses
        // ExitOnError outside the load-time parses.
        flag::CommandLine().Init(arguments.empty() ? std::string() : arguments.front(),
                                 flag::ErrorHandling::ExitOnError);
        UtilitiesOptions options;
        options.cluster.VERSION = VESK_UTILS_VERSION;
        options.cluster.GITCOMMIT = VESK_UTILS_GITCOMMIT;
        options.cluster.BUILDTIME = VESK_UTILS_BUILDTIME;
        instance = new Utilities(*env, flag::CommandLine(), statsock::processRegistry(),
                                 metric::steadyClock(), options);
        // At normal exit, removes the socket file if the socket was opened.
        std::atexit([] {
            if (instance->socket) instance->socket->removeFile();
        });
    });
    return *instance;
}

}  // namespace vesk::utils
