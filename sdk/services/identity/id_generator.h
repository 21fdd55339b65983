// VeskIDGenerator: the installation's device UUID.
#pragma once

#include <boost/uuid/uuid.hpp>
#include <string>

namespace vesk::services {

// The installation's device UUID: a random (version 4) UUID created once and kept in the user
// defaults under "vesk_uuid" as its canonical lower-case text, so every later launch reads the same
// value. Its lower-case text is the device id the SDK sends; the UUID itself is the proximity UUID
// the phone advertises as an iBeacon. Thread-safe.
class VeskIDGenerator {
public:
    static constexpr const char* kStoreKey = "vesk_uuid";

    VeskIDGenerator() = delete;

    // The device UUID, read from the store or created and stored on first use. A stored value that
    // is not a UUID is replaced by a new one.
    static boost::uuids::uuid getVeskUUID();
    // Forgets the device UUID, so the next getVeskUUID() creates a new one.
    static void clearVeskUUID();

    // The canonical text of a UUID in lower case (8-4-4-4-12 hexadecimal digits).
    static std::string lowercaseText(const boost::uuids::uuid& uuid);
};

}  // namespace vesk::services
