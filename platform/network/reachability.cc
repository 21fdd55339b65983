/*
 * Holds the process-wide reachability factory and implements InterfaceReachability, which judges
 * reachability from the host's interface list. The factory is a function-local static guarded by
 * its own mutex, and an empty one falls back to the host-probing factory. InterfaceReachability
 * reads getifaddrs on each status read; its notifier polls the same read on a runtime repeating
 * timer and reports only changes from the last value it saw.
 */
#include "platform/network/reachability.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <mutex>

#include "platform/network/probe_host_reachability.h"

namespace vesk::platform {

namespace {

std::mutex& factoryMutex() {
    static std::mutex mutex;
    return mutex;
}

ReachabilityFactory& installedFactory() {
    static ReachabilityFactory factory;
    return factory;
}

}  // namespace

// Returns a copy made under the lock, so a later setReachabilityFactory does not affect factories
// already handed out; one never set, or set to an empty function, gives the default.
ReachabilityFactory reachabilityFactory() {
    std::lock_guard lock(factoryMutex());
    if (installedFactory()) return installedFactory();
    return hostProbingReachabilityFactory();
}

void setReachabilityFactory(ReachabilityFactory factory) {
    std::lock_guard lock(factoryMutex());
    installedFactory() = std::move(factory);
}

// ---- InterfaceReachability ----

struct InterfaceReachability::Notifier {
    QueuePtr queue;
    std::function<void()> onChange;
    TimerPtr timer;
    NetworkStatus last = NetworkStatus::NotReachable;
};

std::shared_ptr<InterfaceReachability> InterfaceReachability::create(Runtime& runtime,
                                                                     double pollInterval) {
    return std::shared_ptr<InterfaceReachability>(new InterfaceReachability(runtime, pollInterval));
}

InterfaceReachability::InterfaceReachability(Runtime& runtime, double pollInterval)
    : runtime_(runtime), pollInterval_(pollInterval) {}

InterfaceReachability::~InterfaceReachability() { stopNotifier(); }

NetworkStatus InterfaceReachability::readInterfaces() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return NetworkStatus::NotReachable;
    NetworkStatus status = NetworkStatus::NotReachable;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr) continue;
        const int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        const unsigned flags = entry->ifa_flags;
        if ((flags & IFF_UP) == 0 || (flags & IFF_RUNNING) == 0 || (flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        status = NetworkStatus::ReachableViaWiFi;
        break;
    }
    // The loop only breaks, so the list is freed on both the found and the not-found path.
    freeifaddrs(list);
    return status;
}

NetworkStatus InterfaceReachability::currentReachabilityStatus() const { return readInterfaces(); }

bool InterfaceReachability::startNotifier(QueuePtr queue, std::function<void()> onChange) {
    std::lock_guard lock(mutex_);
    if (notifier_ || !queue) return false;
    auto notifier = std::make_shared<Notifier>();
    notifier->queue = queue;
    notifier->onChange = std::move(onChange);
    // The status at start is stored as `last`, so the first tick reports only a change since
    // startNotifier.
    notifier->last = readInterfaces();
    std::weak_ptr<Notifier> weak = notifier;
    notifier->timer =
        runtime_.makeRepeatingTimer(queue, pollInterval_, pollInterval_ / 2, false, [weak] {
            // The timer holds the notifier weakly: once stopNotifier or destruction drops
            // notifier_, a tick already queued finds it expired and returns.
            auto n = weak.lock();
            if (!n) return;
            const NetworkStatus now = readInterfaces();
            if (now == n->last) return;
            n->last = now;
            if (n->onChange) n->onChange();
        });
    notifier_ = std::move(notifier);
    return true;
}

void InterfaceReachability::stopNotifier() {
    std::shared_ptr<Notifier> notifier;
    {
        std::lock_guard lock(mutex_);
        // The notifier is moved out under the lock and its timer cancelled after the lock is
        // released; a second call finds notifier_ empty and does nothing.
        notifier = std::move(notifier_);
    }
    if (notifier && notifier->timer) notifier->timer->cancel();
}

}  // namespace vesk::platform
