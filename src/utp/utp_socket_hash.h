#pragma once
// The datagram transports' socket table: sockets by (peer address,
// receive connection id). 79 chained buckets fixed at creation; the entries
// live in one block that starts with room for 15 and doubles when full, and
// freed entries are reused through a free list. The table refers to sockets,
// it owns none. A socket type names its send id conn_id_send. One thread, as
// its context.

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "base/free_id.h"
#include "utp/utp_address.h"

namespace zuza {

struct UtpSocketKey {
  UtpAddress address;
  uint32_t receive_id = 0;

  bool operator==(const UtpSocketKey& other) const {
    return address == other.address && receive_id == other.receive_id;
  }
};

// Folds the address as four 32-bit words (h = rotl13(h ^ word) from 0), then
// the port and the receive id.
inline uint32_t UtpSocketKeyHash(const UtpSocketKey& key) {
  uint32_t hash = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t word;
    std::memcpy(&word, key.address.address.data() + 4 * i, 4);
    hash ^= word;
    hash = hash << 13 | hash >> 19;
  }
  hash ^= key.address.port;
  return hash ^ key.receive_id;
}

// A receive id free for the peer in the context's table (DrawFreeId16:
// bounded even when the random source keeps giving taken ids). None when
// all 65,536 ids are taken.
template <typename Context>
std::optional<uint16_t> DrawFreeConnectionId(Context& context, const UtpAddress& peer) {
  return DrawFreeId16([&context] { return context.Random(); },
                      [&context, &peer](uint16_t id) { return context.FindSocket(peer, id) != nullptr; });
}

template <typename Socket>
class UtpSocketHash {
 public:
  static constexpr uint32_t kBuckets = 79;
  static constexpr size_t kInitialEntries = 15;

  UtpSocketHash() {
    for (int32_t& head : heads_) head = kNone;
    entries_.reserve(kInitialEntries);
  }

  // The key must not be present.
  void Add(const UtpSocketKey& key, Socket* socket) {
    int32_t index;
    if (free_ != kNone) {
      index = free_;
      free_ = entries_[index].next;
    } else {
      if (entries_.size() == entries_.capacity()) entries_.reserve(entries_.capacity() * 2);
      index = static_cast<int32_t>(entries_.size());
      entries_.emplace_back();
    }
    int32_t& head = heads_[UtpSocketKeyHash(key) % kBuckets];
    entries_[index] = Entry{key, socket, head};
    head = index;
    ++size_;
  }

  Socket* Find(const UtpSocketKey& key) const {
    for (int32_t i = heads_[UtpSocketKeyHash(key) % kBuckets]; i != kNone; i = entries_[i].next) {
      if (entries_[i].key == key) return entries_[i].socket;
    }
    return nullptr;
  }

  // A reset names the id it was sent to, which is its socket's receive id,
  // or the send id of a socket whose receive id is one above or below.
  Socket* FindForReset(const UtpAddress& address, uint32_t id) const {
    if (Socket* socket = Find({address, id})) return socket;
    for (uint32_t near : {uint32_t{static_cast<uint16_t>(id + 1)}, uint32_t{static_cast<uint16_t>(id - 1)}}) {
      Socket* socket = Find({address, near});
      if (socket != nullptr && socket->conn_id_send == id) return socket;
    }
    return nullptr;
  }

  bool Delete(const UtpSocketKey& key) {
    for (int32_t* link = &heads_[UtpSocketKeyHash(key) % kBuckets]; *link != kNone; link = &entries_[*link].next) {
      int32_t index = *link;
      if (entries_[index].key == key) {
        *link = entries_[index].next;
        entries_[index] = Entry{{}, nullptr, free_};
        free_ = index;
        --size_;
        return true;
      }
    }
    return false;
  }

  // Calls visit(socket) for every entry; visit may delete the entry it was
  // given (its slot is only reused by a later Add).
  template <typename Visit>
  void ForEach(Visit&& visit) {
    for (uint32_t bucket = 0; bucket < kBuckets; ++bucket) {
      for (int32_t i = heads_[bucket]; i != kNone;) {
        int32_t next = entries_[i].next;
        visit(entries_[i].socket);
        i = next;
      }
    }
  }

  size_t size() const { return size_; }

 private:
  static constexpr int32_t kNone = -1;
  struct Entry {
    UtpSocketKey key;
    Socket* socket = nullptr;
    int32_t next = kNone;
  };

  int32_t heads_[kBuckets];
  std::vector<Entry> entries_;
  int32_t free_ = kNone;
  size_t size_ = 0;
};

}  // namespace zuza
