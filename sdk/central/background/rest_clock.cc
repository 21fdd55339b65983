#include "sdk/central/background/rest_clock.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/storage/key_value_store.h"

namespace vesk::central {

double RestClock::store(double since2001) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", since2001);
    const auto defaults = platform::KeyValueStore::standard();
    if (!defaults) return since2001;
    defaults->set(kKey, text);
    (void)defaults->synchronize();
    return load();
}

double RestClock::load() {
    const auto defaults = platform::KeyValueStore::standard();
    if (!defaults) return 0.0;
    const auto value = defaults->value(kKey);
    if (!value) return 0.0;
    if (value->is_number()) {
        const double number = value->get<double>();
        return std::isfinite(number) ? number : 0.0;
    }
    if (!value->is_string()) return 0.0;
    const std::string text = value->get<std::string>();
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(number)) return 0.0;
    return number;
}

}  // namespace vesk::central
