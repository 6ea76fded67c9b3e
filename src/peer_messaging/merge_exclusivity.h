#pragma once
// MergeExclusivity: what a folder merge asks of the folder's bookkeeping of
// concurrent merges before it changes the folder (it is about to store
// access-list entries or file entries): that its connection become the
// folder's exclusive merge, which closes every other merge of the folder
// running at the time and keeps new ones waiting until it ends.
//
// Threads: the core message thread, like the merges themselves.
// Ownership: the folder transfer owns the implementation; the merge only
// borrows it for the call that reports a message.

#include <memory>

namespace zuza {

class PeerMessageConnection;

class MergeExclusivity {
 public:
  // Makes the connection's merge the exclusive one; true when granted.
  virtual bool SetExclusiveMerge(const std::shared_ptr<PeerMessageConnection>& connection) = 0;

 protected:
  ~MergeExclusivity() = default;
};

}  // namespace zuza
