/*
 * Looks up service payloads in an advertisement record and renders the record as one line of text,
 * printing service identifiers as hex.
 */
#include "platform/bluetooth/advertisement.h"

#include <algorithm>

#include "platform/text/hex.h"

namespace vesk::platform::bluetooth {
namespace {

std::string serviceText(std::uint16_t service) {
    std::string text;
    // Width 4 in upper case, so 0xFEAA gives FEAA and 0x180F gives 180F.
    appendHex(text, service, 4, HexCase::Upper);
    return text;
}

}  // namespace

const Bytes* AdvertisementData::payloadFor(std::uint16_t service) const {
    for (const ServiceData& entry : serviceData) {
        // When a service appears twice, the first entry in packet order wins.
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
        // A size above 1 means something follows the opening brace, so a record with only a name
        // gives {name = EST} and an empty record gives {}.
        if (text.size() > 1) text += "; ";
    };
    // Parts always appear in this order: name, manufacturer, each service payload, then the
    // service list.
    if (localName) {
        separate();
        text += "name = " + *localName;
    }
    if (manufacturerData) {
        separate();
        text += "manufacturer = " + bytesDescription(*manufacturerData);
    }
    for (const ServiceData& entry : serviceData) {
        separate();
        text += "service " + serviceText(entry.service) + " = " + bytesDescription(entry.payload);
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
