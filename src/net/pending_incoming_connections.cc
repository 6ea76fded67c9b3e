#include "net/pending_incoming_connections.h"

#include <algorithm>
#include <cstring>

#include "base/no_destructor.h"
#include "platform/util_posix.h"

namespace zuza {

namespace {

// What a process is given when the limit cannot be read.
constexpr uint64_t kFallbackDescriptorLimit = 1024;
// The bytes of an IPv6 address that name its /64.
constexpr size_t kIPv6PrefixBytes = 8;

}  // namespace

PendingIncomingLimits PendingIncomingLimits::ForDescriptorLimit(uint64_t descriptors) {
  PendingIncomingLimits limits;
  limits.total = static_cast<size_t>(std::clamp<uint64_t>(descriptors / kDescriptorShare, kMinTotal, kMaxTotal));
  limits.per_address = std::max(limits.total / kAddressShare, kMinPerAddress);
  return limits;
}

PendingIncomingConnections::PendingIncomingConnections(PendingIncomingLimits limits) : limits_(limits) {}

PendingIncomingConnections& PendingIncomingConnections::Instance() {
  static NoDestructor<PendingIncomingConnections> table(
      PendingIncomingLimits::ForDescriptorLimit(GetOpenFileLimit().value_or(kFallbackDescriptorLimit)));
  return *table;
}

bool PendingIncomingConnections::AddressKey::operator==(const AddressKey& other) const {
  return family == other.family && std::memcmp(bytes, other.bytes, sizeof bytes) == 0;
}

bool PendingIncomingConnections::AddressKey::operator<(const AddressKey& other) const {
  if (family != other.family) return family < other.family;
  return std::memcmp(bytes, other.bytes, sizeof bytes) < 0;
}

PendingIncomingConnections::AddressKey PendingIncomingConnections::KeyOf(const SockAddr& remote) {
  AddressKey key;
  if (remote.IsIPv4Form()) {
    key.family = SockAddr::kFamilyIPv4;
    std::memcpy(key.bytes + 12, remote.address + 12, 4);
  } else {
    key.family = remote.family;
    std::memcpy(key.bytes, remote.address, kIPv6PrefixBytes);
  }
  return key;
}

size_t PendingIncomingConnections::CountOf(const AddressKey& address) const {
  const auto it = counts_.find(address);
  return it == counts_.end() ? 0 : it->second;
}

void PendingIncomingConnections::Erase(std::vector<Entry>::iterator it) {
  const auto count = counts_.find(it->address);
  if (count != counts_.end() && --count->second == 0) counts_.erase(count);
  entries_.erase(it);
}

size_t PendingIncomingConnections::CountFrom(const SockAddr& remote) const { return CountOf(KeyOf(remote)); }

TcpSocketWrapper* PendingIncomingConnections::TakeOldestOf(const AddressKey& address) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.address == address; });
  if (it == entries_.end()) return nullptr;
  TcpSocketWrapper* connection = it->connection;
  Erase(it);
  return connection;
}

std::vector<TcpSocketWrapper*> PendingIncomingConnections::Admit(TcpSocketWrapper* connection,
                                                                 const SockAddr& remote) {
  std::vector<TcpSocketWrapper*> evicted;
  const AddressKey address = KeyOf(remote);
  // The newcomer counts from the start, but is never chosen: it is the
  // newest of its address and entered last.
  while (CountOf(address) >= limits_.per_address) {
    TcpSocketWrapper* oldest = TakeOldestOf(address);
    if (!oldest) break;
    evicted.push_back(oldest);
  }
  while (!entries_.empty() && entries_.size() >= limits_.total) {
    size_t most = 0;
    for (const auto& [key, count] : counts_) most = std::max(most, count);
    // Of the addresses holding the most, the one whose oldest connection
    // waits longest: the first met in age order.
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& entry) { return CountOf(entry.address) == most; });
    evicted.push_back(it->connection);
    Erase(it);
  }
  entries_.push_back(Entry{connection, address});
  ++counts_[address];
  return evicted;
}

bool PendingIncomingConnections::Remove(TcpSocketWrapper* connection) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [connection](const Entry& entry) { return entry.connection == connection; });
  if (it == entries_.end()) return false;
  Erase(it);
  return true;
}

}  // namespace zuza
