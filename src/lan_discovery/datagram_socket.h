#pragma once
// The sockets of LAN discovery. A DatagramSocket is bound either to the any
// address on the discovery port (a listener: it joins the groups on every
// interface and reads whatever arrives for the port) or to one interface's
// address on a port the system picks (a sender: it sends the announcements
// out of that interface and, once it is made send-only, reads nothing).
// Every datagram a socket reads goes to LAN discovery's datagram listener
// with its source and the local address it was sent to.
//
// Made by the factories below and owned by LANDiscovery while open; once
// LANDiscovery closes one, the network thread's sweep deletes it.
// Threads: the network thread (reads) or a holder of the network lock.

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/sockaddr.h"
#include "net/udp_socket.h"

namespace zuza {

// The most one read takes of a datagram; the rest of a longer one is lost.
inline constexpr size_t kLanDatagramBufferSize = 1452;

class DatagramSocket : public UdpSocket {
 public:
  ~DatagramSocket() override;

  void OnEvent(uint32_t readiness) override;
  // Reads datagrams until none is left and hands each non-empty one to the
  // datagram listener; an error other than "no more" goes to set_error.
  virtual void OnReadable();
  uint32_t GetEventMask() override { return event_mask_; }
  // SO_REUSEADDR and SO_REUSEPORT (a system without the latter is
  // accepted), then the UDP options.
  bool SetOptions() override;
  using Socket::SetOptions;

  // One datagram to the group address; false (logged) unless all of it went.
  virtual bool Send(std::span<const uint8_t> data);
  // To the broadcast address where there is one; true and nothing sent
  // otherwise.
  virtual bool SendBroadcast(std::span<const uint8_t> data);
  // Joins the group on the interface that holds the address.
  virtual bool AddMulticastMembership(const SockAddr& interface_address, bool loop) = 0;
  // Makes the socket send-only and its group datagrams leave through the
  // interface that holds the address, with the LAN hop limits.
  virtual bool SetOutgoingMulticastInterface(const SockAddr& interface_address) = 0;
  virtual bool EnableBroadcast() { return true; }
  bool SetBroadcast(bool on);
  // No read interest and no receive buffer.
  void DisableReceive();

  const SockAddr& group() const { return group_; }
  const char* GetClassName() const override { return "DatagramSocket"; }

 protected:
  // One socket option of a multicast step, by the name its failure is
  // logged under.
  struct StepOption {
    int level;
    int option;
    const char* name;
    const void* value;
    socklen_t size;
  };

  explicit DatagramSocket(std::optional<SockAddr> group);
  bool SendToAddress(const SockAddr& destination, std::span<const uint8_t> data);
  // Sets the options in order and stops at the first the system refuses,
  // logged as "<class>::<step> failed to set <option>: <errno>", with the
  // group after the option where for_group.
  bool SetStepOptions(const char* step, std::span<const StepOption> options, bool for_group);
  // Bound to the address, or null (the socket discarded) when binding fails.
  template <typename Family>
  static std::unique_ptr<Family> BoundOrNull(std::unique_ptr<Family> socket, const SockAddr& bind_address) {
    if (socket->Bind(bind_address) == 0) return socket;
    socket->Close(false);
    return nullptr;
  }

 private:
  uint32_t event_mask_ = kWantRead;
  SockAddr group_;  // unspecified: built without a group
};

class DatagramSocketV4 final : public DatagramSocket {
 public:
  // Bound to the address; an absent group or broadcast address stays
  // unspecified. Null when binding fails (the socket is discarded).
  static std::unique_ptr<DatagramSocketV4> Create(const SockAddr& bind_address, std::optional<SockAddr> group,
                                                  std::optional<SockAddr> broadcast);

  // Skipped (true) on a socket bound to a loopback address.
  bool SendBroadcast(std::span<const uint8_t> data) override;
  bool AddMulticastMembership(const SockAddr& interface_address, bool loop) override;
  bool SetOutgoingMulticastInterface(const SockAddr& interface_address) override;
  bool EnableBroadcast() override { return SetBroadcast(true); }

  const SockAddr& broadcast() const { return broadcast_; }
  const char* GetClassName() const override { return "DatagramSocketV4"; }

 private:
  DatagramSocketV4(std::optional<SockAddr> group, std::optional<SockAddr> broadcast);

  SockAddr broadcast_;  // unspecified: built without one
};

class DatagramSocketV6 final : public DatagramSocket {
 public:
  static std::unique_ptr<DatagramSocketV6> Create(const SockAddr& bind_address, std::optional<SockAddr> group);

  bool AddMulticastMembership(const SockAddr& interface_address, bool loop) override;
  bool SetOutgoingMulticastInterface(const SockAddr& interface_address) override;
  const char* GetClassName() const override { return "DatagramSocketV6"; }

 private:
  explicit DatagramSocketV6(std::optional<SockAddr> group);
};

}  // namespace zuza
