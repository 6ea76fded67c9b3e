#pragma once
// VavoPeer: a folder's record of one peer. For now it holds what the
// folder's state, warnings and availability table read: the peer's id, its
// slot in the table and the code of the last error that a merge with the
// peer ended with. The discovery and messaging fields come with the code
// that fills them.
//
// Ownership: shared by the folder's peer list (BaseTransfer::GetPeers).
// Threads: the core message thread, under the core lock; no lock of its own.

#include <cstdint>

#include "core/peer_id.h"
#include "core/vavo_error.h"

class VavoPeer {
 public:
  explicit VavoPeer(const PeerID& id) : id_(id) {}
  VavoPeer(const VavoPeer&) = delete;
  VavoPeer& operator=(const VavoPeer&) = delete;

  const PeerID& GetPeerID() const { return id_; }
  // SE_NO_ERROR until a merge with the peer fails.
  VAVO_ERROR GetLastError() const { return last_error_; }
  void SetLastError(VAVO_ERROR code) { last_error_ = code; }

  // The peer's place in the folder's availability table; -1 while it has none.
  int32_t GetSlotIndex() const { return slot_index_; }
  void SetSlotIndex(int32_t index) { slot_index_ = index; }

 private:
  const PeerID id_;
  VAVO_ERROR last_error_ = VAVO_ERROR::SE_NO_ERROR;
  int32_t slot_index_ = -1;
};
