// The OS list of network interface addresses (the host's, through getifaddrs, or a fixed list).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
    // The interface of the default route, where the platform can tell; nothing otherwise.
    virtual std::optional<std::string> defaultRouteInterface() const { return std::nullopt; }
};

// The interface of the default route in a Linux routing table (the text of /proc/net/route): the
// usable (up) route to 0.0.0.0/0 with the lowest metric, the first of equals. Nothing when the
// table has none or cannot be read.
std::optional<std::string> defaultRouteInterfaceOf(std::string_view routeTable);

// The host's list, read with getifaddrs at each call; its default route from /proc/net/route.
std::shared_ptr<InterfaceAddressSource> systemInterfaceAddresses();

// A list fixed by its owner (tests, the simulator); `failure` makes every read fail with it.
class FixedInterfaceAddresses final : public InterfaceAddressSource {
public:
    explicit FixedInterfaceAddresses(std::vector<InterfaceAddress> entries,
                                     std::optional<std::string> defaultRoute = std::nullopt)
        : entries_(std::move(entries)), defaultRoute_(std::move(defaultRoute)) {}
    static std::shared_ptr<FixedInterfaceAddresses> failing(std::string failure);

    Result<std::vector<InterfaceAddress>> interfaceAddresses() const override;
    std::optional<std::string> defaultRouteInterface() const override { return defaultRoute_; }

private:
    std::vector<InterfaceAddress> entries_;
    std::optional<std::string> defaultRoute_;
    std::string failure_;
};

}  // namespace vesk::platform
