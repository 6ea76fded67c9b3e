#pragma once
// LANDiscovery: the process's LAN discovery sockets. Devices on one local
// network find each other by datagrams to the discovery port, sent to an IPv4
// and an IPv6 multicast group (flag bit 0) and to the IPv4 broadcast address
// (flag bit 1). Per family there is one listener bound to the any address on
// the discovery port, which joins the groups on every interface, and per
// interface one sender bound to the interface's first private address.
// Sockets are built only for flags that were asked for: a send asks for its
// bit, and any change of the flags on a built object rebuilds everything on
// the interfaces of that moment.
//
// Every datagram the sockets read goes, on the network thread, to the
// datagram listener that the layer above sets (the core manager posts it to
// the core message thread).
//
// Threads: everything that builds, closes, changes the flags or sends holds
// the (recursive) network lock for its whole run; the sockets are read by
// the network thread under the same lock. Senders come from the core message
// thread, which takes the core lock before the network lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/no_destructor.h"
#include "base/sockaddr.h"
#include "settings/settings_view_slot.h"

namespace zuza {

class DatagramSocket;
class DatagramSocketV4;
class DatagramSocketV6;
class TransferSettings;
struct NetworkInterface;

// Bits of the LAN flags and of a folder's folder_defaults.lan_discovery_mode.
inline constexpr int kLanMulticast = 1;
inline constexpr int kLanBroadcast = 2;

// Receives every non-empty datagram a LAN socket reads, on the network thread
// under the network lock: its bytes (valid for the call only), its source and
// the local address it was sent to (a group, the broadcast address or a
// unicast address of this host).
using LanDatagramListener = void (*)(std::span<const uint8_t> bytes, const SockAddr& source,
                                     const SockAddr& destination);

class LANDiscovery {
 public:
  // Made on first use, never destroyed.
  static LANDiscovery& Instance();

  // The settings a build reads (net_disable_ipv4, net_disable_ipv6,
  // bind_interface), handed in by the manager at its start; nullopt (a test
  // done with its own record) hands them back. Until then a build uses both
  // families on every interface, as the settings' defaults do. Any thread.
  void SetSettings(std::optional<SettingsView> settings);

  // Builds the sockets for the flags in force; nothing when built already or
  // when no flag is set.
  void Init();
  // Closes every socket (the network thread deletes them) and forgets them;
  // the flags stay.
  void CloseAll();
  // No flags, no sockets: the next send builds again.
  void Stop();
  void Restart();
  // Widen or narrow the flags; a change rebuilds the sockets when they are
  // built or when force is set.
  void AddFlags(int bits, bool force);
  void RemoveFlags(int bits, bool force);

  // One datagram from every sender: to the groups (multicast) or to the
  // broadcast address (IPv4 senders not bound to loopback). Asks for the
  // bit first, and builds the sockets when they are not built.
  void SendMulticast(std::span<const uint8_t> data);
  void SendBroadcast(std::span<const uint8_t> data);

  bool IsMulticastEnabled() const { return (flags_.load(std::memory_order_relaxed) & kLanMulticast) != 0; }
  bool IsBroadcastEnabled() const { return (flags_.load(std::memory_order_relaxed) & kLanBroadcast) != 0; }
  bool IsEnabled() const;
  int flags() const { return flags_.load(std::memory_order_relaxed); }
  // Under the network lock.
  bool IsInitialised() const;

  // What the sockets are, for the network layer's own checks: the local
  // addresses of the senders in order, and whether each listener exists.
  std::vector<SockAddr> GetSenderAddresses() const;
  bool HasIPv4Listener() const;
  bool HasIPv6Listener() const;

  // Whether a folder may use a datagram that was sent to destination: a
  // group address only with the folder's multicast bit, the broadcast
  // address only with its broadcast bit, any other address always. Reads
  // only the folder's mode (along its settings chain) and constants.
  static bool IsPacketAllowed(const TransferSettings& folder_settings, const SockAddr& destination);
  static bool IsPacketAllowedForMode(int mode, const SockAddr& destination);
  static bool IsMulticastMode(int mode) { return (mode & kLanMulticast) != 0; }
  static bool IsBroadcastMode(int mode) { return (mode & kLanBroadcast) != 0; }
  // The 16 address bytes compared; ports are not.
  static bool IsGroupAddress(const SockAddr& address);
  static bool IsBroadcastAddress(const SockAddr& address);

  // The listener of every datagram read; null drops them. Set before the
  // network thread starts and cleared after it stops.
  static void SetDatagramListener(LanDatagramListener listener);
  // The sockets' hand-over to the listener.
  static void DeliverDatagram(std::span<const uint8_t> bytes, const SockAddr& source, const SockAddr& destination);

  LANDiscovery(const LANDiscovery&) = delete;
  LANDiscovery& operator=(const LANDiscovery&) = delete;

 private:
  friend class NoDestructor<LANDiscovery>;
  LANDiscovery();
  ~LANDiscovery();

  void Rebuild();
  void SetupInterface(const NetworkInterface& interface);
  void AddSocket(std::unique_ptr<DatagramSocket> socket);

  SettingsViewSlot settings_;
  bool initialised_ = false;
  std::atomic<int> flags_{0};
  std::vector<std::unique_ptr<DatagramSocket>> senders_;
  std::unique_ptr<DatagramSocketV4> ipv4_listener_;
  std::unique_ptr<DatagramSocketV6> ipv6_listener_;
  SockAddr ipv4_group_;
  SockAddr ipv6_group_;
  SockAddr broadcast_;
};

}  // namespace zuza
