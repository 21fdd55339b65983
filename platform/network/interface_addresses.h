// The OS list of network interface addresses (the host's, through getifaddrs, or a fixed list).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/result.h"

namespace vesk::platform {

enum class AddressFamily { IPv4, IPv6, Other };

// One entry of the list: an interface and one of its addresses. An interface appears once per
// address, in the order the OS lists them.
struct InterfaceAddress {
    std::string name;
    AddressFamily family = AddressFamily::Other;
    // The numeric text of an IPv4 or IPv6 address ("192.168.1.20", "fe80::1"); empty otherwise.
    std::string address;
};

class InterfaceAddressSource {
public:
    virtual ~InterfaceAddressSource() = default;
    // The list, or an error when the OS cannot give it.
    virtual Result<std::vector<InterfaceAddress>> interfaceAddresses() const = 0;
};

// The host's list, read with getifaddrs at each call.
std::shared_ptr<InterfaceAddressSource> systemInterfaceAddresses();

// A list fixed by its owner (tests, the simulator); `failure` makes every read fail with it.
class FixedInterfaceAddresses final : public InterfaceAddressSource {
public:
    explicit FixedInterfaceAddresses(std::vector<InterfaceAddress> entries)
        : entries_(std::move(entries)) {}
    static std::shared_ptr<FixedInterfaceAddresses> failing(std::string failure);

    Result<std::vector<InterfaceAddress>> interfaceAddresses() const override;

private:
    std::vector<InterfaceAddress> entries_;
    std::string failure_;
};

}  // namespace vesk::platform
