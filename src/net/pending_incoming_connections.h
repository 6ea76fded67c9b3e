#pragma once
// PendingIncomingConnections: the TCP connections the peer listeners
// accepted whose peer has not proved a folder key yet (no tunnel stands on
// them). Such a connection costs its peer one TCP handshake, yet holds one
// of this process's descriptors, a connection stack and an encryption
// handshake until its first-message timeout; without a cap, anyone who can
// reach the port takes every descriptor the process may open, and with them
// the files, databases and peers of every folder.
//
// So they are capped, per remote address and in total, well below the
// descriptor limit (PendingIncomingLimits). A newcomer is always taken:
// beyond its address's cap the oldest pending connection of the same
// address is closed, beyond the total cap the oldest one of the address that
// holds the most. Whoever holds many connections from one address thus only
// churns its own, and a peer from any other address still gets through;
// refusing newcomers instead would leave an address's slots (a NAT shared
// with good peers), or all of them, to whoever took them first and kept
// them until their timeout.
//
// An IPv6 peer counts by its /64 prefix: one host is given a whole /64 and
// may pick any address in it.
//
// Threads: the network thread, under the network lock, like the socket
// table (the listeners, the wrappers and the pipes that report a proved key
// all run there; a socket deleted after the thread stopped is deleted under
// the lock). The table never dereferences the connections it holds; the
// wrapper removes itself before it goes.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "base/sockaddr.h"

namespace zuza {

class TcpSocketWrapper;

struct PendingIncomingLimits {
  // At most this share (1/n) of the descriptors goes to connections nobody
  // has vouched for; the rest stays for folders' files and databases,
  // authenticated peers and outgoing connections.
  static constexpr uint64_t kDescriptorShare = 8;
  // And never more than this many, whatever the descriptor limit: each
  // holds a stack and a handshake in progress (some 150 KiB).
  static constexpr size_t kMaxTotal = 256;
  static constexpr size_t kMinTotal = 4;
  // One address takes at most this share (1/n) of the total, so that
  // several addresses must be used to reach it.
  static constexpr size_t kAddressShare = 8;
  static constexpr size_t kMinPerAddress = 2;

  // The limits for a process that may hold this many descriptors.
  static PendingIncomingLimits ForDescriptorLimit(uint64_t descriptors);

  size_t total = kMaxTotal;
  size_t per_address = kMaxTotal / kAddressShare;
};

class PendingIncomingConnections {
 public:
  explicit PendingIncomingConnections(PendingIncomingLimits limits);
  PendingIncomingConnections(const PendingIncomingConnections&) = delete;
  PendingIncomingConnections& operator=(const PendingIncomingConnections&) = delete;

  // The peer listeners' table; its limits come from the soft RLIMIT_NOFILE
  // of its first use (the daemon raises it before the network starts).
  // Never destroyed: wrappers may leave it during the process's exit.
  static PendingIncomingConnections& Instance();

  // Registers the newcomer from `remote` and answers the pending
  // connections to close to keep within the limits, oldest first; they are
  // no longer registered. Never the newcomer.
  std::vector<TcpSocketWrapper*> Admit(TcpSocketWrapper* connection, const SockAddr& remote);
  // The connection is pending no more (a proved key, or it went); false when
  // it was not registered.
  bool Remove(TcpSocketWrapper* connection);

  size_t size() const { return entries_.size(); }
  // Pending connections counted with `remote`'s address (its /64 for IPv6).
  size_t CountFrom(const SockAddr& remote) const;
  const PendingIncomingLimits& limits() const { return limits_; }

 private:
  // What connections of one peer share: the IPv4 address, or the IPv6 /64.
  struct AddressKey {
    uint8_t family = 0;
    uint8_t bytes[16] = {};
    bool operator==(const AddressKey& other) const;
    bool operator<(const AddressKey& other) const;
  };
  struct Entry {
    TcpSocketWrapper* connection;
    AddressKey address;
  };

  static AddressKey KeyOf(const SockAddr& remote);
  size_t CountOf(const AddressKey& address) const;
  // Takes the oldest entry of the address out; its connection.
  TcpSocketWrapper* TakeOldestOf(const AddressKey& address);
  void Erase(std::vector<Entry>::iterator it);

  const PendingIncomingLimits limits_;
  // Oldest first: admissions append, removals keep the order.
  std::vector<Entry> entries_;
  // The entries of each address; no address with none.
  std::map<AddressKey, size_t> counts_;
};

}  // namespace zuza
