#pragma once
// RecentSyns: the connection requests a context accepted last, each by its
// source address, connection id and the Syn's sequence number. A Syn the
// connecting side repeated (its first one not yet acknowledged) may reach
// the listener after the socket it made has already come and gone: the
// repeats wait in the listener's queue behind every other request, for
// seconds when many arrive at once. Such a repeat must make no second
// socket, which would only time out. The last kMaxEntries requests are
// kept, the oldest giving way first; a new connection that reuses an
// address and id draws another initial sequence number, so it is never
// taken for a repeat.
//
// Threads: the context's owner's thread only.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>

#include "utp3/packet_format.h"
#include "utp3/sock_addr.h"

namespace zuza {

namespace Utp3 {

class RecentSyns {
 public:
  static constexpr size_t kMaxEntries = 4096;

  void Add(const SockAddr& remote, uint16_t connection_id, SequenceNumber syn_sequence);
  bool Contains(const SockAddr& remote, uint16_t connection_id, SequenceNumber syn_sequence) const;
  size_t size() const { return order_.size(); }

 private:
  struct Key {
    SockAddr remote;
    uint16_t connection_id = 0;
    SequenceNumber syn_sequence = 0;

    bool operator<(const Key& other) const;
  };

  // The requests, and the same in the order they came.
  std::set<Key> keys_;
  std::deque<Key> order_;
};

}  // namespace Utp3

}  // namespace zuza
