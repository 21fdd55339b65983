/*
 * Reports the machine's interface addresses and the interface of its default route. The system
 * source lists each getifaddrs entry, and it reads /proc/net/route and hands the text to
 * defaultRouteInterfaceOf, which works on any table text. FixedInterfaceAddresses returns a given
 * list or a given error, and systemInterfaceAddresses hands out one instance for the process.
 */
#include "platform/network/interface_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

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
        // Every entry yields one InterfaceAddress, including those of other families, such as
        // link-layer entries, which keep only their name. The memcpy copies into a properly typed
        // struct instead of casting the pointer. If inet_ntop fails, the address stays empty.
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

    std::optional<std::string> defaultRouteInterface() const override {
        std::ifstream file("/proc/net/route");
        if (!file) return std::nullopt;
        // The table is a few lines per interface; a larger file is not a routing table.
        std::string text(kMaxRouteTable, '\0');
        file.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(file.gcount()));
        return defaultRouteInterfaceOf(text);
    }

private:
    static constexpr std::size_t kMaxRouteTable = 1 << 20;
};

// The value of a field written in `base`, or nothing.
std::optional<unsigned long> numberField(std::string_view text, int base) {
    unsigned long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Rejects empty text, trailing characters and values that overflow. For example, "0003" in
    // base 16 gives 3, and "1x" gives nothing.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

}  // namespace

// The first line is always dropped as the header. Lines with fewer than eight fields or bad
// numbers are skipped. A default route needs destination 0, mask 0 and the up flag. The lowest
// metric wins, and ties keep the earlier line; for example, eth0 at metric 100 beats wlan0 at 600.
std::optional<std::string> defaultRouteInterfaceOf(std::string_view routeTable) {
    // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...; the first line names
    // them. Destination, flags and mask are hexadecimal, the metric decimal.
    constexpr unsigned long kRouteUp = 0x1;
    std::optional<std::string> best;
    unsigned long bestMetric = std::numeric_limits<unsigned long>::max();
    bool header = true;
    std::size_t start = 0;
    while (start < routeTable.size()) {
        std::size_t end = routeTable.find('\n', start);
        if (end == std::string_view::npos) end = routeTable.size();
        const std::string line(routeTable.substr(start, end - start));
        start = end + 1;
        if (header) {
            header = false;
            continue;
        }
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refCount, use, metric, mask;
        if (!(fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric >>
              mask)) {
            continue;
        }
        const auto dest = numberField(destination, 16), netmask = numberField(mask, 16);
        const auto flagBits = numberField(flags, 16), cost = numberField(metric, 10);
        if (!dest || !netmask || !flagBits || !cost || *dest != 0 || *netmask != 0) continue;
        if ((*flagBits & kRouteUp) == 0) continue;
        if (!best || *cost < bestMetric) {
            best = name;
            bestMetric = *cost;
        }
    }
    return best;
}

std::shared_ptr<InterfaceAddressSource> systemInterfaceAddresses() {
    static const auto source = std::make_shared<SystemInterfaceAddresses>();
    return source;
}

std::shared_ptr<FixedInterfaceAddresses> FixedInterfaceAddresses::failing(std::string failure) {
    auto source = std::make_shared<FixedInterfaceAddresses>(std::vector<InterfaceAddress>{});
    // failure_ being non-empty is what makes interfaceAddresses fail, so an empty message is
    // replaced.
    source->failure_ = failure.empty() ? "no interface list" : std::move(failure);
    return source;
}

Result<std::vector<InterfaceAddress>> FixedInterfaceAddresses::interfaceAddresses() const {
    if (!failure_.empty()) return makeError(failure_);
    return entries_;
}

}  // namespace vesk::platform
