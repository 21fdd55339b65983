/*
 * Turns a request's beacon list into a position. beamsOfRequest averages each beam's numeric RSSI
 * samples. Locator::locate matches beams to the site file's devices, converts each device's
 * strongest RSSI into a distance and a 1/d² weight, picks the heaviest map, and takes a weighted
 * centroid of at most kMaxBeacons devices on it. A Locator holds a reference to the site file,
 * which must outlive it, and copies each transmitter's power at 1 m once at construction.
 */
#include "tools/terminator/cloud/locator.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace vesk::terminator {

namespace {

// Accepts an integer, a float with no fraction below 1e9 in magnitude (7.0 gives 7, 7.5 nothing),
// or decimal text filling the whole string with an optional leading minus ("12" gives 12; "12a", "
// 12" and "+12" give nothing).
std::optional<int> integerOf(const nlohmann::json& value) {
    if (value.is_number_integer()) return value.get<int>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 1e9) return static_cast<int>(d);
        return std::nullopt;
    }
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    int result = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return result;
}

}  // namespace

std::vector<HeardBeam> beamsOfRequest(const nlohmann::json& request) {
    std::vector<HeardBeam> beams;
    const auto list = request.find("Beacon");
    if (list == request.end() || !list->is_array()) return beams;
    for (const auto& record : *list) {
        if (!record.is_object()) continue;
        const auto uuid = record.find("UUID");
        const auto major = record.find("Major");
        const auto minor = record.find("Minor");
        const auto rssis = record.find("RSSIs");
        if (uuid == record.end() || !uuid->is_string() || major == record.end() ||
            minor == record.end() || rssis == record.end() || !rssis->is_array()) {
            continue;
        }
        const auto majorValue = integerOf(*major);
        const auto minorValue = integerOf(*minor);
        if (!majorValue || !minorValue) continue;
        HeardBeam beam;
        beam.uuid = uuid->get<std::string>();
        // Lower-cased so that two records differing only in letter case give the same UUID.
        for (char& c : beam.uuid)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        beam.major = *majorValue;
        beam.minor = *minorValue;
        double sum = 0.0;
        for (const auto& rssi : *rssis) {
            if (!rssi.is_number()) continue;
            const double value = rssi.get<double>();
            if (!std::isfinite(value)) continue;
            sum += value;
            ++beam.samples;
        }
        // A beam whose RSSIs are all non-numeric or non-finite is dropped, so the mean never
        // divides by zero.
        if (beam.samples == 0) continue;
        beam.meanRssi = sum / beam.samples;
        beams.push_back(std::move(beam));
    }
    return beams;
}

Locator::Locator(const sim::SiteFile& site) : site_(site) {
    for (const auto& transmitter : site.transmitters()) {
        powerAt1m_[transmitter.peripheral.identifier] = transmitter.powerAt1m;
    }
}

std::optional<Estimate> Locator::locate(const std::vector<HeardBeam>& beams) const {
    struct Heard {
        const sim::PlacedDevice* device;
        double rssi;
        double powerAt1m;
        double weight;
    };
    // Strongest mean per device.
    std::map<std::string, Heard> byDevice;
    for (const auto& beam : beams) {
        const sim::PlacedDevice* device = site_.deviceFor(beam.uuid, beam.major, beam.minor);
        if (device == nullptr) continue;
        auto [it, inserted] = byDevice.try_emplace(device->id, Heard{device, beam.meanRssi, 0, 0});
        // try_emplace keeps the first beam of a device and later ones only raise its RSSI: beams
        // at -80 and -70 leave -70.
        if (!inserted) it->second.rssi = std::max(it->second.rssi, beam.meanRssi);
    }
    if (byDevice.empty()) return std::nullopt;

    std::map<std::string, std::vector<Heard>> byMap;
    std::map<std::string, double> mapWeight;
    for (auto& [id, heard] : byDevice) {
        const auto power = powerAt1m_.find(id);
        // A device without a transmitter entry takes its configured power less 59 dB as its power
        // at 1 m.
        heard.powerAt1m = power != powerAt1m_.end() ? power->second : heard.device->power - 59.0;
        // Inverts the log-distance model: power -59 and RSSI -81 give 10^(22/22) = 10 m and weight
        // 0.01. The 0.1 m floor caps any weight at 100.
        const double distance = std::max(
            std::pow(10.0, (heard.powerAt1m - heard.rssi) / (10.0 * kPathLossExponent)), 0.1);
        heard.weight = 1.0 / (distance * distance);
        // A power so far out of range that it gives no weight (or none that is a number) says
        // nothing of the place.
        if (!std::isfinite(heard.weight) || heard.weight <= 0.0) continue;
        byMap[heard.device->mapId].push_back(heard);
        mapWeight[heard.device->mapId] += heard.weight;
    }
    if (mapWeight.empty()) return std::nullopt;
    // On equal totals max_element keeps the first, so the map id that sorts lowest in the std::map
    // wins.
    const auto chosen =
        std::max_element(mapWeight.begin(), mapWeight.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    auto used = byMap[chosen->first];
    // Heaviest first; ties go by device id, so the same beams always select the same devices.
    std::sort(used.begin(), used.end(), [](const Heard& a, const Heard& b) {
        return a.weight != b.weight ? a.weight > b.weight : a.device->id < b.device->id;
    });
    if (used.size() > kMaxBeacons) used.resize(kMaxBeacons);

    Estimate estimate;
    estimate.mapId = chosen->first;
    double total = 0.0;
    double intercept = 0.0;
    for (const auto& heard : used) {
        estimate.x += heard.weight * heard.device->position.x;
        estimate.y += heard.weight * heard.device->position.y;
        total += heard.weight;
        intercept += heard.powerAt1m - heard.device->power;
        estimate.devices.push_back(heard.device->id);
    }
    // total is positive because the chosen map holds at least one device whose weight passed the
    // finite and positive check.
    estimate.x /= total;
    estimate.y /= total;
    double spread = 0.0;
    for (const auto& heard : used) {
        const double dx = heard.device->position.x - estimate.x;
        const double dy = heard.device->position.y - estimate.y;
        spread += heard.weight * (dx * dx + dy * dy);
    }
    // A single device gives spread 0 and so the 1 m floor.
    estimate.radius = std::max(1.0, std::sqrt(spread / total));
    // One device gives 50, two 65, three 80, four 95; kMaxBeacons = 4 already reaches the cap of
    // 95.
    estimate.probability = std::min(95, 35 + 15 * static_cast<int>(used.size()));
    estimate.ple = -10.0 * kPathLossExponent;
    estimate.intercept = intercept / static_cast<double>(used.size());
    return estimate;
}

}  // namespace vesk::terminator
