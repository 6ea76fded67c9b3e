#pragma once
// UdpSocket: a Socket for UDP datagrams. Bind opens the descriptor of the
// address's family with the per-family options (SetOptions, which kinds of
// UDP socket extend) and binds it; RecvFrom reports, besides the source, the
// local address a datagram was sent to (from the packet-information control
// data), so a host with several addresses, groups and the broadcast address
// can tell which of them a datagram reached.
//
// Threads: as for every Socket, the network thread or a holder of the
// network lock.

#include <sys/types.h>

#include <cerrno>

#include <cstdint>
#include <span>

#include "base/sockaddr.h"
#include "net/socket.h"

namespace zuza {

class UdpSocket : public Socket {
 public:
  UdpSocket();
  explicit UdpSocket(Unlisted unlisted);

  // Closes a descriptor held, creates an edge-triggered datagram socket of
  // the address's family, runs SetOptions and binds. 0, or -1 on failure
  // (logged; after a failed SetOptions the descriptor stays open). A port 0
  // is replaced by the one the system picked.
  int Bind(const SockAddr& address);
  // Packet information on (IPv4), IPv6-only and packet information on
  // (IPv6); false, logged, when an option cannot be set.
  virtual bool SetOptions();
  using Socket::SetOptions;

  // What Bind was given, with the port the system picked; unspecified until
  // then.
  const SockAddr& local_address() const { return local_address_; }

  // One sendto of the whole buffer; its result.
  ssize_t SendTo(const SockAddr& destination, std::span<const uint8_t> data, int flags);
  // One recvmsg into the buffer; its result (a longer datagram is cut to
  // the buffer). Above 0, source is the sender and local the address the
  // datagram was sent to, with this socket's port; a datagram without
  // packet information gives a cleared local address.
  ssize_t RecvFrom(SockAddr* source, SockAddr* local, std::span<uint8_t> buffer);
  // Reads every datagram waiting (the events are edge-triggered) into the
  // buffer and hands each to take(bytes, source). A datagram cut to the
  // buffer, a reset left by an earlier send and an interrupted read do not
  // end the loop; no datagram left, or another error, does.
  template <typename Take>
  void ReadEachDatagram(std::span<uint8_t> buffer, Take&& take) {
    for (;;) {
      SockAddr source;
      SockAddr local;
      const ssize_t received = RecvFrom(&source, &local, buffer);
      if (received < 0) {
        if (errno == EMSGSIZE || errno == ECONNRESET || errno == EINTR) continue;
        return;
      }
      take(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(received)), source);
    }
  }

  // A closed UDP socket holds nothing: the sweep reclaims it.
  bool CanDelete() override { return fd() < 0; }
  const char* GetClassName() const override { return "UdpSocket"; }

 protected:
  // setsockopt of an int option; false when it fails (errno set).
  static bool SetIntOption(int fd, int level, int name, int value);

 private:
  SockAddr local_address_;
};

}  // namespace zuza
