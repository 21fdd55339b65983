/*
 * Builds a process's cluster settings at load time: process identity, the environment name and its
 * domain, server lists, service URLs and version information. load() runs these steps in a fixed
 * order, and init_ENV has to run first because every generated default reads ENV and Domain. Each
 * default is generated from the environment, can be replaced by an environment variable, and is
 * then registered as a flag so the command line can override it. partialParse is a no-op unless a
 * hook is given; it is called after each group of flags is registered. The -version flag prints
 * versionLine and reports through versionExit, and urlHost derives the host header from the
 * service URL.
 */
#include "utils/cloud/cluster_env.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "platform/text/utf8.h"
#include "utils/flag/text_format.h"
#include "utils/shuffle/shuffle.h"

namespace vesk::utils::cloud {
namespace {

// The -version flag: a bool flag that prints the version line when set to true.
class versionFlag : public flag::Value, public flag::BoolFlag {
public:
    // Holds references, so the ClusterEnv and ProcessEnv must outlive the flag set that keeps this
    // flag.
    versionFlag(const ClusterEnv& values, ProcessEnv& env, std::function<void(int)> onShown)
        : values_(values), env_(env), onShown_(std::move(onShown)) {}

    // "false" is accepted and does nothing, and text that does not parse as a bool returns an
    // error. "true" prints the version line and then passes 0 to onShown_ when one is given.
    flag::Error Set(const std::string& text) override {
        const auto parsed = flag::parseBool(text);
        if (!parsed.ok) return std::string("parse error");
        if (parsed.value) {
            env_.standardOutput() << values_.versionLine() << std::flush;
            if (onShown_) onShown_(0);
        }
        return std::nullopt;
    }
    std::string String() const override { return {}; }
    bool IsBoolFlag() const override { return true; }

private:
    const ClusterEnv& values_;
    ProcessEnv& env_;
    std::function<void(int)> onShown_;
};

// The pattern receives the index first and the name second; for example "x-%03d-%s." with 7 and
// "dev" gives "x-007-dev.". Output longer than 127 characters is cut short by snprintf.
std::string formatEntry(const char* pattern, int index, const char* environmentName) {
    std::array<char, 128> buf{};
    std::snprintf(buf.data(), buf.size(), pattern, index, environmentName);
    return std::string(buf.data());
}

// Empty pieces are kept: "a,,b," gives "a", "", "b", "". Pieces are not trimmed, so "a:1, b:2"
// keeps the space in " b:2".
std::vector<std::string> splitAtCommas(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        if (comma == std::string::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

}  // namespace

// Order matters for the host-name suffix match, where the first match wins. Any ENV not in this
// list is treated as a private environment.
const std::vector<std::string> ClusterEnv::Environments = {
    "staging", "staging2", "production", "dev", "testpad", "zelko", "eu"};

ClusterEnv::ClusterEnv(flag::FlagSet& commandLine, ProcessEnv& env, ClusterSettings settings,
                       ClusterLoadHooks hooks)
    : commandLine_(commandLine),
      env_(env),
      settings_(std::move(settings)),
      hooks_(std::move(hooks)) {
    // Replaced with a no-op so that load can call it without checking.
    if (!hooks_.partialParse) hooks_.partialParse = [] {};
}

void ClusterEnv::load() {
    STARTTIME = env_.nowUnixNanos();
    PID = env_.pid();
    PIDSTR = std::to_string(PID);
    HOSTNAME = hostname();
    const auto args = env_.arguments();
    const std::string program = args.empty() ? std::string() : args.front();
    // Keeps the part after the last '/': "/usr/bin/tool" gives "tool", and an empty argument list
    // gives an empty name.
    CMD = program.substr(program.rfind('/') == std::string::npos ? 0 : program.rfind('/') + 1);
    USER = env_.userName();
    init_ENV();
    // Names not listed here, "dev" among them, get the last icon.
    if (ENV == "zelko") {
        env_icon = U'\u2622';
    } else if (ENV == "staging") {
        env_icon = U'\U0001F32B';
    } else if (ENV == "production") {
        env_icon = U'\U0001F327';
    } else if (ENV == "testpad") {
        env_icon = U'\u2699';
    } else {
        env_icon = U'\U0001F301';
    }
    PROCNAME = procname();

    loadRegion();
    // "dev" reuses the staging host names. These entries take no port, so a port-less list from
    // the variable is accepted.
    CASSANDRA_SERVERS = serverList("cassandra-%03d-%s.", ENV == "dev" ? "staging" : ENV.c_str(), 0,
                                   3, "CASSANDRA_SERVER", false);
    commandLine_.StringsVar(&CASSANDRA_SERVERS, "cass", CASSANDRA_SERVERS, "cassandra server(s)");

    CONSUL_SERVERS = serverList("consul-%03d-%s.", ENV.c_str(), 8500, 3, "CONSUL_SERVERS", true);
    commandLine_.StringsVar(&CONSUL_SERVERS, "consul", CONSUL_SERVERS, "consul(s) (hostname:port)");
    hooks_.partialParse();

    // Always index 000 on port 5555, with no variable or flag to change it.
    monitoringServerAddr = "monitor-000-" + ENV + "." + Domain + ":5555";

    // Production gets 12 brokers, staging 9, and every other environment 3.
    const int kafkaCount = ENV == "production" ? 12 : ENV == "staging" ? 9 : 3;
    KAFKA_BROKERS =
        serverList("kafka-%03d-%s.", ENV.c_str(), 6667, kafkaCount, "KAFKA_BROKERS", true);
    commandLine_.StringsVar(&KAFKA_BROKERS, "kafka", KAFKA_BROKERS,
                            "kafka broker(s) (hostname:port)");
    hooks_.partialParse();

    MESOS_MASTERS =
        serverList("mesos-master-%03d-%s.", ENV.c_str(), 5050, 3, "MESOS_MASTERS", true);
    commandLine_.StringsVar(&MESOS_MASTERS, "mesos-master", MESOS_MASTERS,
                            "mesos_master(s) (hostname:port)");
    hooks_.partialParse();

    loadPapi();

    // The variable name is empty, so serverList returns the generated single entry. REDIS_SERVER
    // then replaces it with one entry, taken as given, with no check for a port.
    REDIS_SERVERS = serverList("redis-%03d-%s.", ENV.c_str(), 6379, 1, "", true);
    if (auto redis = nonEmptyEnv(env_, "REDIS_SERVER")) REDIS_SERVERS = {*redis};
    commandLine_.StringsVar(&REDIS_SERVERS, "redis", REDIS_SERVERS, "redis server(s)");

    SIP_URL = "http://sip-" + ENV + "." + Domain + "/";
    commandLine_.StringVar(&SIP_URL, "sip-url", SIP_URL,
                           "base URL of sip server (or load balancer)");

    // Must run before the flag is registered, because the flag prints whatever VERSION holds when
    // it is set.
    loadVersion();
    commandLine_.Var(std::make_shared<versionFlag>(*this, env_, hooks_.versionExit), "version",
                     "show version and exit");

    ZOOKEEPERS = serverList("zookeeper-%03d-%s.", ENV.c_str(), 2181, 3, "ZOOKEEPER_SERVERS", true);
    commandLine_.StringsVar(&ZOOKEEPERS, "zk", ZOOKEEPERS, "zookeeper(s) (hostname:port)");
}

// Only these four lists are reordered; CASSANDRA_SERVERS and REDIS_SERVERS keep their order.
void ClusterEnv::shuffleServerLists(shuffle::Shuffler& shuffler) {
    shuffler.Strings(CONSUL_SERVERS);
    shuffler.Strings(KAFKA_BROKERS);
    shuffler.Strings(MESOS_MASTERS);
    shuffler.Strings(ZOOKEEPERS);
}

void ClusterEnv::init_ENV() {
    // Runs once: later calls from serverList and loadPapi return here, so the "env" flag is
    // registered only once.
    if (envDerived_) return;
    envDerived_ = true;
    const std::string host = env_.hostname();
    const std::string shortName = host.substr(0, host.find('.'));
    std::string derived = "dev";
    // Matches on the short host name's suffix: "web-01-production" ends in "-production" and gives
    // "production". "app-staging2" does not end in "-staging", so it gets "staging2".
    for (const auto& e : Environments) {
        const std::string suffix = "-" + e;
        if (shortName.size() >= suffix.size() &&
            shortName.compare(shortName.size() - suffix.size(), suffix.size(), suffix) == 0) {
            derived = e;
            break;
        }
    }
    // VESK_ENV overrides the name derived from the host, and the "env" flag, which defaults to the
    // result, overrides both.
    if (auto fromVariable = nonEmptyEnv(env_, "VESK_ENV")) derived = *fromVariable;
    commandLine_.StringVar(&ENV, "env", derived,
                           "defines the cluster environment under which this process operates "
                           "(\"staging\", \"production\", etc)");
    // ENV is first read right after this call, so Domain and every generated default follow
    // whatever value ENV holds then.
    hooks_.partialParse();

    if (auto domain = nonEmptyEnv(env_, "DOMAIN")) {
        Domain = *domain;
    } else if (ENV == "dev" || ENV == "staging" || ENV == "production") {
        Domain = settings_.mainDomain;
    } else if (ENV == "zelko") {
        Domain = settings_.zelkoDomain;
    } else {
        Domain = settings_.privateDomain;
    }
    // A name set through VESK_ENV or -env that is not in Environments makes the environment
    // private.
    is_private_env = std::find(Environments.begin(), Environments.end(), ENV) == Environments.end();

    const std::string marker = ENV + settings_.providerHostMarker;
    const bool namedLikeProvisioned = host.find("-" + marker) != std::string::npos ||
                                      host.find("." + marker) != std::string::npos;
    // The host counts as provisioned when its name contains "-" or "." followed by ENV and the
    // marker and /opt/priv does not exist, or whenever MARATHON_APP_ID is set.
    is_provisioned_host = (namedLikeProvisioned && !env_.pathExists("/opt/priv")) ||
                          nonEmptyEnv(env_, "MARATHON_APP_ID").has_value();
}

void ClusterEnv::loadRegion() {
    // An empty region variable still wins here, since getenv is used rather than nonEmptyEnv.
    // Environments not listed below leave the region unchanged.
    if (auto region = env_.getenv("AWS_REGION")) {
        AWS_REGION = *region;
    } else if (auto fallback = env_.getenv("AWS_DEFAULT_REGION")) {
        AWS_REGION = *fallback;
    } else if (ENV == "eu") {
        AWS_REGION = "eu-central-1";
    } else if (ENV == "zelko" || ENV == "production") {
        AWS_REGION = "us-west-1";
    } else if (ENV == "testpad") {
        AWS_REGION = "us-west-2";
    } else if (ENV == "staging") {
        AWS_REGION = "us-east-1";
    }
}

// With pattern "x-%03d-%s.", name "dev", port 80 and count 2, the defaults are "x-000-dev." and
// "x-001-dev." with Domain and ":80" appended. A port of 0 adds no port.
std::vector<std::string> ClusterEnv::serverList(const char* pattern, const char* environmentName,
                                                int port, int count, const std::string& variable,
                                                bool needPort) {
    init_ENV();
    std::vector<std::string> defaults;
    for (int i = 0; i < count; ++i) {
        std::string entry = formatEntry(pattern, i, environmentName) + Domain;
        if (port != 0) entry += ":" + std::to_string(port);
        defaults.push_back(std::move(entry));
    }
    if (variable.empty()) return defaults;
    const auto value = nonEmptyEnv(env_, variable);
    if (!value) return defaults;
    auto entries = splitAtCommas(*value);
    // One entry without a ':' rejects the whole variable: "a:1,b" is logged, and the generated
    // list is used.
    if (needPort) {
        for (const auto& entry : entries) {
            if (entry.find(':') == std::string::npos) {
                // The load cannot fail: report the entry and keep the generated list.
                env_.log("server " + entry + " in " + variable +
                         " environment variable is invalid");
                return defaults;
            }
        }
    }
    return entries;
}

void ClusterEnv::loadPapi() {
    init_ENV();
    PAPI_URL = "http://papi-" + ENV + "." + Domain + "/";
    commandLine_.StringVar(&PAPI_URL, "papi-url", PAPI_URL,
                           "base URL of PAPI server (or load balancer)");
    // Defaults to empty, so applyPapiVariable can tell whether the host was given.
    commandLine_.StringVar(&PAPI_HOST, "papi-host-header", "",
                           "http 'Host:' header used with PAPI load balancer");
    hooks_.partialParse();
    applyPapiVariable();
}

// The PAPI_URL variable wins over the flag value parsed so far. The host header is then derived
// from the final URL unless one was set.
void ClusterEnv::applyPapiVariable() {
    if (auto url = nonEmptyEnv(env_, "PAPI_URL")) PAPI_URL = *url;
    if (PAPI_HOST.empty() && !PAPI_URL.empty()) PAPI_HOST = urlHost(PAPI_URL);
}

// Sources are tried in order: build settings, then the first line of ../conf/VERSION beside the
// program, then the VERSION variable. For a program "bin/tool" the file is "conf/VERSION"; for a
// bare "tool" the directory becomes "." and the file is "../conf/VERSION".
void ClusterEnv::loadVersion() {
    VERSION = settings_.VERSION;
    GITCOMMIT = settings_.GITCOMMIT;
    BUILDTIME = settings_.BUILDTIME;
    if (VERSION.empty()) {
        const auto args = env_.arguments();
        const std::filesystem::path program(args.empty() ? std::string() : args.front());
        std::filesystem::path dir = program.parent_path();
        if (dir.empty()) dir = ".";
        const auto file = (dir / ".." / "conf" / "VERSION").lexically_normal();
        if (auto line = env_.readFirstLine(file.string())) VERSION = *line;
    }
    if (VERSION.empty()) {
        if (auto fromVariable = env_.getenv("VERSION")) VERSION = *fromVariable;
    }
}

// When both are set they are joined, for example "h1|h2"; otherwise whichever one is non-empty is
// used.
std::string ClusterEnv::hostname() const {
    const std::string fromVariable = env_.getenv("HOST").value_or("");
    const std::string fromSystem = env_.hostname();
    if (!fromVariable.empty() && !fromSystem.empty()) return fromVariable + "|" + fromSystem;
    return fromVariable.empty() ? fromSystem : fromVariable;
}

std::string ClusterEnv::envIconText() const {
    std::string out;
    // An icon of 0 adds nothing, so the segment between the slashes is empty.
    if (env_icon != 0) platform::appendUtf8(out, env_icon);
    return out;
}

// For example "tool/<icon>/env=dev/host=h/pid=42/user=u", built from the fields load has already
// set.
std::string ClusterEnv::procname() const {
    return CMD + "/" + envIconText() + "/env=" + ENV + "/host=" + HOSTNAME + "/pid=" + PIDSTR +
           "/user=" + USER;
}

std::string ClusterEnv::versionLine() const {
    return CMD + " version " + VERSION + " (git commit " + GITCOMMIT + ", built " + BUILDTIME +
           ")\n";
}

std::string urlHost(const std::string& url) {
    std::string rest = url;
    // An optional scheme: a letter, then letters, digits, '+', '-' or '.', then ':'.
    const size_t colon = rest.find(':');
    if (colon != std::string::npos && colon > 0 &&
        std::isalpha(static_cast<unsigned char>(rest[0])) != 0) {
        const bool scheme = std::all_of(
            rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' ||
                       c == '.';
            });
        if (scheme) rest = rest.substr(colon + 1);
    }
    // Without a scheme the URL must itself start with "//": "h/x" yields an empty host.
    if (rest.rfind("//", 0) != 0) return {};
    rest = rest.substr(2);
    std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    // Only the text after the last '@' is kept, so user info that itself contains '@' is dropped
    // entirely.
    if (const size_t at = authority.rfind('@'); at != std::string::npos)
        authority = authority.substr(at + 1);
    for (char c : authority) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '<' || c == '>' || c == '"' || c == '{' || c == '}' ||
            c == '|' || c == '\\' || c == '^' || c == '`') {
            return {};
        }
    }
    return authority;
}

}  // namespace vesk::utils::cloud
