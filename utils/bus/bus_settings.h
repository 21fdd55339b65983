// Load-time settings of the message-bus client.
#pragma once

#include <array>
#include <string>

namespace vesk::utils::bus {

// Load-time settings of the message-bus client.
struct BusSettings {
    // Oldest broker protocol version the client speaks.
    std::array<int, 4> MinVersion{0, 0, 0, 0};
    // The client's own metrics record nothing.
    bool noOpMetrics = false;

    // The load's step: MinVersion 0.10.1.0.
    void setMinVersion() { MinVersion = {0, 10, 1, 0}; }
    // The producer's step: the client's metrics switched to their no-op mode.
    void useNoOpMetrics() { noOpMetrics = true; }
    std::string minVersionText() const;
};

}  // namespace vesk::utils::bus
