/*
 * Tests how ClusterEnv fills in its settings from a fake process: the host name, environment
 * variables, files, flags, and the user and pid. Loaded builds the fake process, a flag set and
 * the load hooks. Each time ClusterEnv calls partialParse, the hook parses all of flagArgs again,
 * so flags that ClusterEnv defined between calls take their values. The versionExit hook records
 * the status instead of ending the test. Tests set fields of env and flagArgs first, then call
 * load(), then read the public fields of cluster.
 */
#include "utils/cloud/cluster_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>

#include "tests/utils/fake_process_env.h"
#include "utils/shuffle/shuffle.h"

namespace vesk::utils::cloud {
namespace {

using Args = std::vector<std::string>;

// Loads the cluster environment on a fake process with the given flag arguments.
struct Loaded {
    // Whatever is set here before load(), such as host, variables, files, args, user and existing
    // paths, is what ClusterEnv reads. Its out and logged record what was written.
    testing::FakeProcessEnv env;
    // ContinueOnError lets PartialParse report a bad value to the caller, as Version tests below
    // show, and does not end the process.
    flag::FlagSet flags{"engine", flag::ErrorHandling::ContinueOnError};
    std::ostringstream flagOutput;
    Args flagArgs;
    std::vector<int> versionExits;
    // Counts the parses ClusterEnv asked for during load; the version test below expects 5.
    int parses = 0;
    std::unique_ptr<ClusterEnv> cluster;

    void load() {
        flags.SetOutput(&flagOutput);
        ClusterLoadHooks hooks;
        hooks.partialParse = [this] {
            ++parses;
            flags.PartialParse(flagArgs);
        };
        hooks.versionExit = [this](int status) { versionExits.push_back(status); };
        cluster = std::make_unique<ClusterEnv>(flags, env, ClusterSettings{}, hooks);
        cluster->load();
    }
};

// The environment is the last hyphen-separated part of the host's first dot-separated label. For
// example, "web-07-staging2.example.org" has the label "web-07-staging2", which gives "staging2".
// A label with no hyphen, or an empty host, gives "dev".
TEST(ClusterEnvironment, DerivedFromHostNameSuffix) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"web-07-staging2.example.org", "staging2"},
        {"web-07-eu", "eu"},
        {"web-07", "dev"},
        {"", "dev"},
        {"api-production", "production"},
        {"db-staging.zelko-x", "staging"},
        {"staging", "dev"},
    };
    for (const auto& [host, expected] : cases) {
        Loaded l;
        l.env.host = host;
        l.load();
        EXPECT_EQ(l.cluster->ENV, expected) << host;
        EXPECT_FALSE(l.cluster->is_private_env) << host;
    }
}

// VESK_ENV takes the place of the environment taken from the host. "sandbox" makes the environment
// private, so it gets the private domain, no region and three brokers.
TEST(ClusterEnvironment, UnlistedEnvironmentFromVariableIsPrivate) {
    Loaded l;
    l.env.host = "web-1-staging";
    l.env.variables["VESK_ENV"] = "sandbox";
    l.load();
    const auto& c = *l.cluster;
    EXPECT_EQ(c.ENV, "sandbox");
    EXPECT_TRUE(c.is_private_env);
    EXPECT_EQ(c.Domain, ClusterSettings{}.privateDomain);
    EXPECT_FALSE(c.AWS_REGION.has_value());
    EXPECT_EQ(c.KAFKA_BROKERS.size(), 3u);
    EXPECT_EQ(c.env_icon, U'\U0001F301');
    EXPECT_EQ(c.monitoringServerAddr, "monitor-000-sandbox." + c.Domain + ":5555");
}

// The -env flag is parsed after the variable is read and beats it, and the domain is chosen from
// the final value.
TEST(ClusterEnvironment, EnvFlagOverridesVariableAndDomainFollows) {
    Loaded l;
    l.env.variables["VESK_ENV"] = "sandbox";
    l.flagArgs = {"-env", "zelko"};
    l.load();
    EXPECT_EQ(l.cluster->ENV, "zelko");
    EXPECT_EQ(l.cluster->Domain, ClusterSettings{}.zelkoDomain);
    EXPECT_EQ(l.cluster->AWS_REGION, std::optional<std::string>("us-west-1"));
    // PROCNAME begins with the command, a marker character and then env=.
    EXPECT_EQ(l.cluster->PROCNAME.find("engine/\u2622/env=zelko/"), 0u);
}

// The DOMAIN variable replaces the domain in the server names built from the environment.
TEST(ClusterEnvironment, DomainVariableWins) {
    Loaded l;
    l.env.variables["DOMAIN"] = "corp.test";
    l.load();
    EXPECT_EQ(l.cluster->Domain, "corp.test");
    EXPECT_EQ(l.cluster->CONSUL_SERVERS.front(), "consul-000-dev.corp.test:8500");
}

// The number of default brokers depends on the environment: 12 in production, 9 in staging and 3
// in a private environment. Dev uses staging's Cassandra names but its own Consul names.
TEST(ServerLists, DefaultsByEnvironment) {
    Loaded prod;
    prod.env.variables["VESK_ENV"] = "production";
    prod.load();
    const auto& p = *prod.cluster;
    ASSERT_EQ(p.KAFKA_BROKERS.size(), 12u);
    EXPECT_EQ(p.KAFKA_BROKERS.front(), "kafka-000-production.vesk.net:6667");
    EXPECT_EQ(p.KAFKA_BROKERS.back(), "kafka-011-production.vesk.net:6667");
    EXPECT_EQ(p.CASSANDRA_SERVERS.front(), "cassandra-000-production.vesk.net");
    EXPECT_EQ(p.MESOS_MASTERS.at(2), "mesos-master-002-production.vesk.net:5050");
    EXPECT_EQ(p.REDIS_SERVERS, (Args{"redis-000-production.vesk.net:6379"}));
    EXPECT_EQ(p.ZOOKEEPERS.size(), 3u);

    Loaded staging;
    staging.env.host = "x-staging";
    staging.load();
    EXPECT_EQ(staging.cluster->KAFKA_BROKERS.size(), 9u);

    Loaded dev;
    dev.load();
    EXPECT_EQ(dev.cluster->CASSANDRA_SERVERS.front(), "cassandra-000-staging.vesk.net");
    EXPECT_EQ(dev.cluster->CONSUL_SERVERS.front(), "consul-000-dev.vesk.net:8500");
}

// KAFKA_BROKERS and CASSANDRA_SERVER are split on commas, and an empty entry is kept. REDIS_SERVER
// is taken whole as a single entry.
TEST(ServerLists, VariablesReplaceDefaults) {
    Loaded l;
    l.env.variables["KAFKA_BROKERS"] = "k1:1,k2:2";
    l.env.variables["REDIS_SERVER"] = "r1:1,r2:2";
    l.env.variables["CASSANDRA_SERVER"] = "c1,,c2";
    l.env.variables["ZOOKEEPER_SERVERS"] = "z:1";
    l.load();
    EXPECT_EQ(l.cluster->KAFKA_BROKERS, (Args{"k1:1", "k2:2"}));
    EXPECT_EQ(l.cluster->REDIS_SERVERS, (Args{"r1:1,r2:2"}));
    EXPECT_EQ(l.cluster->CASSANDRA_SERVERS, (Args{"c1", "", "c2"}));
    EXPECT_EQ(l.cluster->ZOOKEEPERS, (Args{"z:1"}));
}

// The empty CONSUL_SERVERS entry is logged with an empty name, hence the two spaces in the
// message. Neither list replaces the defaults, and the process is not ended.
TEST(ServerLists, InvalidEntryIsReportedAndDefaultsKept) {
    Loaded l;
    l.env.variables["CONSUL_SERVERS"] = "a:1,,b:2";
    l.env.variables["MESOS_MASTERS"] = "nohost";
    l.load();
    EXPECT_TRUE(l.env.logged("server  in CONSUL_SERVERS environment variable is invalid"));
    EXPECT_TRUE(l.env.logged("server nohost in MESOS_MASTERS environment variable is invalid"));
    EXPECT_EQ(l.cluster->CONSUL_SERVERS.size(), 3u);
    EXPECT_EQ(l.cluster->MESOS_MASTERS.front(), "mesos-master-000-dev.vesk.net:5050");
    EXPECT_TRUE(l.env.exits.empty());
}

// Repeated -consul flags add up in order, and the -kafka=k:9 form sets a one-entry list. Shuffling
// may reorder the entries but keeps the same ones, so the sorted lists are equal.
TEST(ServerLists, FlagsReplaceListsAndShuffleKeepsEntries) {
    Loaded l;
    l.flagArgs = {"-consul", "c1:1", "-consul", "c2:2", "-kafka=k:9"};
    l.load();
    EXPECT_EQ(l.cluster->CONSUL_SERVERS, (Args{"c1:1", "c2:2"}));
    EXPECT_EQ(l.cluster->KAFKA_BROKERS, (Args{"k:9"}));

    auto shuffler = shuffle::Shuffler::withSeed(7);
    auto before = l.cluster->ZOOKEEPERS;
    l.cluster->shuffleServerLists(shuffler);
    auto after = l.cluster->ZOOKEEPERS;
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(before, after);
}

// Two hundred shuffles from seed 1 reach all 3! = 6 orders of three items, and a single-item list
// stays as it is.
TEST(Shuffle, EveryOrderOfThreeAppears) {
    auto shuffler = shuffle::Shuffler::withSeed(1);
    std::set<Args> seen;
    for (int i = 0; i < 200; ++i) {
        Args list = {"a", "b", "c"};
        shuffler.Strings(list);
        seen.insert(list);
    }
    EXPECT_EQ(seen.size(), 6u);
    Args one = {"x"};
    shuffler.Strings(one);
    EXPECT_EQ(one, (Args{"x"}));
}

// The PAPI_URL variable beats the -papi-url flag. PAPI_HOST is the URL's host and port, without
// the user, path and query.
TEST(Papi, VariableWinsOverFlagAndGivesHostHeader) {
    Loaded l;
    l.flagArgs = {"-papi-url=http://from-flag/"};
    l.env.variables["PAPI_URL"] = "http://user@papi.test:8080/base?q=1";
    l.load();
    EXPECT_EQ(l.cluster->PAPI_URL, "http://user@papi.test:8080/base?q=1");
    EXPECT_EQ(l.cluster->PAPI_HOST, "papi.test:8080");

    Loaded header;
    header.flagArgs = {"-papi-host-header", "lb.test", "-sip-url", "http://sip.test/"};
    header.load();
    // Without a PAPI_URL variable or flag the default URL is used, while -papi-host-header sets
    // PAPI_HOST directly.
    EXPECT_EQ(header.cluster->PAPI_URL, "http://papi-dev.vesk.net/");
    EXPECT_EQ(header.cluster->PAPI_HOST, "lb.test");
    // No parse runs after the sip flag is defined; a later parse applies it.
    EXPECT_EQ(header.cluster->SIP_URL, "http://sip-dev.vesk.net/");
    header.flags.PartialParse(header.flagArgs);
    EXPECT_EQ(header.cluster->SIP_URL, "http://sip.test/");
}

// urlHost needs an authority after "//": "host:80" has none and gives "", and a space in the host
// also gives "". IPv6 brackets are kept.
TEST(Papi, UrlHostReading) {
    EXPECT_EQ(urlHost("http://a.b:1/x"), "a.b:1");
    EXPECT_EQ(urlHost("https://[::1]:8443"), "[::1]:8443");
    EXPECT_EQ(urlHost("//h/p"), "h");
    EXPECT_EQ(urlHost("host:80"), "");
    EXPECT_EQ(urlHost("http://bad host/"), "");
}

// A set AWS_REGION wins over AWS_DEFAULT_REGION, even when it is empty. Without either, the region
// follows the environment, and the default dev environment gets no region.
TEST(Region, VariablesThenEnvironment) {
    struct Case {
        std::map<std::string, std::string> variables;
        std::optional<std::string> region;
    };
    const std::vector<Case> cases = {
        {{{"AWS_REGION", ""}, {"AWS_DEFAULT_REGION", "x"}}, std::string("")},
        {{{"AWS_DEFAULT_REGION", "ap-1"}}, std::string("ap-1")},
        {{{"VESK_ENV", "eu"}}, std::string("eu-central-1")},
        {{{"VESK_ENV", "testpad"}}, std::string("us-west-2")},
        {{{"VESK_ENV", "staging"}}, std::string("us-east-1")},
        {std::map<std::string, std::string>{}, std::nullopt},
    };
    for (const auto& [variables, region] : cases) {
        Loaded l;
        l.env.variables = variables;
        l.load();
        EXPECT_EQ(l.cluster->AWS_REGION, region);
    }
}

// The file at the absolute path beats the VERSION variable. With args {"engine"}, the relative
// "../conf/VERSION" is found but is empty, so the variable is used.
TEST(Version, FileThenVariable) {
    Loaded fromFile;
    fromFile.env.files["/opt/app/conf/VERSION"] = "3.2.1";
    fromFile.env.variables["VERSION"] = "9";
    fromFile.load();
    EXPECT_EQ(fromFile.cluster->VERSION, "3.2.1");

    Loaded fromVariable;
    fromVariable.env.variables["VERSION"] = "9";
    fromVariable.load();
    EXPECT_EQ(fromVariable.cluster->VERSION, "9");

    Loaded emptyFile;
    emptyFile.env.args = {"engine"};
    emptyFile.env.files["../conf/VERSION"] = "";
    emptyFile.env.variables["VERSION"] = "7";
    emptyFile.load();
    EXPECT_EQ(emptyFile.cluster->VERSION, "7");
}

// A true -version prints the version line and calls versionExit(0), while a false one does
// nothing. The commit and build fields are empty because the fake process sets neither.
TEST(Version, FlagPrintsOnlyWhenTrue) {
    const std::vector<std::pair<std::string, bool>> cases = {{"-version", true},
                                                             {"-version=true", true},
                                                             {"-version=false", false},
                                                             {"-version=0", false}};
    for (const auto& [arg, shown] : cases) {
        Loaded l;
        l.env.variables["VERSION"] = "1.0";
        l.load();
        EXPECT_FALSE(l.flags.PartialParse({arg})) << arg;
        EXPECT_EQ(l.env.out.str(), shown ? "engine version 1.0 (git commit , built )\n" : "")
            << arg;
        EXPECT_EQ(l.versionExits, shown ? std::vector<int>{0} : std::vector<int>{}) << arg;
    }
    Loaded bad;
    bad.load();
    EXPECT_EQ(bad.flags.PartialParse({"-version=maybe"}),
              std::string("invalid boolean value \"maybe\" for -version: parse error"));
}

// -version in flagArgs has no effect during load, because the flag is defined only after the fifth
// and last parse.
TEST(Version, FlagDefinedAfterTheLoadsLastParse) {
    Loaded l;
    l.flagArgs = {"-version"};
    l.load();
    EXPECT_EQ(l.parses, 5);  // env, consul, kafka, mesos, papi
    EXPECT_EQ(l.env.out.str(), "");
}

// The HOST variable and the host name are joined with "|", and the pid 4711 and the user tester
// come from the fake process.
TEST(ProcessIdentity, HostNameAndProcName) {
    Loaded both;
    both.env.host = "box-1";
    both.env.variables["HOST"] = "outer";
    both.load();
    EXPECT_EQ(both.cluster->HOSTNAME, "outer|box-1");
    EXPECT_EQ(both.cluster->CMD, "engine");
    EXPECT_EQ(both.cluster->PIDSTR, "4711");
    EXPECT_EQ(both.cluster->PROCNAME,
              "engine/\U0001F301/env=dev/host=outer|box-1/pid=4711/user=tester");

    // With no user, no args and the default host, the command, host and user fields of PROCNAME
    // are empty.
    Loaded none;
    none.env.user.clear();
    none.env.args.clear();
    none.load();
    EXPECT_EQ(none.cluster->HOSTNAME, "");
    EXPECT_EQ(none.cluster->CMD, "");
    EXPECT_EQ(none.cluster->PROCNAME, "/\U0001F301/env=dev/host=/pid=4711/user=");
}

// In these cases a host counts as provisioned when its name has a dot and /opt/priv does not
// exist, or when MARATHON_APP_ID is set.
TEST(ProcessIdentity, ProvisionedHost) {
    struct Case {
        std::string host;
        bool privMarker;
        bool marathon;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"web-1.staging.cloud.net", false, false, true},
        {"web-1-staging.cloud", false, false, true},
        {"web-1-staging.cloud", true, false, false},
        {"web-1-staging", false, false, false},
        {"web-1", false, true, true},
    };
    for (const auto& c : cases) {
        Loaded l;
        l.env.host = c.host;
        l.env.variables["VESK_ENV"] = "staging";
        if (c.privMarker) l.env.existingPaths.insert("/opt/priv");
        if (c.marathon) l.env.variables["MARATHON_APP_ID"] = "/app";
        l.load();
        EXPECT_EQ(l.cluster->is_provisioned_host, c.expected) << c.host;
    }
}

}  // namespace
}  // namespace vesk::utils::cloud
