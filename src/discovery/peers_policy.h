#pragma once
// PeersPolicy: the peer devices one folder is restricted to, each with a
// priority. An empty policy restricts nothing. A non-empty one lists peers
// (the folder's discovery keeps only listed peers) and allows those with a
// priority of 0 or more (the folder transfer and the file transfers connect
// to and exchange data with allowed peers only).
//
// Shared by the folder transfer, its discovery settings and its file
// transfers; it lives as long as its last holder. No lock of its own: every
// reader and writer runs on the core message thread.

#include <cstdint>
#include <set>
#include <span>
#include <string>

#include "identity/peer_id.h"

namespace zuza {

class BencodedDict;
class VavoSerializer;

struct PeerPriority {
  PeerID peer;
  // -1: listed but not allowed; 0, 1, 2, ...: allowed, in the priority group
  // of that number (only the sign is read).
  int32_t prio = 0;

  friend bool operator==(const PeerPriority& a, const PeerPriority& b) = default;
};

class PeersPolicy {
 public:
  PeersPolicy() = default;
  PeersPolicy(const PeersPolicy&) = delete;
  PeersPolicy& operator=(const PeersPolicy&) = delete;

  bool IsEmpty() const { return records_.empty(); }
  // Empty policy: true; else a record for the peer exists.
  bool IsListed(const PeerID& peer) const;
  // Empty policy: true; else a record for the peer with prio 0 or more.
  bool IsPeerAllowed(const PeerID& peer) const;

  // Replaces every record by the texts' ids (PeerID::FromString), prio 0.
  // Empty texts are kept (the all-zero id); an empty list restricts nothing.
  void SetPeers(std::span<const std::string> texts);

  // The console's "peers" dictionary: "connections" lists peers that are
  // found but not used (prio -1), "priority" is a list of groups (lists of
  // texts) numbered from 0. A dictionary without any usable peer refuses
  // every peer. Null empties the policy. Returns whether anything changed.
  bool ApplyPolicy(const BencodedDict* policy);

  // "peers_policy" and the list of {"peer", "prio"} dictionaries in
  // identifier order; nothing at all for an empty policy.
  void Save(VavoSerializer* out) const;
  // Adds the records under "peers_policy" to the existing ones; an element
  // whose "peer" is not 20 bytes is skipped.
  void Load(const BencodedDict& state);

  // Records in identifier order (bytewise).
  struct ByPeer {
    using is_transparent = void;
    bool operator()(const PeerPriority& a, const PeerPriority& b) const {
      return a.peer.bytes() < b.peer.bytes();
    }
    bool operator()(const PeerPriority& a, const PeerID& b) const { return a.peer.bytes() < b.bytes(); }
    bool operator()(const PeerID& a, const PeerPriority& b) const { return a.bytes() < b.peer.bytes(); }
  };
  using Records = std::set<PeerPriority, ByPeer>;
  const Records& GetRecords() const { return records_; }

 private:
  // Insertion keeps the first record of an id.
  Records records_;
};

}  // namespace zuza
