#pragma once
// WrappedUdpSocket: a UDP socket of the UDP socket manager. The network
// thread never watches it (no events, not in the socket table): the datagram
// engine's socket-read threads poll and read it, its send threads and the
// manager thread send through it. Sibling sockets may share its port
// (SO_REUSEPORT), and an IPv6 one prefers public source addresses.
//
// Ownership: shared pointers only (the manager's socket set and the event
// handler's records); neither the sweep nor the shutdown's release deletes
// one. Threads: bound and closed under the network lock; afterwards the
// descriptor is used concurrently by the threads above without a lock.

#include <memory>

#include "net/udp_socket.h"

namespace zuza {

class WrappedUdpSocket final : public UdpSocket {
 public:
  // reuse_port: share the port with sibling sockets.
  static std::shared_ptr<WrappedUdpSocket> Make(bool reuse_port);

  void OnEvent(uint32_t) override {}
  uint32_t GetEventMask() override { return 0; }
  // IPv6: prefer public source addresses (a failure is only logged). With
  // reuse_port, SO_REUSEPORT (a system without it is accepted). Then the
  // UDP options.
  bool SetOptions() override;
  using Socket::SetOptions;
  bool CanDelete() override { return false; }
  const char* GetClassName() const override { return "WrappedUdpSocket"; }

 private:
  explicit WrappedUdpSocket(bool reuse_port) : UdpSocket(Unlisted{}), reuse_port_(reuse_port) {}

  const bool reuse_port_;
};

}  // namespace zuza
