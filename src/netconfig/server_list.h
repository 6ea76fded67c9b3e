#pragma once
// ServerList: the servers of one kind (trackers, relays, mobile push
// proxies) that a folder configuration names. Every server is an address
// pair, an IPv4 and an IPv6 address with port; a half that was not given is
// the unspecified address of its family with port 0. A list is rebuilt whole,
// never edited entry by entry; each rebuild hashes every entry's IPv4 address
// and sorts the entries by it, so every device that holds the same servers
// holds them in the same order.
//
// Threads: a list is a value; its owner decides who may touch it.
//
// Server choice: every device that holds the same list and the same key
// picks the same server. Hash proximity (closest_hash true) takes the entry
// whose hash is nearest to the key's SHA-1 by HashDistance, the earlier
// (lower IPv4) entry on a tie. Rendezvous (false) scores every entry by the
// first four bytes of SHA-1(key, IPv4 address, port) and takes the lowest.
//
// Bencoded form (Write): a list of {"addr": 6 bytes, "addr6": 18 bytes}, the
// compact forms with port; an address of the other family is written in
// that family's compact form.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "base/sockaddr.h"

namespace zuza {

class VavoSerializer;

// One server's two addresses.
struct AddressPair {
  // 0.0.0.0 port 0 and :: port 0.
  AddressPair();
  SockAddr ipv4;
  SockAddr ipv6;
};

struct ServerEntry {
  SockAddr ipv4;
  SockAddr ipv6;
  // SHA-1 of the IPv4 address's 4 bytes in network order (the port is not
  // hashed); what the server choice compares keys with.
  ByteVector hash;
};

class ServerList {
 public:
  // One entry per (addr text, addr6 text), in order. Each text is a numeric
  // address (SockAddr::Parse); one that does not parse, the empty text
  // included, is the unspecified address of its half's family. A port of 0
  // becomes default_port.
  void SetFromTexts(std::span<const std::pair<std::string, std::string>> texts, uint16_t default_port);
  // One entry per pair, in order.
  void SetFromPairs(std::span<const AddressPair> pairs);
  void Clear() { entries_.clear(); }

  // An IPv4 address is looked for among the entries' IPv4 halves, an IPv6
  // address among the IPv6 halves (address bytes and port); any other
  // family is never contained.
  bool Contains(const SockAddr& address) const;
  // Whether the lists name different servers: another number of entries,
  // or an address of this list that the other lacks. The order is ignored.
  bool Differs(const ServerList& other) const;

  void Write(VavoSerializer* out) const;

  // One server for the key: the unset pair for an empty list or key, the
  // only entry of a one-entry list, else the entry the mode picks.
  AddressPair Select(std::span<const uint8_t> key, bool closest_hash) const;
  // Select with the two keys combined byte by byte by XOR, so that both
  // ends of a pair, each passing its own id first, pick the same server.
  // The unset pair for an empty list, an empty key or keys of different
  // lengths.
  AddressPair SelectWithXorKey(std::span<const uint8_t> a, std::span<const uint8_t> b,
                               bool closest_hash) const;
  // |a - b| of the first four bytes of each as big-endian numbers; a hash
  // shorter than four bytes reads as 0.
  static uint32_t HashDistance(std::span<const uint8_t> a, std::span<const uint8_t> b);

  const std::vector<ServerEntry>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  // Hashes and sorts the rebuilt entries.
  void Finalize();
  const ServerEntry& SelectClosestHash(std::span<const uint8_t> key) const;
  // Null when no entry scores below the largest 32-bit value.
  const ServerEntry* SelectRendezvous(std::span<const uint8_t> key) const;

  std::vector<ServerEntry> entries_;
};

}  // namespace zuza
