// CentralPlatform: the runtime, event bus and platform stand-ins that a central manager runs on.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/location/location_manager.h"
#include "platform/motion/motion_manager.h"
#include "platform/network/http_client.h"
#include "platform/network/reachability.h"
#include "platform/network/udp_socket.h"
#include "platform/runtime/runtime.h"
#include "sdk/cloud/session/cloud_transport.h"

namespace vesk::services {
class VeskCommonDelegateManager;
}
namespace vesk::sensing {
class VeskBeaconManager;
class VeskVirtualBeaconManager;
}  // namespace vesk::sensing

namespace vesk::central {

class CentralEngine;
class MicroLocationSeam;
class ProximitySeam;
class TransmitterSeam;

// What a central manager is built on. An app leaves every member empty and gets the SDK's defaults;
// tests and the simulator put the manager on a VirtualRuntime with simulated stand-ins.
struct CentralPlatform {
    // Queues, timers and clock. Null: the process runtime.
    platform::Runtime* runtime = nullptr;
    // The event bus. Null: the process's shared bus.
    std::shared_ptr<services::VeskCommonDelegateManager> bus;
    // Makes the transport of each WebSocket connection. Empty: the TLS WebSocket on `runtime`.
    cloud::VeskCloudTransportFactory cloudTransport;
    // The Bluetooth scanner. Empty: the process's shared scanner on the process runtime, or a
    // scanner of the manager's own on the platform's Bluetooth when `runtime` is another runtime.
    std::function<std::shared_ptr<sensing::VeskBeaconManager>()> beaconManager;
    // The virtual-beacon manager. Empty: the process's shared one on the process runtime and the
    // shared bus, or one of the manager's own on `runtime` and `bus` when either is another.
    std::function<std::shared_ptr<sensing::VeskVirtualBeaconManager>()> virtualBeaconManager;
    // The OS location service and the motion sensors. Empty: the platform's.
    platform::location::LocationManagerFactory locationManager;
    platform::motion::MotionFactory motion;
    // Network reachability monitors. Empty: the platform's.
    platform::ReachabilityFactory reachability;
    // The UDP channel's sockets. Empty: the Asio socket.
    platform::UdpSocketFactory udpSocket;
    // The on-device location engine. Null: the engine library's exported interface.
    std::shared_ptr<CentralEngine> engine;
    // GETs the access point's device-information page from `host`. Empty: the cloud link's
    // plain HTTP GET.
    std::function<void(const std::string& host, platform::HttpClient::Completion)> accessPointPage;
    // Micro-location and the iBeacon transmitter. Empty: the sensing subsystem's managers
    // (micro-location on `bus`, the transmitter on the platform's peripheral manager).
    std::function<std::shared_ptr<MicroLocationSeam>()> microLocation;
    std::function<std::shared_ptr<TransmitterSeam>()> transmitter;
    // The proximity calculator of the virtual beacons. Empty: the sensing subsystem's calculator,
    // reporting to the app's proximity delegate.
    std::function<std::shared_ptr<ProximitySeam>()> proximity;
    // HTTPS requests of the manager (floor-plan images). Null: the process's shared client.
    std::shared_ptr<platform::HttpClient> httpClient;
};

}  // namespace vesk::central
