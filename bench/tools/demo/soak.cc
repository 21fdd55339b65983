// vesk-soak: the whole SDK on the virtual runtime against the stand-in cloud (in this process, over
// loopback TLS) for hours of simulated walking, with outages on a schedule. It reports, each
// simulated period, resident memory, the sizes of the files the SDK keeps, the largest request
// (which carries the packed engine state) and the requests' accounting, and exits non-zero when
// memory or the stores grow without bound or requests vanish.
//
//     vesk-soak [--hours H] [--seed N] [--period SECONDS]
//
// Virtual time runs as fast as the network allows: it waits (a few milliseconds of wall time at
// most) for the answers of requests in flight and, while the link is being set up, for the
// handshake, so that neither side times out on the other's clock.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <variant>

#include "platform/runtime/virtual_runtime.h"
#include "platform/storage/paths.h"
#include "sdk/central/vsk_central_manager.h"
#include "sdk/cloud/transport/cloud_environments.h"
#include "sdk/services/event_bus.h"
#include "sdk/services/logging/console_logger.h"
#include "sdk/services/logging/log_event.h"
#include "tools/demo/demo_delegate.h"
#include "tools/demo/report.h"
#include "tools/demo/simulated_phone.h"
#include "tools/terminator/cloud/stand_in_cloud.h"

namespace {

using namespace vesk;
namespace fs = std::filesystem;

constexpr const char* kOrg = "7d3c2a61-5b4e-4f1a-9c8d-2e6f0b1a3c5d";

double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

std::uintmax_t bytesUnder(const fs::path& root) {
    std::uintmax_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) total += it->file_size(ec);
    }
    return total;
}

// Largest request payload seen, by the bus.
class RequestSizes final : public services::VeskCommonDelegateProtocol {
public:
    RequestSizes()
        : VeskCommonDelegateProtocol(services::implementedCommonDelegateOps<RequestSizes>()) {}
    void managerDidSendLocationRequestAtTimeAndSequenceNumberAndRequestSeqNumAndWebsocketCounter(
        services::VeskCommonDelegateManager&, const services::VeskLocationRequestPayload& request,
        services::VeskDate, std::int32_t, std::int64_t, std::int64_t) override {
        const std::size_t size = std::visit([](const auto& p) { return p.size(); }, request);
        largest = std::max(largest, size);
    }
    std::size_t largest = 0;
};

struct Row {
    double hour = 0.0;
    double rssMiB = 0.0;
    std::uintmax_t storeBytes = 0;
    std::size_t largestRequest = 0;
};

}  // namespace

int main(int argc, char** argv) {
    double hours = 24.0, period = 3600.0;
    std::uint32_t seed = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--hours") {
            hours = std::atof(argv[i + 1]);
        } else if (name == "--seed") {
            seed = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
        } else if (name == "--period") {
            period = std::atof(argv[i + 1]);
        } else {
            std::fprintf(stderr, "vesk-soak: unknown option %s\n", name.c_str());
            return 2;
        }
    }
    const double seconds = hours * 3600.0;
    if (!(seconds > 0.0) || !(period > 0.0)) {
        std::fprintf(stderr, "vesk-soak: --hours and --period must be positive\n");
        return 2;
    }
    period = std::min(period, seconds);

    services::VSKLogger::setSink([](std::string_view) {});
    demo::Sandbox sandbox("vesk-soak");
    auto site = sim::SiteFile::load(VESK_SOAK_SITE);
    if (!site) {
        std::fprintf(stderr, "vesk-soak: %s\n", site.error().message.c_str());
        return 2;
    }
    terminator::StandInCloud::Options cloudOptions;
    cloudOptions.siteFile = VESK_SOAK_SITE;
    cloudOptions.organisations[kOrg] = "soak-secret";
    terminator::StandInCloud cloud(cloudOptions);
    if (auto started = cloud.start(); !started) {
        std::fprintf(stderr, "vesk-soak: %s\n", started.error().message.c_str());
        return 1;
    }
    {
        std::ofstream ca(platform::Paths::resourcesDirectory() / "soak-CA.der", std::ios::binary);
        const auto& der = cloud.terminator().certificates().caDer;
        ca.write(reinterpret_cast<const char*>(der.data()),
                 static_cast<std::streamsize>(der.size()));
    }
    cloud::VeskCloudEnvironments::set({"soak", cloud.url(), "soak-CA"});

    auto walk = demo::planWalk(*site, seed, seconds);
    if (!walk) {
        std::fprintf(stderr, "vesk-soak: %s\n", walk.error().message.c_str());
        return 2;
    }
    platform::VirtualRuntime runtime(platform::SystemClock().now());
    services::VeskLogEvent::setClock(&runtime.clock());
    demo::SimulatedPhone phone(runtime, *site, seed);
    demo::RunRecord record;
    const double start = runtime.elapsed();
    const auto now = [&] { return runtime.elapsed() - start; };
    demo::DemoContext context{now, [&](double t) { return (*walk)->at(t); },
                              [](const std::string&) {}, &record};
    auto delegate = std::make_shared<demo::DemoDelegate>(context);
    auto listener = std::make_shared<demo::DemoBusListener>(context);
    auto sizes = std::make_shared<RequestSizes>();
    auto bus = std::make_shared<services::VeskCommonDelegateManager>();
    bus->addDelegate(listener);
    bus->addDelegate(sizes);
    auto manager = central::VSKCentralManager::initWithOrgIDAndOrgSecret(
        kOrg, "soak-secret", phone.platform(bus, cloud.terminator().certificates().caPem));
    manager->setHostURL(cloud.url());
    manager->setDelegate(delegate);
    phone.walk(*walk);
    manager->startLocationUpdates();

    // The outages of each period: the network gone for a sixtieth of it, the link cut at its
    // middle, the cloud silent for a hundred-and-twentieth.
    const double outageFrom = period / 6, outageTo = outageFrom + period / 60;
    const double cutAt = period / 2;
    const double silenceFrom = 2 * period / 3, silenceTo = silenceFrom + period / 120;
    bool offline = false, silent = false;
    double lastCut = -1.0;

    // Wall time still granted to the handshake of the latest connection attempt: an attempt that
    // cannot succeed (the link cut and not yet tried again) must not slow the run for ever.
    std::int64_t attemptsSeen = -1;
    auto handshakeUntil = std::chrono::steady_clock::now();
    std::vector<Row> rows;
    const auto wallStart = std::chrono::steady_clock::now();
    std::printf("%8s %9s %12s %12s %9s %9s %9s\n", "hour", "RSS MiB", "stores B", "request B",
                "sent", "answered", "timed out");
    for (double next = period; now() < seconds;) {
        runtime.advance(0.05);
        // Wait for the network: answers in flight, or the handshake while the link is down.
        if (delegate->connectionAttempts() != attemptsSeen) {
            attemptsSeen = delegate->connectionAttempts();
            handshakeUntil = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        }
        const auto waitUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        do {
            runtime.runUntilIdle();
            const bool answersDue =
                record.inFlight(now(), 2.0) > 0 && !silent && !offline && delegate->connected();
            const bool handshake = !delegate->connected() && !offline &&
                                   std::chrono::steady_clock::now() < handshakeUntil;
            const bool waiting = answersDue || handshake;
            if (!waiting) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        } while (std::chrono::steady_clock::now() < waitUntil);

        const double inPeriod = std::fmod(now(), period);
        const bool shouldBeOffline = inPeriod >= outageFrom && inPeriod < outageTo;
        if (shouldBeOffline != offline) {
            offline = shouldBeOffline;
            phone.network().setStatus(offline ? platform::NetworkStatus::NotReachable
                                              : platform::NetworkStatus::ReachableViaWiFi);
        }
        const bool shouldBeSilent = inPeriod >= silenceFrom && inPeriod < silenceTo;
        if (shouldBeSilent != silent) {
            silent = shouldBeSilent;
            auto faults = cloud.faults();
            faults.locationSilent = silent;
            cloud.setFaults(faults);
        }
        if (inPeriod >= cutAt && now() - lastCut > period / 2) {
            lastCut = now();
            cloud.terminator().cutConnections();
        }
        if (now() >= next) {
            next += period;
            Row row{now() / 3600.0, residentMiB(), bytesUnder(sandbox.root()), sizes->largest};
            sizes->largest = 0;
            rows.push_back(row);
            std::printf("%8.2f %9.1f %12ju %12zu %9lld %9lld %9lld\n", row.hour, row.rssMiB,
                        row.storeBytes, row.largestRequest,
                        static_cast<long long>(record.requestsSent),
                        static_cast<long long>(record.requestsAnswered),
                        static_cast<long long>(record.requestsTimedOut));
            std::fflush(stdout);
            // The record's history of every second (fixes, the true path, round trips) is for
            // the demo's report; the soak reports counts, so it lets the history go each period
            // and its own memory stays out of the figure.
            record.forgetHistory();
        }
    }
    manager->stopLocationUpdates();
    for (int i = 0; i < 50; ++i) {
        runtime.runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    phone.stop();

    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const auto counts = cloud.counts();
    const std::int64_t outstanding = record.inFlight(now(), demo::kInFlightSeconds);
    std::printf("\n%.0f simulated s in %.0f s of wall time; link %lld up, %lld down\n", now(), wall,
                static_cast<long long>(record.connects),
                static_cast<long long>(record.disconnects));
    std::printf(
        "requests: sent %lld, answered %lld, timed out %lld, without an answer at the end "
        "%lld; the cloud received %zu and answered %zu\n",
        static_cast<long long>(record.requestsSent),
        static_cast<long long>(record.requestsAnswered),
        static_cast<long long>(record.requestsTimedOut), static_cast<long long>(outstanding),
        counts.locationRequests + counts.udpLocationRequests, counts.locationAnswers);

    int status = 0;
    if (record.connects == 0) {
        std::printf("FAIL: the link never came up\n");
        status = 1;
    }
    if (rows.size() >= 3) {
        // Flat: the last period within a quarter (and some slack) of the second (the first holds
        // the start-up's growth).
        const Row& early = rows[1];
        const Row& last = rows.back();
        if (last.rssMiB > early.rssMiB * 1.25 + 16.0) {
            std::printf("FAIL: resident memory grew from %.1f to %.1f MiB\n", early.rssMiB,
                        last.rssMiB);
            status = 1;
        }
        if (last.storeBytes > early.storeBytes * 2 + (1u << 20)) {
            std::printf("FAIL: the stores grew from %ju to %ju bytes\n", early.storeBytes,
                        last.storeBytes);
            status = 1;
        }
    }
    // Every request sent is answered, given up on (timed out) or still in flight at the end.
    const std::int64_t vanished = record.vanished(now(), demo::kInFlightSeconds);
    if (vanished > 0) {
        std::printf("FAIL: %lld requests neither answered nor counted as lost\n",
                    static_cast<long long>(vanished));
        status = 1;
    }

    manager.reset();
    runtime.runUntilIdle();
    services::VeskLogEvent::setClock(nullptr);
    cloud.stop();
    return status;
}
