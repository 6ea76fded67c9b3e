#pragma once
// RecentPeerList: the devices this one has recently shared files with, as
// the usage statistics count them. A device is recorded once; devices that
// are peers of one of the synchronised folders are not recipients of a
// share. The newest kMaxPeers are kept, the oldest giving way.
//
// Threads: any; the list serialises itself with its own mutex, because the
// manager-state writer saves it while share jobs may add to it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace zuza {

class BencodedList;
class VavoSerializer;

class RecentPeerList {
 public:
  using PeerId = std::array<uint8_t, 20>;
  static constexpr size_t kMaxPeers = 20;

  // peer_of_folder: the device is a peer of a folder, which the caller
  // learned from the folders' owner.
  void Add(const PeerId& peer, bool peer_of_folder);
  size_t Count() const;
  std::vector<PeerId> Peers() const;
  void Clear();

  // The saved list ("peers": dictionaries holding "peer_id", 20 bytes);
  // replaces what is held. Entries of another shape are skipped, and at
  // most the newest kMaxPeers are kept.
  void Load(const BencodedList& peers);
  // Appends the list, in the same shape, as one bencoded value.
  void Save(VavoSerializer& out) const;

 private:
  void AddLocked(const PeerId& peer);

  mutable std::mutex mutex_;
  std::deque<PeerId> peers_;
};

}  // namespace zuza
