#pragma once
// NetlinkSocket: the process's watcher of the host's IPv4 addresses. It
// reads the kernel's routing notifications of IPv4 address changes, keeps a
// snapshot of the interface list (loopback addresses left out) and, when a
// link or address notification leaves that list really different (an index
// alone does not count), posts a VavoNetworkChangeThreadMessage to the core
// message thread: WIRED_NETWORK when some interface still has an address,
// NO_NETWORK otherwise.
//
// Each notification datagram is parsed on its own: one cut short by the
// read (its rest is lost for good) runs the change check once and is
// dropped, and a message with an impossible length ends that datagram.
//
// One per process (Instance), made on first use and registered with the
// socket table; the table deletes it at Network_ReleaseSockets, after which
// Instance makes a new one (with a fresh snapshot).
// Threads: the network thread, or any thread holding the network lock.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "net/socket.h"
#include "netconfig/network_interfaces.h"

namespace zuza {

class NetlinkSocket : public Socket {
 public:
  // What a change check compares with the snapshot.
  using InterfaceLister = std::function<NetworkInterfaceList()>;

  // The process-wide watcher; takes the network lock.
  static NetlinkSocket& Instance();

  // Takes the first snapshot; opens no descriptor.
  explicit NetlinkSocket(InterfaceLister lister);
  ~NetlinkSocket() override;

  // Closes a descriptor held, then opens and binds a routing socket for the
  // IPv4 address notifications. A failure is logged and leaves the watcher
  // without notifications; nothing retries. Network lock held.
  void Open();

  // Reads every datagram waiting (to EAGAIN: the socket is edge-triggered).
  void OnEvent(uint32_t readiness) override;
  uint32_t GetEventMask() override { return kWantRead; }
  const char* GetClassName() const override { return "NetlinkSocket"; }

 private:
  void CheckForChange();

  InterfaceLister lister_;
  NetworkInterfaceList snapshot_;
};

// How many messages of one notification datagram announce a link or
// address change (new, deleted or listed link or address). Messages sit at
// 4-byte aligned offsets; a length of 15 or less, or one beyond the
// datagram's end, ends the walk.
size_t CountNetlinkChanges(std::span<const uint8_t> datagram);

}  // namespace zuza
