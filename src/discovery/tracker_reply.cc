#include "discovery/tracker_reply.h"

#include <cstdint>
#include <span>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/bencoding.h"

namespace zuza {

std::optional<std::string_view> BytesOf(const BencodedDict& dict, const char* key) {
  size_t length = 0;
  const char* bytes = dict.GetStringPtr(key, &length);
  if (!bytes) return std::nullopt;
  return std::string_view(bytes, length);
}
std::optional<std::string_view> BytesOf(const BencodedList& list, size_t index) {
  size_t length = 0;
  const char* bytes = list.GetStringPtr(index, &length);
  if (!bytes) return std::nullopt;
  return std::string_view(bytes, length);
}

std::optional<PeerID> IdOf(const BencodedDict& dict, const char* key) {
  size_t length = 0;
  const char* bytes = dict.GetStringPtr(key, &length);
  if (!bytes || length != PeerID::kSize) return std::nullopt;
  return PeerID::FromBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes), length));
}

std::optional<SockAddr> CompactAddress(std::optional<std::string_view> bytes) {
  if (!bytes) return std::nullopt;
  SockAddr address;
  if (!address.SetCompact(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size())) return std::nullopt;
  return address;
}

namespace {

// The addresses of one peer entry of a tracker reply.
std::set<SockAddr, SockAddrLess> TrackerAddresses(const BencodedDict& entry) {
  std::set<SockAddr, SockAddrLess> addresses;
  const int32_t tcp_port = entry.GetInt("lp", 0);
  const int32_t udp_port = entry.GetInt("up", 0);
  if (const BencodedList* utp = entry.GetListConst("utp_list")) {
    for (size_t i = 0; i < utp->Size(); ++i) {
      const std::optional<SockAddr> address = CompactAddress(BytesOf(*utp, i));
      if (!address) continue;
      addresses.insert(*address);
      if (udp_port > 0 && udp_port <= 0xFFFF && address->IsIPv4Form()) {
        SockAddr with_port = *address;
        with_port.port = static_cast<uint16_t>(udp_port);
        addresses.insert(with_port);
      }
    }
  }
  if (tcp_port > 0 && tcp_port <= 0xFFFF) {
    if (const BencodedList* tcp = entry.GetListConst("tcp_list")) {
      for (size_t i = 0; i < tcp->Size(); ++i) {
        std::optional<SockAddr> address = CompactAddress(BytesOf(*tcp, i));
        if (!address) continue;
        address->port = static_cast<uint16_t>(tcp_port);
        addresses.insert(*address);
      }
    }
  }
  if (const std::optional<SockAddr> local = CompactAddress(BytesOf(entry, "la"))) {
    addresses.insert(*local);
  }
  if (const std::optional<std::string_view> list_bytes = BytesOf(entry, "la_list"); list_bytes && !list_bytes->empty()) {
    BencEntity parsed;
    if (ParseBencodedWhole(reinterpret_cast<const uint8_t*>(list_bytes->data()), list_bytes->size(), &parsed)) {
      if (const BencodedList* list = parsed.AsList()) {
        for (size_t i = 0; i < list->Size(); ++i) {
          const std::optional<SockAddr> address = CompactAddress(BytesOf(*list, i));
          if (address) addresses.insert(*address);
        }
      }
    }
  }
  return addresses;
}

}  // namespace

std::optional<std::vector<TrackerReplyPeer>> ReadTrackerReplyPeers(const BencodedDict& reply) {
  const BencodedList* list = reply.GetListConst("peers");
  if (!list) return std::nullopt;
  std::vector<TrackerReplyPeer> peers;
  for (size_t i = 0; i < list->Size(); ++i) {
    const BencodedDict* entry = list->GetDictConst(i);
    if (!entry) continue;
    const std::optional<PeerID> id = IdOf(*entry, "p");
    if (!id) continue;
    peers.push_back({i, *id, TrackerAddresses(*entry)});
  }
  return peers;
}

}  // namespace zuza
