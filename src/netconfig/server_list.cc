#include "netconfig/server_list.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "codec/vavo_serializer.h"
#include "crypto/hash.h"

namespace zuza {

namespace {

// An unparsable text still gives an entry: the unspecified address of the
// half's own family, so an IPv6 half never turns into 0.0.0.0.
SockAddr ParseHalf(const std::string& text, bool ipv6, uint16_t default_port) {
  bool ok = false;
  SockAddr address = SockAddr::Parse(text.c_str(), &ok);
  if (!ok) address.InitAny(ipv6);
  if (address.port == 0) address.port = default_port;
  return address;
}

uint32_t ReadBigEndian32(std::span<const uint8_t> bytes) {
  if (bytes.size() < 4) return 0;
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

AddressPair PairOf(const ServerEntry& entry) {
  AddressPair pair;
  pair.ipv4 = entry.ipv4;
  pair.ipv6 = entry.ipv6;
  return pair;
}

bool ContainsHalf(const std::vector<ServerEntry>& entries, const SockAddr& address, bool ipv6) {
  return std::any_of(entries.begin(), entries.end(), [&](const ServerEntry& entry) {
    return (ipv6 ? entry.ipv6 : entry.ipv4).Equals(address);
  });
}

}  // namespace

AddressPair::AddressPair() {
  ipv4.InitAny(false);
  ipv6.InitAny(true);
}

void ServerList::SetFromTexts(std::span<const std::pair<std::string, std::string>> texts,
                              uint16_t default_port) {
  entries_.clear();
  entries_.reserve(texts.size());
  for (const auto& [addr, addr6] : texts)
    entries_.push_back({ParseHalf(addr, false, default_port), ParseHalf(addr6, true, default_port), {}});
  Finalize();
}

void ServerList::SetFromPairs(std::span<const AddressPair> pairs) {
  entries_.clear();
  entries_.reserve(pairs.size());
  for (const AddressPair& pair : pairs) entries_.push_back({pair.ipv4, pair.ipv6, {}});
  Finalize();
}

void ServerList::Finalize() {
  for (ServerEntry& entry : entries_) {
    const uint32_t ip = entry.ipv4.GetIPv4();
    const uint8_t bytes[4] = {uint8_t(ip >> 24), uint8_t(ip >> 16), uint8_t(ip >> 8), uint8_t(ip)};
    std::unique_ptr<BaseHash> sha1 = CreateSha1Hash();
    entry.hash = sha1->Update(bytes, sizeof bytes).Final();
  }
  std::stable_sort(entries_.begin(), entries_.end(), [](const ServerEntry& a, const ServerEntry& b) {
    return a.ipv4.GetIPv4() < b.ipv4.GetIPv4();
  });
}

bool ServerList::Contains(const SockAddr& address) const {
  if (address.family == SockAddr::kFamilyIPv4) return ContainsHalf(entries_, address, false);
  if (address.family == SockAddr::kFamilyIPv6) return ContainsHalf(entries_, address, true);
  return false;
}

bool ServerList::Differs(const ServerList& other) const {
  if (entries_.size() != other.entries_.size()) return true;
  for (const ServerEntry& entry : entries_) {
    for (const SockAddr* address : {&entry.ipv4, &entry.ipv6}) {
      if (!other.Contains(*address)) return true;
    }
  }
  return false;
}

uint32_t ServerList::HashDistance(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const uint32_t x = ReadBigEndian32(a);
  const uint32_t y = ReadBigEndian32(b);
  return x > y ? x - y : y - x;
}

AddressPair ServerList::Select(std::span<const uint8_t> key, bool closest_hash) const {
  if (entries_.empty() || key.empty()) return AddressPair();
  if (entries_.size() == 1) return PairOf(entries_.front());
  if (closest_hash) return PairOf(SelectClosestHash(key));
  const ServerEntry* chosen = SelectRendezvous(key);
  return chosen ? PairOf(*chosen) : AddressPair();
}

AddressPair ServerList::SelectWithXorKey(std::span<const uint8_t> a, std::span<const uint8_t> b,
                                         bool closest_hash) const {
  if (entries_.empty() || a.empty() || a.size() != b.size()) return AddressPair();
  std::vector<uint8_t> key(a.size());
  for (size_t i = 0; i < key.size(); ++i) key[i] = a[i] ^ b[i];
  return Select(key, closest_hash);
}

const ServerEntry& ServerList::SelectClosestHash(std::span<const uint8_t> key) const {
  const ByteVector target = CreateSha1Hash()->Update(key.data(), key.size()).Final();
  const ServerEntry* best = &entries_.front();
  uint32_t best_distance = HashDistance(target, best->hash);
  for (const ServerEntry& entry : entries_) {
    const uint32_t distance = HashDistance(target, entry.hash);
    if (distance < best_distance) {
      best = &entry;
      best_distance = distance;
    }
  }
  return *best;
}

const ServerEntry* ServerList::SelectRendezvous(std::span<const uint8_t> key) const {
  uint32_t best = std::numeric_limits<uint32_t>::max();
  const ServerEntry* chosen = nullptr;
  for (const ServerEntry& entry : entries_) {
    const uint32_t ip = entry.ipv4.GetIPv4();
    const uint16_t port = entry.ipv4.port;
    const uint8_t address[6] = {uint8_t(ip >> 24), uint8_t(ip >> 16),  uint8_t(ip >> 8),
                                uint8_t(ip),       uint8_t(port >> 8), uint8_t(port)};
    std::unique_ptr<BaseHash> sha1 = CreateSha1Hash();
    sha1->Update(key.data(), key.size()).Update(address, sizeof address);
    const uint32_t score = ReadBigEndian32(sha1->Final());
    if (score < best) {
      best = score;
      chosen = &entry;
    }
  }
  return chosen;
}

void ServerList::Write(VavoSerializer* out) const {
  out->AppendRaw("l");
  for (const ServerEntry& entry : entries_) {
    out->AppendRaw("d");
    out->AppendString("addr").AppendAddress(entry.ipv4);
    out->AppendString("addr6").AppendAddress(entry.ipv6);
    out->AppendRaw("e");
  }
  out->AppendRaw("e");
}

}  // namespace zuza
