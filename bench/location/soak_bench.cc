// A day of requests in virtual time (86,400, one a second) on the estimate fixture: the process's
// resident memory and the packed states' sizes after the first thousand requests, at the end, and
// the most either reached. The cloud answers for ten minutes, then is silent for five, in turn.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "bench/location/estimate_fixture.h"

namespace vesk::loclib::bench {
namespace {

double residentMB() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

void BM_SoakOneDay(benchmark::State& state) {
    const int requests = static_cast<int>(state.range(0));
    for (auto _ : state) {
        EstimateFixture f(static_cast<int>(state.range(1)));
        double rssStart = 0, rssMax = 0, fullStart = 0, fullMax = 0, liteStart = 0, liteMax = 0;
        double full = 0, lite = 0;
        for (int i = 1; i <= requests; ++i) {
            const Json a = Json::parse(f.store().GetLocationEstimate("", f.nextRequest(), f.key()));
            full = static_cast<double>(a["DRInternals"]["State"].get<std::string>().size());
            lite = static_cast<double>(a["DRInternals"]["StateLite"].get<std::string>().size());
            if (i % 900 < 600) {  // answered for ten minutes of every fifteen
                f.wait(0.25);
                f.store().StoreEpResponse("", f.answer(f.key()).dump(), 250);
            }
            if (i == 1000) {
                rssStart = residentMB();
                fullStart = full;
                liteStart = lite;
            }
            if (i >= 1000 && i % 1000 == 0) rssMax = std::max(rssMax, residentMB());
            fullMax = std::max(fullMax, full);
            liteMax = std::max(liteMax, lite);
        }
        state.counters["rss_start_MB"] = rssStart;
        state.counters["rss_end_MB"] = residentMB();
        state.counters["rss_max_MB"] = rssMax;
        state.counters["state_start_B"] = fullStart;
        state.counters["state_end_B"] = full;
        state.counters["state_max_B"] = fullMax;
        state.counters["lite_start_B"] = liteStart;
        state.counters["lite_end_B"] = lite;
        state.counters["lite_max_B"] = liteMax;
    }
}
// 86,400 requests on the standard site of ten maps.
BENCHMARK(BM_SoakOneDay)
    ->Args({86400, kMaps})
    ->ArgNames({"requests", "maps"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vesk::loclib::bench
