#include "location/mobile/mobile.h"

#include <atomic>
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

}  // namespace

bool MobileInitializeDR() { return DataStore().InitializeDR(kClient); }

bool MobileStoreSiteDevices(std::string_view devices) {
    return DataStore().StoreSiteDevices(kClient, devices);
}

bool MobileStoreMapInfo(std::string_view maps) { return DataStore().StoreMapInfo(kClient, maps); }

bool MobileStoreOneMapInfo(std::string_view map) {
    return DataStore().StoreOneMapInfo(kClient, map);
}

std::string MobileGetLocationEstimate(std::string_view request) {
    loclib::fusion::Store& store = DataStore();
    const std::int64_t key = SEQUENCE_ID.fetch_add(1);
    return store.GetLocationEstimate(kClient, request, static_cast<std::uint64_t>(key));
}

void MobileStoreEpResponse(std::string_view response, std::int64_t latencyMs) {
    DataStore().StoreEpResponse(kClient, response, latencyMs);
}

void MobileStoreWayfindingPath(std::string_view ways) {
    DataStore().StoreWayfindingPath(kClient, ways);
}

void MobileClearWayfindingPath() { DataStore().ClearWayfindingPath(kClient); }

bool MobileInsert(std::string_view record) { return DataStore().Insert(kClient, record); }

double MobileDetectPercentMotion() { return DataStore().DetectPercentMotion(kClient); }

bool MobileDetectMotion() { return DataStore().DetectMotion(kClient); }

std::string MobileGetMapId(std::string_view request) {
    return DataStore().GetMapId(kClient, request);
}

bool MobileGetUseLE() {
    DataStore();
    return true;
}

void MobileSetUseLE(bool /*use*/) { DataStore(); }

std::int64_t MobileGetSEQUENCE_ID() {
    DataStore();
    return SEQUENCE_ID.load();
}

void MobileSetSEQUENCE_ID(std::int64_t value) {
    DataStore();
    SEQUENCE_ID.store(value);
}

}  // namespace vesk::mobile
