// ClusterEnv: the cluster environment and the service defaults derived from it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "utils/cloud/process_env.h"
#include "utils/flag/flag_set.h"

namespace vesk::utils::shuffle {
class Shuffler;
}

namespace vesk::utils::cloud {

// Values fixed by configuration or by the build.
struct ClusterSettings {
    std::string mainDomain = "vesk.net";          // dev, staging and production
    std::string zelkoDomain = "zelko.vesk.net";   // zelko
    std::string privateDomain = "vesk.internal";  // every other environment
    std::string providerHostMarker = ".cloud";  // follows the environment in provisioned host names
    std::string VERSION;                        // empty: read at load
    std::string GITCOMMIT;
    std::string BUILDTIME;
};

// What the load needs from its surroundings.
struct ClusterLoadHooks {
    // Partial parse of the command line over the process's arguments.
    std::function<void()> partialParse;
    // Run by the -version flag after it printed the version line.
    std::function<void(int)> versionExit;
};

// The cluster environment of the process and the service defaults derived from it. Filled
// once by load() on the loading thread, read without locks afterwards.
class ClusterEnv {
public:
    static const std::vector<std::string> Environments;

    std::string ENV;
    std::string Domain;
    bool is_private_env = false;
    bool is_provisioned_host = false;
    std::optional<std::string> AWS_REGION;
    std::vector<std::string> CASSANDRA_SERVERS;
    std::vector<std::string> CONSUL_SERVERS;
    std::vector<std::string> KAFKA_BROKERS;
    std::vector<std::string> MESOS_MASTERS;
    std::vector<std::string> REDIS_SERVERS;
    std::vector<std::string> ZOOKEEPERS;
    std::string PAPI_URL;
    std::string PAPI_HOST;
    std::string SIP_URL;
    std::string monitoringServerAddr;
    std::string VERSION;
    std::string GITCOMMIT;
    std::string BUILDTIME;
    std::string CMD;
    int64_t PID = 0;
    std::string PIDSTR;
    std::string HOSTNAME;
    std::string USER;
    int64_t STARTTIME = 0;  // nanoseconds since 1970, UTC
    char32_t env_icon = 0;
    std::string PROCNAME;

    ClusterEnv(flag::FlagSet& commandLine, ProcessEnv& env, ClusterSettings settings,
               ClusterLoadHooks hooks);
    ClusterEnv(const ClusterEnv&) = delete;
    ClusterEnv& operator=(const ClusterEnv&) = delete;

    // Runs every step of the load in order; defines the flags on the command line.
    void load();
    // Shuffles the Consul, Kafka, Mesos and ZooKeeper lists; run once, after the load's last
    // parse of the command line.
    void shuffleServerLists(shuffle::Shuffler& shuffler);
    // The PAPI_URL variable over any papi-url flag, and PAPI_HOST from the URL unless given. Run
    // by the load after its PAPI flags are parsed, and again after the load's last parse, which
    // sets the flag's value once more.
    void applyPapiVariable();

    // Environment, domain and host tests, derived once.
    void init_ENV();
    std::string hostname() const;
    std::string procname() const;
    // The version line the -version flag prints.
    std::string versionLine() const;
    // env_icon as UTF-8.
    std::string envIconText() const;

private:
    void loadRegion();
    std::vector<std::string> serverList(const char* pattern, const char* environmentName, int port,
                                        int count, const std::string& variable, bool needPort);
    void loadPapi();
    void loadVersion();

    flag::FlagSet& commandLine_;
    ProcessEnv& env_;
    ClusterSettings settings_;
    ClusterLoadHooks hooks_;
    bool envDerived_ = false;
};

// The host part (with any port) of a URL such as "http://host:8080/path"; empty when the
// text has no host or cannot be read as a URL.
std::string urlHost(const std::string& url);

}  // namespace vesk::utils::cloud
