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

  const std::vector<ServerEntry>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  // Hashes and sorts the rebuilt entries.
  void Finalize();

  std::vector<ServerEntry> entries_;
};

}  // namespace zuza
