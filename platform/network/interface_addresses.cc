#include "platform/network/interface_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace vesk::platform {
namespace {

class SystemInterfaceAddresses final : public InterfaceAddressSource {
public:
    Result<std::vector<InterfaceAddress>> interfaceAddresses() const override {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0) {
            int code = errno;
            return makeError(std::string("getifaddrs: ") + std::strerror(code), code);
        }
        std::vector<InterfaceAddress> entries;
        for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            InterfaceAddress address;
            address.name = entry->ifa_name ? entry->ifa_name : "";
            const sockaddr* raw = entry->ifa_addr;
            char text[INET6_ADDRSTRLEN] = {};
            if (raw && raw->sa_family == AF_INET) {
                sockaddr_in v4;
                std::memcpy(&v4, raw, sizeof v4);
                if (inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text)) address.address = text;
                address.family = AddressFamily::IPv4;
            } else if (raw && raw->sa_family == AF_INET6) {
                sockaddr_in6 v6;
                std::memcpy(&v6, raw, sizeof v6);
                if (inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text)) address.address = text;
                address.family = AddressFamily::IPv6;
            }
            entries.push_back(std::move(address));
        }
        freeifaddrs(list);
        return entries;
    }
};

}  // namespace

std::shared_ptr<InterfaceAddressSource> systemInterfaceAddresses() {
    static const auto source = std::make_shared<SystemInterfaceAddresses>();
    return source;
}

std::shared_ptr<FixedInterfaceAddresses> FixedInterfaceAddresses::failing(std::string failure) {
    auto source = std::make_shared<FixedInterfaceAddresses>(std::vector<InterfaceAddress>{});
    source->failure_ = failure.empty() ? "no interface list" : std::move(failure);
    return source;
}

Result<std::vector<InterfaceAddress>> FixedInterfaceAddresses::interfaceAddresses() const {
    if (!failure_.empty()) return makeError(failure_);
    return entries_;
}

}  // namespace vesk::platform
