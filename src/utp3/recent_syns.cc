#include "utp3/recent_syns.h"

namespace zuza {

namespace Utp3 {

bool RecentSyns::Key::operator<(const Key& other) const {
  if (connection_id != other.connection_id) return connection_id < other.connection_id;
  if (syn_sequence != other.syn_sequence) return syn_sequence < other.syn_sequence;
  return CompareAddresses(remote, other.remote) < 0;
}

void RecentSyns::Add(const SockAddr& remote, uint16_t connection_id, SequenceNumber syn_sequence,
                     uint64_t mark) {
  const Key key{remote, connection_id, syn_sequence};
  if (!keys_.insert(key).second) return;
  order_.push_back({key, mark});
  if (order_.size() <= kMaxEntries) return;
  keys_.erase(order_.front().key);
  order_.pop_front();
}

void RecentSyns::ForgetBefore(uint64_t mark) {
  while (!order_.empty() && order_.front().mark < mark) {
    keys_.erase(order_.front().key);
    order_.pop_front();
  }
}

bool RecentSyns::Contains(const SockAddr& remote, uint16_t connection_id, SequenceNumber syn_sequence) const {
  return keys_.contains(Key{remote, connection_id, syn_sequence});
}

}  // namespace Utp3

}  // namespace zuza
