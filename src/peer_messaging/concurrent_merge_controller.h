#pragma once
// ConcurrentMergeController: how many merges of one folder run at once. It
// admits merges up to the folder's "merge_max_concurrent", keeps the first
// message of every merge a peer asks for beyond that until a running one
// ends, lets one merge run alone while it changes the folder (exclusive),
// and forgets merges whose connections have closed.
//
// A waiting merge is started by handing its first message to its
// connection's callback again, as if it had just arrived; the owner then
// admits it like a new one. The owner may therefore be called back, and may
// call this controller again, from inside OnMergeFinished and
// CheckExpiredRequests: both edit their lists before they call out.
//
// Threads: the core message thread under the core lock only; no lock of
// its own. Ownership: one per folder transfer; it holds a reference to each
// connection it lists and closes every one still listed when cleared or
// destroyed.

#include <cstddef>
#include <memory>
#include <vector>

#include "codec/benc_dict.h"

namespace zuza {

class PeerMessageConnection;
class TransferSettings;

class ConcurrentMergeController {
 public:
  explicit ConcurrentMergeController(std::shared_ptr<TransferSettings> settings);
  ~ConcurrentMergeController();
  ConcurrentMergeController(const ConcurrentMergeController&) = delete;
  ConcurrentMergeController& operator=(const ConcurrentMergeController&) = delete;

  // False while a merge is exclusive; else whether fewer merges run than
  // "merge_max_concurrent" allows (read anew on every call).
  bool CanStartMerge() const;
  // A merge admitted at once.
  void AddActiveRequest(std::shared_ptr<PeerMessageConnection> connection);
  // A merge that must wait; message is its first message, kept for the
  // replay.
  void EnqueueRequest(const BencodedDict& message, std::shared_ptr<PeerMessageConnection> connection);
  // The merge over connection ended (listed or not). When no merge is
  // exclusive and a place is free, the oldest waiting merge whose connection
  // is still open is replayed (one at most); waiting merges found closed on
  // the way are dropped.
  void OnMergeFinished(PeerMessageConnection* connection);
  // The merge over connection runs alone from now on: every other running
  // merge is closed and forgotten; waiting ones stay. Always true.
  bool SetExclusiveMerge(std::shared_ptr<PeerMessageConnection> connection);
  // Ends, through OnMergeFinished, every listed merge whose connection has
  // closed (its callback dropped), with a log line for each.
  void CheckExpiredRequests();
  // Closes the connection of every running and waiting merge and forgets
  // them all.
  void Clear();
  bool IsIdle() const;

  size_t active_count() const { return active_.size(); }
  size_t queued_count() const { return queue_.size(); }

 private:
  struct MergeRequest {
    // The first message of a merge that had to wait; empty for one admitted
    // at once.
    BencodedDict message;
    std::shared_ptr<PeerMessageConnection> connection;
  };

  size_t MaxConcurrent() const;
  // Replays the oldest waiting merge whose connection still has a callback.
  void StartNextQueued();

  const std::shared_ptr<TransferSettings> settings_;
  std::vector<MergeRequest> active_;  // in admission order
  std::vector<MergeRequest> queue_;   // oldest first
  std::shared_ptr<PeerMessageConnection> exclusive_;
};

}  // namespace zuza
