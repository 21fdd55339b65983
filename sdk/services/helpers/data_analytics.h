// VSKDataAnalytics: running totals of the bytes sent and received.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>

namespace vesk::services {

// Running totals of the bytes the SDK sends and receives. Each addition and reset is one atomic
// operation; totals wrap at 2^64 and are not persisted.
class VSKDataAnalytics {
public:
    // The process's instance, created once on first use.
    static VSKDataAnalytics& sharedInstance();

    VSKDataAnalytics() = default;
    VSKDataAnalytics(const VSKDataAnalytics&) = delete;
    VSKDataAnalytics& operator=(const VSKDataAnalytics&) = delete;

    void logTXSize(std::uint64_t bytes) { tx_.fetch_add(bytes, std::memory_order_relaxed); }
    void logRXSize(std::uint64_t bytes) { rx_.fetch_add(bytes, std::memory_order_relaxed); }
    // Adds the size of a dictionary (its compact JSON text) or of a text (its UTF-8 bytes);
    // anything else adds nothing.
    void logAnyTXSize(const nlohmann::json& object) { logTXSize(sizeOf(object)); }
    void logAnyRXSize(const nlohmann::json& object) { logRXSize(sizeOf(object)); }

    std::uint64_t getTXSize() const { return tx_.load(std::memory_order_relaxed); }
    std::uint64_t getRXSize() const { return rx_.load(std::memory_order_relaxed); }
    void resetTX() { tx_.store(0, std::memory_order_relaxed); }
    void resetRX() { rx_.store(0, std::memory_order_relaxed); }

    // The byte count logAny*Size adds for `object`.
    static std::uint64_t sizeOf(const nlohmann::json& object);

private:
    std::atomic<std::uint64_t> tx_{0};
    std::atomic<std::uint64_t> rx_{0};
};

}  // namespace vesk::services
