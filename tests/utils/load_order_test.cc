/*
 * Tests Utilities, which loads the library's parts for a process. It defines flags on a shared
 * command line, parses the process arguments, derives cluster and telemetry settings, and opens a
 * local stats socket backed by a registry. The fixture gives each test a fake process environment:
 * TMPDIR points at a fresh temporary directory, the process id is the real one, and the command
 * line records exits instead of ending the test. Flag errors at load are logged and the load goes
 * on, while the command line keeps ExitOnError for later parses. The last tests use loadUtilities,
 * the single instance per process.
 */
#include "utils/load_order.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "tests/utils/fake_process_env.h"
#include "tests/utils/manual_clock.h"
#include "tests/utils/socket_client.h"
#include "utils/flag/command_line.h"

namespace vesk::utils {
namespace {

using Args = std::vector<std::string>;

struct LoadOrderTest : ::testing::Test {
    std::string dir;
    testing::FakeProcessEnv env;
    flag::FlagSet commandLine{"/opt/app/bin/engine", flag::ErrorHandling::ExitOnError};
    std::ostringstream flagOutput;
    std::vector<int> flagExits;
    statsock::Registry registry;
    testing::ManualClock clock;

    void SetUp() override {
        // mkdtemp fills in the X characters in place, so pattern then holds the created path.
        char pattern[] = "/tmp/utils-load-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        env.variables["TMPDIR"] = dir;
        // The real pid is used because the socket path ends with the process id, which is compared
        // with ::getpid() below.
        env.processId = ::getpid();
        commandLine.SetOutput(&flagOutput);
        commandLine.setExitHandler([this](int status) { flagExits.push_back(status); });
    }
    void TearDown() override { ::rmdir(dir.c_str()); }
    std::unique_ptr<Utilities> load(Args flags = {}) {
        // The argument list is rebuilt on each load, with the program path first as in a real one.
        env.args = {"/opt/app/bin/engine"};
        env.args.insert(env.args.end(), flags.begin(), flags.end());
        return std::make_unique<Utilities>(env, commandLine, registry, clock);
    }
};

TEST_F(LoadOrderTest, BringsEverythingUpAndServesIt) {
    auto utilities = load();
    EXPECT_EQ(utilities->bus.minVersionText(), "0.10.1.0");
    EXPECT_TRUE(utilities->bus.noOpMetrics);
    EXPECT_EQ(utilities->cluster->ENV, "dev");
    EXPECT_EQ(utilities->telemetry->CONFIG.Hostname, "monitor-000-dev.vesk.net");
    ASSERT_NE(utilities->socket, nullptr);
    EXPECT_EQ(utilities->socket->path(), dir + "/.statsock." + std::to_string(::getpid()) + ".0");
    for (const char* name :
         {"env", "consul", "papi-url", "sip-url", "version", "zk", "metric.enabled"}) {
        EXPECT_NE(commandLine.Lookup(name), nullptr) << name;
    }

    testing::SocketClient client(utilities->socket->path());
    // The request is a JSON array of names. The answer is an object with one member per name and,
    // under "keys", the names on offer.
    ASSERT_TRUE(client.send("[\"keys\", \"engine.epterm.conns.tcp\", \"os.args\"]"));
    const auto answer = nlohmann::json::parse(client.readLine().value_or("{}"));
    auto keys = answer.value("keys", std::vector<std::string>{});
    std::sort(keys.begin(), keys.end());
    // After sorting, adjacent_find finding nothing means no name is listed twice.
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
    for (const char* name :
         {"keys", "os.args", "runtime.memstats", "runtime.numcpu", "runtime.version",
          "engine.epterm.replies.kafka", "engine.epterm.errors.tcp"}) {
        EXPECT_TRUE(std::binary_search(keys.begin(), keys.end(), name)) << name;
    }
    EXPECT_EQ(answer["engine.epterm.conns.tcp"], 0);
    EXPECT_EQ(answer["os.args"], nlohmann::json(Args{"/opt/app/bin/engine"}));
}

TEST_F(LoadOrderTest, MalformedFlagAtLoadIsLoggedAndTheLoadGoesOn) {
    auto utilities = load({"-metric.port=abc", "-env=staging"});
    // The set uses ExitOnError, yet neither exit handler is called during the load.
    EXPECT_TRUE(flagExits.empty());
    EXPECT_TRUE(env.exits.empty());
    EXPECT_TRUE(env.logged("flag: invalid value \"abc\" for flag -metric.port: parse error"));
    EXPECT_NE(flagOutput.str().find("Usage of /opt/app/bin/engine:"), std::string::npos);
    // -env=staging comes after the bad flag and still takes effect.
    EXPECT_EQ(utilities->cluster->ENV, "staging");
    ASSERT_NE(utilities->replies, nullptr);
    // A program that parses the same command line itself keeps its error handling.
    EXPECT_EQ(commandLine.errorHandling(), flag::ErrorHandling::ExitOnError);
    commandLine.Parse({"-metric.port=abc"});
    // After the load, the same error on this set exits with status 2.
    EXPECT_EQ(flagExits, std::vector<int>{2});
}

TEST_F(LoadOrderTest, RepeatedFlagErrorsAreReportedOnceAndKeepTheListsGivenBefore) {
    // -env lacks its value from the first parse of the load on; -metric.port fails only at the
    // last, before that parse reaches -consul.
    auto utilities = load({"-metric.port=abc", "-consul=c1:1", "-env"});
    std::vector<std::string> flagLogs;
    for (const auto& line : env.logLines) {
        if (line.rfind("flag: ", 0) == 0) flagLogs.push_back(line);
    }
    const std::string tail = " (the library keeps loading with the values it has)";
    EXPECT_EQ(flagLogs,
              (Args{"flag: flag needs an argument: -env" + tail,
                    "flag: invalid value \"abc\" for flag -metric.port: parse error" + tail}));
    const std::string written = flagOutput.str();
    const std::string usage = "Usage of /opt/app/bin/engine:";
    ASSERT_NE(written.find(usage), std::string::npos);
    // A second search from just past the first match finds nothing, so the usage is printed only
    // once over the load's parses.
    EXPECT_EQ(written.find(usage, written.find(usage) + 1), std::string::npos) << written;
    // The consul list keeps the value from an earlier parse, though the last parse stopped before
    // reaching it.
    EXPECT_EQ(utilities->cluster->CONSUL_SERVERS, Args{"c1:1"});
}

TEST_F(LoadOrderTest, PapiVariableStillWinsAfterTheLastParse) {
    env.variables["PAPI_URL"] = "http://papi.test:8080/base";
    auto utilities = load({"-papi-url=http://from-flag/"});
    // The variable beats the flag, and the host is the host:port part of its URL.
    EXPECT_EQ(utilities->cluster->PAPI_URL, "http://papi.test:8080/base");
    EXPECT_EQ(utilities->cluster->PAPI_HOST, "papi.test:8080");
}

TEST_F(LoadOrderTest, FlagAlreadyDefinedByTheHostIsReportedAndTheLoadGoesOn) {
    std::string hostsEnv = "host's own";
    commandLine.StringVar(&hostsEnv, "env", "host's own", "defined by the host program");
    std::unique_ptr<Utilities> utilities;
    ASSERT_NO_THROW(utilities = load({"-env=staging"}));
    EXPECT_NE(flagOutput.str().find("/opt/app/bin/engine flag redefined: env\n"),
              std::string::npos);
    // The host's definition stays; the environment keeps its derived default.
    EXPECT_EQ(hostsEnv, "staging");
    EXPECT_EQ(utilities->cluster->ENV, "dev");
    EXPECT_TRUE(flagExits.empty());
    ASSERT_NE(utilities->replies, nullptr);
}

TEST_F(LoadOrderTest, VersionFlagAtLoadPrintsWithoutEndingTheProcess) {
    env.variables["VERSION"] = "2.4";
    auto utilities = load({"-version"});
    // The line takes its version from VERSION, and its commit and build parts are empty because
    // nothing here sets them.
    EXPECT_EQ(env.out.str(), "engine version 2.4 (git commit , built )\n");
    EXPECT_TRUE(env.exits.empty());
    EXPECT_TRUE(env.logged("version shown"));
    // After the load, a program's own parse shows the version and ends with status 0.
    commandLine.Parse({"-version"});
    // After the load, -version ends through env.exit with status 0.
    EXPECT_EQ(env.exits, std::vector<int>{0});
}

TEST_F(LoadOrderTest, ServerListsShuffledAfterTheLastParse) {
    env.variables["VESK_ENV"] = "production";
    auto utilities = load({"-consul=c1:1", "-consul=c2:2", "-consul=c3:3", "-consul=c4:4",
                           "-consul=c5:5", "-consul=c6:6", "-consul=c7:7", "-consul=c8:8"});
    auto kafka = utilities->cluster->KAFKA_BROKERS;
    auto consul = utilities->cluster->CONSUL_SERVERS;
    // Twelve or eight entries keep their given order with a chance far below one in a million
    // each; a parse after the shuffle would have put them back in order.
    EXPECT_FALSE(std::is_sorted(kafka.begin(), kafka.end()));
    EXPECT_FALSE(std::is_sorted(consul.begin(), consul.end()));
    std::sort(kafka.begin(), kafka.end());
    std::sort(consul.begin(), consul.end());
    // In production twelve Kafka brokers are derived, while the consul servers come from the
    // flags.
    EXPECT_EQ(kafka.front(), "kafka-000-production.vesk.net:6667");
    EXPECT_EQ(kafka.size(), 12u);
    EXPECT_EQ(consul, (Args{"c1:1", "c2:2", "c3:3", "c4:4", "c5:5", "c6:6", "c7:7", "c8:8"}));
    // Lists that are not shuffled keep their order.
    EXPECT_EQ(utilities->cluster->CASSANDRA_SERVERS.front(), "cassandra-000-production.vesk.net");
}

TEST_F(LoadOrderTest, WithoutSocketTheRestStillComesUp) {
    // A TMPDIR that does not exist makes the socket fail to open.
    env.variables["TMPDIR"] = dir + "/missing";
    auto utilities = load();
    EXPECT_EQ(utilities->socket, nullptr);
    EXPECT_TRUE(env.logged("statsock: unable to open local socket: "));
    // "keys" is registered only along with the socket, and the other values are registered either
    // way.
    EXPECT_FALSE(registry.value("keys"));
    EXPECT_TRUE(registry.value("os.args"));
    EXPECT_TRUE(registry.value("engine.epterm.replies.tcp"));
}

TEST(ProcessLoadDeathTest, SocketFileRemovedWhenTheProcessEndsNormally) {
    char pattern[] = "/tmp/utils-exit-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    // The block runs in a child process. std::exit returns 0 only if the socket existed before the
    // normal process end, after which the directory must be empty.
    EXPECT_EXIT(
        {
            ::setenv("TMPDIR", dir.c_str(), 1);
            loadUtilities();
            const std::string path = statsock::socketPath(dir, ::getpid());
            std::exit(::access(path.c_str(), F_OK) == 0 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    // Nothing is left in the directory, so it can be removed.
    EXPECT_EQ(::rmdir(dir.c_str()), 0);
}

TEST(ProcessLoad, RunsOncePerProcess) {
    // Both calls return the same instance, which is bound to the global CommandLine.
    Utilities& first = loadUtilities();
    Utilities& second = loadUtilities();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(&first.commandLine, &flag::CommandLine());
    EXPECT_EQ(flag::CommandLine().errorHandling(), flag::ErrorHandling::ExitOnError);
    EXPECT_TRUE(statsock::processRegistry().value("runtime.numcpu"));
}

}  // namespace
}  // namespace vesk::utils
