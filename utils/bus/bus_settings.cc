#include "utils/bus/bus_settings.h"

namespace vesk::utils::bus {

std::string BusSettings::minVersionText() const {
    return std::to_string(MinVersion[0]) + "." + std::to_string(MinVersion[1]) + "." +
           std::to_string(MinVersion[2]) + "." + std::to_string(MinVersion[3]);
}

}  // namespace vesk::utils::bus
