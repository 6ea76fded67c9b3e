#pragma once
// CoreLockedMembers: for a fixture whose core objects (transfers, folder
// states) are members, and whose test body waits on threads that take the
// core lock (the core message thread, a server's handlers), so it may not
// hold the lock throughout. The lock is held while the members are made and
// again while they go, as core objects are made and go on the core thread:
//
//   CoreLockedMembers core_lock_;          // before the core members
//   TestTransfer transfer_{...};
//   CoreLockedMembers::Closing closing_{core_lock_};  // after them
//
// and the fixture's constructor calls core_lock_.Release() once it has set
// the members up.

#include "core/core_lock.h"

namespace zuza {

class CoreLockedMembers {
 public:
  // Lets go once the members are set up.
  void Release() { lock_.Unlock(); }

  // Declared after the members: takes the lock again before they go; the
  // CoreLockedMembers, which goes after them, lets it go.
  struct Closing {
    CoreLockedMembers& members;
    ~Closing() { members.lock_.Lock(); }
  };

 private:
  CoreLock lock_;
};

}  // namespace zuza
