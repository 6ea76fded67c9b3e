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
// A listener's receive path keeps one more of its own: the Syns waiting in
// the listener's service queue, each marked with its place there, and
// forgotten once the owner has taken them (ForgetBefore the queue's head).
// A connecting side repeats its Syn about every round trip until it is
// answered; queued behind one another, the repeats would hold up the
// requests of other peers for as long as the listener serves 32 of them a
// tick, and the longer the queue, the more repeats join it.
//
// Threads: each instance on one thread: the context's on the owner's
// thread, a listener's on the receive thread.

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

  // mark: where the request was put, for ForgetBefore; marks rise with
  // each Add.
  void Add(const SockAddr& remote, uint16_t connection_id, SequenceNumber syn_sequence, uint64_t mark = 0);
  bool Contains(const SockAddr& remote, uint16_t connection_id, SequenceNumber syn_sequence) const;
  // Forgets the requests marked before mark.
  void ForgetBefore(uint64_t mark);
  size_t size() const { return order_.size(); }

 private:
  struct Key {
    SockAddr remote;
    uint16_t connection_id = 0;
    SequenceNumber syn_sequence = 0;

    bool operator<(const Key& other) const;
  };

  struct Entry {
    Key key;
    uint64_t mark = 0;
  };

  // The requests, and the same in the order they came.
  std::set<Key> keys_;
  std::deque<Entry> order_;
};

}  // namespace Utp3

}  // namespace zuza
