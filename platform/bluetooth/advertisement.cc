#include "platform/bluetooth/advertisement.h"

#include <algorithm>
#include <cstdio>

namespace vesk::platform::bluetooth {
namespace {

void appendBytes(std::string& out, const Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += '<';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && i % 4 == 0) out += ' ';
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0f];
    }
    out += '>';
}

std::string serviceText(std::uint16_t service) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(service));
    return text;
}

}  // namespace

const Bytes* AdvertisementData::payloadFor(std::uint16_t service) const {
    for (const ServiceData& entry : serviceData) {
        if (entry.service == service) return &entry.payload;
    }
    return nullptr;
}

bool AdvertisementData::advertises(std::uint16_t service) const {
    return payloadFor(service) != nullptr ||
           std::find(serviceUuids.begin(), serviceUuids.end(), service) != serviceUuids.end();
}

std::string AdvertisementData::description() const {
    std::string text = "{";
    auto separate = [&text] {
        if (text.size() > 1) text += "; ";
    };
    if (localName) {
        separate();
        text += "name = " + *localName;
    }
    if (manufacturerData) {
        separate();
        text += "manufacturer = ";
        appendBytes(text, *manufacturerData);
    }
    for (const ServiceData& entry : serviceData) {
        separate();
        text += "service " + serviceText(entry.service) + " = ";
        appendBytes(text, entry.payload);
    }
    if (!serviceUuids.empty()) {
        separate();
        text += "services = (";
        for (std::size_t i = 0; i < serviceUuids.size(); ++i) {
            if (i > 0) text += ", ";
            text += serviceText(serviceUuids[i]);
        }
        text += ')';
    }
    text += '}';
    return text;
}

}  // namespace vesk::platform::bluetooth
