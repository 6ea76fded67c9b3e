#pragma once
// The fields of the dictionaries trackers and peers send, read as untrusted
// bytes: a missing key, another type or a wrong length reads as none. And
// the peers of a tracker's reply to a peers request, read apart from what
// the folder's discovery then does with them.

#include <cstddef>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "base/sockaddr.h"
#include "identity/peer_id.h"

namespace zuza {

class BencodedDict;
class BencodedList;

// A byte string's bytes; nullopt for a missing key or index or another type.
std::optional<std::string_view> BytesOf(const BencodedDict& dict, const char* key);
std::optional<std::string_view> BytesOf(const BencodedList& list, size_t index);
// A 20-byte id under the key; nullopt when missing or of another length.
std::optional<PeerID> IdOf(const BencodedDict& dict, const char* key);
// An address in compact form (SockAddr::SetCompact); nullopt for anything else.
std::optional<SockAddr> CompactAddress(std::optional<std::string_view> bytes);

// One peer of a tracker reply.
struct TrackerReplyPeer {
  // Its place in the reply's list.
  size_t index = 0;
  PeerID id;
  // Every address the entry names: "utp_list" (also at "up", the UDP port,
  // for IPv4 ones), "tcp_list" at "lp", "la" and the bencoded list "la_list".
  std::set<SockAddr, SockAddrLess> addresses;
};

// The reply's "peers" in list order; an entry that is no dictionary or has
// no 20-byte "p" is left out. Nullopt when the reply holds no "peers" list.
std::optional<std::vector<TrackerReplyPeer>> ReadTrackerReplyPeers(const BencodedDict& reply);

}  // namespace zuza
