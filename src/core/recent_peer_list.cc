#include "core/recent_peer_list.h"

#include <algorithm>
#include <cstring>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/vavo_serializer.h"

namespace zuza {

void RecentPeerList::Add(const PeerId& peer, bool peer_of_folder) {
  if (peer_of_folder) return;
  std::lock_guard<std::mutex> lock(mutex_);
  AddLocked(peer);
}

void RecentPeerList::AddLocked(const PeerId& peer) {
  if (std::find(peers_.begin(), peers_.end(), peer) != peers_.end()) return;
  peers_.push_back(peer);
  if (peers_.size() > kMaxPeers) peers_.pop_front();
}

size_t RecentPeerList::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peers_.size();
}

std::vector<RecentPeerList::PeerId> RecentPeerList::Peers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<PeerId>(peers_.begin(), peers_.end());
}

void RecentPeerList::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  peers_.clear();
}

void RecentPeerList::Load(const BencodedList& peers) {
  std::lock_guard<std::mutex> lock(mutex_);
  peers_.clear();
  for (size_t i = 0; i < peers.Size(); ++i) {
    const BencodedDict* entry = peers.GetDictConst(i);
    const uint8_t* bytes = entry ? entry->GetFixedBytes("peer_id", PeerId().size()) : nullptr;
    if (!bytes) continue;
    PeerId peer;
    std::memcpy(peer.data(), bytes, peer.size());
    AddLocked(peer);
  }
}

void RecentPeerList::Save(VavoSerializer& out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  out.AppendRaw("l");
  for (const PeerId& peer : peers_) {
    out.AppendRaw("d").AppendString("peer_id").AppendSized(peer.data(), static_cast<uint32_t>(peer.size()));
    out.AppendRaw("e");
  }
  out.AppendRaw("e");
}

}  // namespace zuza
