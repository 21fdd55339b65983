#include "location/mobile/mobile.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>

#include "location/loclib/fusion/store.h"
#include "utils/load_order.h"

namespace vesk::mobile {
namespace {

// The client id every exported operation passes.
const std::string kClient;

std::atomic<std::int64_t> SEQUENCE_ID{0};

// The engine's start: the utilities' load order, then the store. It runs once, on the first
// exported call; every call waits until it has finished.
loclib::fusion::Store& DataStore() {
    static loclib::fusion::Store* store = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        utils::loadUtilities();
        store = new loclib::fusion::Store(loclib::fusion::SystemWallClock, MobileDR_VERSION);
    });
    return *store;
}

// Nothing thrown inside the engine leaves an exported function: the failure is logged, the
// first one of each operation only (a fault in the data tends to repeat every second), and the
// operation answers as it does for input it cannot decode.
template <class Work, class Fallback>
auto guarded(const char* operation, std::atomic<bool>& logged, Work work,
             Fallback fallback) noexcept -> decltype(work()) {
    const auto log = [&](const char* what) {
        if (!logged.exchange(true))
            std::fprintf(stderr, "vesk engine: %s failed (%s); later failures are not logged\n",
                         operation, what);
    };
    // The message is printed inside the handler: the exception, and its text, end with it.
    try {
        return work();
    } catch (const std::exception& e) {
        log(e.what());
    } catch (...) {
        log("unknown failure");
    }
    try {
        return fallback();
    } catch (...) {
        return decltype(work())();
    }
}

#define VESK_GUARDED(operation, work, fallback)                                 \
    [&] {                                                                       \
        static std::atomic<bool> logged{false};                                 \
        return guarded(                                                         \
            operation, logged, [&] { return work; }, [&] { return fallback; }); \
    }()

}  // namespace

bool MobileInitializeDR() {
    return VESK_GUARDED("InitializeDR", DataStore().InitializeDR(kClient), true);
}

bool MobileStoreSiteDevices(std::string_view devices) {
    return VESK_GUARDED("StoreSiteDevices", DataStore().StoreSiteDevices(kClient, devices), false);
}

bool MobileStoreMapInfo(std::string_view maps) {
    return VESK_GUARDED("StoreMapInfo", DataStore().StoreMapInfo(kClient, maps), false);
}

bool MobileStoreOneMapInfo(std::string_view map) {
    return VESK_GUARDED("StoreOneMapInfo", DataStore().StoreOneMapInfo(kClient, map), false);
}

std::string MobileGetLocationEstimate(std::string_view request) {
    // A failed estimate has left the record as it was; the answer is then that to a request that
    // cannot be decoded, or empty when even that fails.
    const std::int64_t key = SEQUENCE_ID.fetch_add(1);
    const auto k = static_cast<std::uint64_t>(key);
    return VESK_GUARDED("GetLocationEstimate", DataStore().GetLocationEstimate(kClient, request, k),
                        DataStore().GetLocationEstimate(kClient, std::string_view(), k));
}

void MobileStoreEpResponse(std::string_view response, std::int64_t latencyMs) {
    VESK_GUARDED("StoreEpResponse", DataStore().StoreEpResponse(kClient, response, latencyMs),
                 void());
}

void MobileStoreWayfindingPath(std::string_view ways) {
    VESK_GUARDED("StoreWayfindingPath", DataStore().StoreWayfindingPath(kClient, ways), void());
}

void MobileClearWayfindingPath() {
    VESK_GUARDED("ClearWayfindingPath", DataStore().ClearWayfindingPath(kClient), void());
}

bool MobileInsert(std::string_view record) {
    return VESK_GUARDED("Insert", DataStore().Insert(kClient, record), false);
}

double MobileDetectPercentMotion() {
    return VESK_GUARDED("DetectPercentMotion", DataStore().DetectPercentMotion(kClient), 0.0);
}

bool MobileDetectMotion() {
    return VESK_GUARDED("DetectMotion", DataStore().DetectMotion(kClient), false);
}

std::string MobileGetMapId(std::string_view request) {
    return VESK_GUARDED("GetMapId", DataStore().GetMapId(kClient, request), std::string());
}

bool MobileGetUseLE() { return VESK_GUARDED("GetUseLE", (DataStore(), true), true); }

void MobileSetUseLE(bool /*use*/) { VESK_GUARDED("SetUseLE", (void)DataStore(), void()); }

std::int64_t MobileGetSEQUENCE_ID() {
    return VESK_GUARDED("GetSEQUENCE_ID", (DataStore(), SEQUENCE_ID.load()), SEQUENCE_ID.load());
}

void MobileSetSEQUENCE_ID(std::int64_t value) {
    VESK_GUARDED("SetSEQUENCE_ID", ((void)DataStore(), SEQUENCE_ID.store(value)),
                 SEQUENCE_ID.store(value));
}

}  // namespace vesk::mobile
