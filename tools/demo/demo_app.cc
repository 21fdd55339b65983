/*
 * Runs the demo: it loads a site file and a CA certificate, plans a walk through the site, and
 * drives a simulated phone running the SDK's central manager against the cloud at the given URL.
 * The phone lives on a VirtualRuntime that the main loop advances to keep pace with the wall
 * clock, so the SDK's timers, the walk and the once-a-second report share one virtual clock.
 * Process-wide SDK state is set up before the manager exists, and the environment entry and the
 * log clock are removed again at the end. Bad input returns before the runtime starts; a refused
 * authentication or no connection in time gives a failure status; an interruption gives its own.
 */
#include "tools/demo/demo_app.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/app/application.h"
#include "platform/network/probe_host_reachability.h"
#include "platform/runtime/virtual_runtime.h"
#include "platform/storage/paths.h"
#include "sdk/central/vsk_central_manager.h"
#include "sdk/cloud/transport/cloud_environments.h"
#include "sdk/cloud/transport/web_socket_url.h"
#include "sdk/services/event_bus.h"
#include "sdk/services/logging/console_logger.h"
#include "sdk/services/logging/log_event.h"
#include "tools/demo/demo_delegate.h"
#include "tools/demo/report.h"
#include "tools/demo/simulated_phone.h"
#include "tools/demo/svg_picture.h"
#include "tools/sim/site_file.h"
#include "tools/sim/walk.h"

namespace vesk::demo {

namespace fs = std::filesystem;
using platform::Result;

namespace {

// The name under which the demo's cloud and its CA certificate are known to the SDK.
constexpr const char* kEnvironment = "demo";
// Also the file stem of the DER file written into the resources directory.
constexpr const char* kCaResource = "demo-cloud-CA";

// Every error goes to stderr with the program prefix.
void fail(const std::string& line) { std::fprintf(stderr, "vesk-demo: %s\n", line.c_str()); }

// A CA certificate in the two forms the SDK takes it: DER bytes (the cloud link's resource) and
// PEM text (the HTTPS client's extra trusted roots).
struct CaCertificate {
    std::string der;
    std::string pem;
};

// The certificate in `file` (PEM or DER).
Result<CaCertificate> readCertificate(const fs::path& file) {
    // Binary mode, so DER bytes pass through unchanged.
    std::ifstream in(file, std::ios::binary);
    if (!in) return platform::makeError("cannot read the CA certificate " + file.string());
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    X509* certificate = nullptr;
    // PEM is recognised by its BEGIN marker anywhere in the file; anything else is parsed as DER,
    // and only the first certificate is read.
    if (bytes.find("-----BEGIN CERTIFICATE-----") != std::string::npos) {
        BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
        if (bio != nullptr) certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
    } else {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        // d2i_X509 returns null on bytes that are not a DER certificate, which ends in the error
        // below.
        certificate = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()));
    }
    if (certificate == nullptr) {
        return platform::makeError(file.string() + " holds no certificate (PEM or DER)");
    }
    // With a null output pointer, i2d_X509 allocates the buffer itself, so it is released with
    // OPENSSL_free.
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    CaCertificate out;
    if (length > 0) {
        out.der.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
        OPENSSL_free(der);
    }
    // The parsed certificate is encoded both ways, whichever form the file held.
    BIO* pem = BIO_new(BIO_s_mem());
    if (pem != nullptr && PEM_write_bio_X509(pem, certificate) == 1) {
        char* text = nullptr;
        // The text points into the BIO's own buffer, so it is copied before BIO_free.
        const long size = BIO_get_mem_data(pem, &text);
        if (size > 0) out.pem.assign(text, static_cast<std::size_t>(size));
    }
    BIO_free(pem);
    X509_free(certificate);
    // A certificate that parsed but could not be encoded in either form is an error.
    if (out.der.empty() || out.pem.empty())
        return platform::makeError("cannot encode the certificate of " + file.string());
    return out;
}

}  // namespace

int runDemo(const DemoOptions& options, const std::atomic<bool>& interrupted) {
    // An empty site option falls back to the compiled-in default.
    const fs::path sitePath =
        options.site.empty() ? fs::path(VESK_DEMO_DEFAULT_SITE) : fs::path(options.site);
    auto loaded = sim::SiteFile::load(sitePath);
    if (!loaded) {
        const std::string& why = loaded.error().message;
        // Messages that already begin with "path:" are used as they are; others get the path
        // prefixed, so "bad floor" becomes "<path>: bad floor" and the path never appears twice.
        fail("cannot use the site file " +
             (why.rfind(sitePath.string() + ":", 0) == 0 ? why : sitePath.string() + ": " + why));
        return kExitBadInput;
    }
    const sim::SiteFile site = std::move(loaded.value());
    if (site.floors().empty()) {
        fail("the site file " + sitePath.string() + " has no floors to walk");
        return kExitBadInput;
    }
    auto ca = readCertificate(options.ca);
    if (!ca) {
        fail(ca.error().message);
        return kExitBadInput;
    }
    auto planned = planWalk(site, options.seed, options.duration);
    if (!planned) {
        fail("cannot plan a walk through " + sitePath.string() + ": " + planned.error().message);
        return kExitBadInput;
    }
    const std::shared_ptr<sim::Walk> walk = planned.value();
    // Without an explicit duration, the run lasts as long as the planned walk.
    const double runSeconds = options.durationGiven ? options.duration : walk->duration();

    Sandbox sandbox("vesk-demo");
    {
        std::ofstream file(
            platform::Paths::resourcesDirectory() / (std::string(kCaResource) + ".der"),
            std::ios::binary);
        file << ca.value().der;
        // Checked after the write, so a failure either to open or to write the file is caught.
        if (!file) {
            fail("cannot write the CA certificate under " + sandbox.root().string());
            return kExitFailed;
        }
    }
    cloud::VeskCloudEnvironments::set({kEnvironment, options.cloud, kCaResource});

    // The phone: its own virtual runtime, which the loop below paces to the wall clock, so that
    // the walk, the sensors and the SDK's timers keep the real network's time.
    // The SDK's console lines are left out unless asked for: the demo's own lines are its output.
    if (!options.console) services::VSKLogger::setSink([](std::string_view) {});
    platform::VirtualRuntime runtime(platform::SystemClock().now());
    // Log events are stamped with virtual time; the clock is detached again before the runtime
    // goes out of scope.
    services::VeskLogEvent::setClock(&runtime.clock());
    auto& app = platform::Application::shared();
    app.reset();
    app.setName("vesk-demo");

    SimulatedPhone phone(runtime, site, options.seed);

    RunRecord record;
    double walkStart = 0.0;
    // Virtual seconds since the walk began; walkStart stays 0 until just before the walk starts.
    const auto now = [&] { return runtime.elapsed() - walkStart; };
    Report report(site, record, options.quiet);
    // The delegates get the clock, the walk's position at a given time, a line writer into the
    // report and the record; all of them are captured by reference and must outlive the manager.
    DemoContext context{now, [&](double t) { return walk->at(t); },
                        [&](const std::string& line) { report.event(now(), line); }, &record};
    auto delegate = std::make_shared<DemoDelegate>(context);
    auto listener = std::make_shared<DemoBusListener>(context);
    auto mapSource = std::make_shared<DemoMapDataSource>(context);
    auto bus = std::make_shared<services::VeskCommonDelegateManager>();
    bus->addDelegate(listener);

    // The phone is simulated, its network is not: the demo's network is the route to the cloud,
    // so both the internet and the probe host are judged by a short connect to the cloud.
    central::CentralPlatform onPhone = phone.platform(bus, ca.value().pem);
    // Only a URL that parses gets the probe; otherwise the phone platform's reachability is left
    // unchanged.
    if (const auto url = cloud::parseWebSocketUrl(options.cloud)) {
        platform::ProbeHostSettings probe;
        probe.host = url->address;
        probe.port = url->effectivePort();
        probe.period = 5.0;
        probe.timeout = 2.0;
        // The target is ignored, so every reachability check probes the cloud host every 5 s with
        // a 2 s time-out.
        onPhone.reachability = [probe](const platform::ReachabilityTarget&, platform::Runtime&) {
            return platform::ProbeHostReachability::create(probe);
        };
    }
    auto manager = central::VSKCentralManager::initWithOrgIDAndOrgSecret(
        options.org, options.secret, std::move(onPhone));
    manager->setHostURL(options.cloud);
    manager->setDelegate(delegate);
    manager->setMapDataSource(mapSource);

    report.begin(options, sitePath, *walk, runSeconds);
    // Set just before the walk starts, so report times and walk positions both begin at 0.
    walkStart = runtime.elapsed();
    phone.walk(walk);
    manager->startLocationUpdates();

    // One line a second, the true path for the picture, and the stand-in cloud's silence.
    auto queue = runtime.makeQueue("demo.report");
    // Runs every virtual second, recording the true position for the picture and printing one
    // report line.
    auto ticker = runtime.makeRepeatingTimer(queue, 1.0, 0.0, false, [&] {
        const double t = now();
        record.truePath.push_back(walk->at(t));
        report.second(t);
    });
    std::vector<platform::TimerPtr> switches;
    // The silence window needs both times and the pid: SIGUSR1 is sent at `from` and SIGUSR2 at
    // `to`.
    if (options.silence && options.terminatorPid) {
        const pid_t pid = *options.terminatorPid;
        const auto [from, to] = *options.silence;
        switches.push_back(runtime.makeOneShotTimer(queue, from, [&report, &now, pid] {
            ::kill(pid, SIGUSR1);
            report.event(now(), "the stand-in cloud falls silent");
        }));
        switches.push_back(runtime.makeOneShotTimer(queue, to, [&report, &now, pid] {
            ::kill(pid, SIGUSR2);
            report.event(now(), "the stand-in cloud answers again");
        }));
    }

    int status = kExitOk;
    const auto wallStart = std::chrono::steady_clock::now();
    const auto wallElapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    };
    while (true) {
        // Capped at the run length so virtual time never passes it, and advanced only forward; for
        // example, 2.3 s of wall time advances the runtime to 2.3 s.
        const double target = std::min(wallElapsed(), runSeconds);
        if (target > now()) runtime.advance(target - now());
        runtime.runUntilIdle();
        // Checked after each drain; a refusal ends the run at once.
        if (listener->refusal()) {
            fail("the cloud at " + options.cloud + " refused the authentication (" +
                 *listener->refusal() + ")");
            status = kExitFailed;
            break;
        }
        // Measured in wall seconds and applied only until the first connection.
        if (!delegate->everConnected() && wallElapsed() > options.connectTimeout) {
            fail("cannot reach the cloud at " + options.cloud + " (no connection within " +
                 std::to_string(static_cast<int>(options.connectTimeout)) + " s)");
            status = kExitFailed;
            break;
        }
        if (interrupted.load()) {
            report.event(now(), "interrupted");
            status = kExitInterrupted;
            break;
        }
        // The run ends when virtual time reaches its length; the 1 ms sleep keeps the loop from
        // spinning.
        if (now() >= runSeconds) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Any switched-off silence is switched back on the way out, for the next run.
    if (options.silence && options.terminatorPid && now() >= options.silence->first &&
        now() < options.silence->second) {
        ::kill(*options.terminatorPid, SIGUSR2);
    }
    // Cancelled so no further report lines or signals fire while shutting down.
    ticker->cancel();
    for (auto& s : switches) s->cancel();

    manager->stopLocationUpdates();
    // Let the close reach the cloud.
    const double stopAt = wallElapsed();
    // Half a wall second of draining without advancing virtual time lets pending network work
    // finish.
    while (wallElapsed() - stopAt < 0.5) {
        runtime.runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    phone.stop();

    // The summary and the picture appear only after at least one connection.
    if (status != kExitBadInput && delegate->everConnected()) {
        report.summary(now());
        if (!options.svg.empty()) {
            if (auto written = writeSvg(options.svg, site, record); !written) {
                fail(written.error().message);
                // A picture failure turns success into failure but keeps any earlier failure
                // status.
                if (status == kExitOk) status = kExitFailed;
            } else {
                std::printf("picture: %s\n", options.svg.c_str());
            }
        }
    }
    std::fflush(stdout);

    // The manager is destroyed before the last drain, so work its teardown posts still runs; then
    // the log clock and the environment entry are removed.
    manager.reset();
    runtime.runUntilIdle();
    services::VeskLogEvent::setClock(nullptr);
    cloud::VeskCloudEnvironments::remove(kEnvironment);
    return status;
}

}  // namespace vesk::demo
